// What the core asks of the desktop beyond the windows: the tray, notifications, idle time, a
// settings panel, a URL handed to the system, the deep link and the autostart entry.
#include "shell/shell.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdlib>
#include <string>

#include "core/own_env.h"
#include "desktop/deep_link.h"
#include "shell/notifications.h"
#include "shell/tray.h"
#include "shell/x11.h"
#include "shellcore/autostart.h"
#include "store/launch.h"

namespace varnela::shell {

Result<void> QtShell::set_tray_menu(const std::vector<MenuEntry>& menu) { return shell::set_tray_menu(menu); }

void QtShell::set_unread_mark(std::uint32_t unread) { set_tray_unread(unread); }

Result<std::uint32_t> QtShell::show_notification(const Notification& n) { return shell::show_notification(n); }

void QtShell::show_notification_async(const Notification& n, std::function<void(Result<std::uint32_t>)> done) {
    shell::show_notification(n, std::move(done));
}

void QtShell::close_notification(std::uint32_t id) { shell::close_notification(id); }

Result<std::uint64_t> QtShell::idle_ms() { return x11_idle_ms(); }

Result<void> QtShell::open_settings_page(const std::string& page) {
    // GNOME's settings program names its panels after the page.
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    bool gnome = desktop && std::string(desktop).find("GNOME") != std::string::npos;
    gchar* program = gnome ? g_find_program_in_path("gnome-control-center") : nullptr;
    if (!program) return fail("Failed to open url: no settings panel for " + page + " is known on this desktop");
    const gchar* argv[] = {program, page.c_str(), nullptr};
    StartEnvironment env;
    GError* err = nullptr;
    bool ok =
        g_spawn_async(nullptr, const_cast<gchar**>(argv), env.envp(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    g_free(program);
    if (!ok) {
        std::string text = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        return fail("Failed to open url: " + text);
    }
    return {};
}

Result<void> QtShell::open_url(const std::string& url) {
    // Handed to the desktop's default handler as one argument; no shell command line.
    if (auto r = launch_default_for_uri(url); !r) return fail("Failed to open url: " + r.error());
    return {};
}

std::optional<std::string> QtShell::current_deep_link() {
    auto links = varnela::current_deep_link();
    if (links.empty()) return std::nullopt;
    return links.back();
}

Result<bool> QtShell::autostart_enabled() { return XdgAutostart(ctx_.product_name).enabled(); }

Result<void> QtShell::set_autostart(bool on) { return XdgAutostart(ctx_.product_name).set(on); }

}  // namespace varnela::shell
