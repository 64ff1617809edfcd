#include "shell/desktop_platform.h"

#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "shell/notifications.h"
#include "shell/tray.h"

namespace varnela::shell {

namespace {

// The platform is made on the main thread, before any other thread of ours runs.
const std::thread::id g_main_thread = std::this_thread::get_id();
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

int g_urgency_tag;

// Runs `fn` on the main loop and waits for its result; on the main thread it runs at once.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
    if (on_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    run_on_main([task] { (*task)(); });
    return result.get();
}

}  // namespace

void DesktopPlatform::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
    run_on_main([this, label, event, payload] { shell_.deliver(event, payload, kNativeSource, label); });
}

// The window table is fixed once the windows exist, so the lookup is safe from any thread.
bool DesktopPlatform::window_exists(const std::string& label) { return shell_.find(label) != nullptr; }

bool DesktopPlatform::window_visible(const std::string& label) {
    ShellWindow* w = shell_.find(label);
    return w && gtk_widget_get_visible(GTK_WIDGET(w->window));
}

void DesktopPlatform::focus_window(const std::string& label) {
    if (ShellWindow* w = shell_.find(label)) gtk_window_present_with_time(w->window, GDK_CURRENT_TIME);
}

void DesktopPlatform::request_window_attention(const std::string& label) {
    ShellWindow* w = shell_.find(label);
    // The active window needs no attention; the urgency ends when the window gets the focus.
    if (!w || gtk_window_is_active(w->window)) return;
    gtk_window_set_urgency_hint(w->window, TRUE);
    g_signal_handlers_disconnect_matched(w->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &g_urgency_tag);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer tag) -> gboolean {
                         gtk_window_set_urgency_hint(GTK_WINDOW(win), FALSE);
                         g_signal_handlers_disconnect_matched(win, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, tag);
                         return FALSE;
                     }),
                     &g_urgency_tag);
}

Result<void> DesktopPlatform::reload_window(const std::string& label) {
    ShellWindow* w = shell_.find(label);
    if (!w || !w->view) return fail("no web view");
    webkit_web_view_reload(w->view);
    return {};
}

Result<void> DesktopPlatform::set_tray_menu(const std::vector<MenuEntry>& menu) { return shell::set_tray_menu(menu); }

void DesktopPlatform::set_unread_mark(std::uint32_t unread) { set_tray_unread(unread); }

Result<std::uint32_t> DesktopPlatform::show_notification(const Notification& n) {
    return on_main([n] { return shell::show_notification(n); });
}

void DesktopPlatform::close_notification(std::uint32_t id) {
    on_main([id] { shell::close_notification(id); });
}

Result<std::uint64_t> DesktopPlatform::idle_ms() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return fail("GetLastInputInfo failed");
    Display* x = gdk_x11_display_get_xdisplay(d);
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(x, &event_base, &error_base)) return fail("GetLastInputInfo failed");
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return fail("GetLastInputInfo failed");
    Status ok = XScreenSaverQueryInfo(x, DefaultRootWindow(x), info);
    // Milliseconds modulo 2^32, as a 32-bit tick counter would give them.
    std::uint64_t idle = static_cast<std::uint32_t>(info->idle);
    XFree(info);
    if (!ok) return fail("GetLastInputInfo failed");
    return idle;
}

Result<void> DesktopPlatform::open_settings_page(const std::string& page) {
    // GNOME's settings program names its panels after the page.
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    bool gnome = desktop && std::string(desktop).find("GNOME") != std::string::npos;
    gchar* program = gnome ? g_find_program_in_path("gnome-control-center") : nullptr;
    if (!program) return fail("Failed to open url: no settings panel for " + page + " is known on this desktop");
    const gchar* argv[] = {program, page.c_str(), nullptr};
    GError* err = nullptr;
    bool ok = g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                            &err);
    g_free(program);
    if (!ok) {
        std::string text = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        return fail("Failed to open url: " + text);
    }
    return {};
}

}  // namespace varnela::shell
