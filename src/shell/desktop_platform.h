/*
 * Adapts the GTK shell to the Platform interface. Simple requests are forwarded to the shell here;
 * window calls first look the window up by its label, and the tray and notification calls go to
 * the shell's free functions. The object holds no state but the shell reference.
 */
#pragma once
// The desktop integration's Platform over the GTK shell: windows by label, the tray, the
// notification server, idle time and the settings panels.
#include "core/platform.h"
#include "shell/shell.h"

namespace varnela::shell {

class DesktopPlatform final : public Platform {
public:
    explicit DesktopPlatform(GtkShell& shell) : shell_(shell) {}

    void emit(const std::string& event, const nlohmann::json& payload) override { shell_.emit(event, payload); }
    void request_exit(int code) override { shell_.request_exit(code); }
    void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override;

    bool window_exists(const std::string& label) override;
    bool window_visible(const std::string& label) override;
    void focus_window(const std::string& label) override;
    void request_window_attention(const std::string& label) override;
    Result<void> reload_window(const std::string& label) override;

    Result<void> set_tray_menu(const std::vector<MenuEntry>& menu) override;
    void set_unread_mark(std::uint32_t unread) override;

    // Off the main thread this blocks until the main loop has run it, so the caller must not hold
    // anything the main loop is waiting for.
    Result<std::uint32_t> show_notification(const Notification& n) override;
    void close_notification(std::uint32_t id) override;

    Result<std::uint64_t> idle_ms() override;
    Result<void> open_settings_page(const std::string& page) override;
    std::vector<std::string> deep_link_schemes() override { return shell_.context().deep_link_schemes; }

private:
    // Not owned: the shell must outlive this object, and this object any emit_to still queued,
    // which captures it.
    GtkShell& shell_;
};

}  // namespace varnela::shell
