/*
 * Gives the desktop commands fixed answers: those that return a Result fail through na(), the
 * tray, pong and attention calls do nothing, and the status queries return constants. Only
 * quit_app reaches the platform.
 */
#include "desktop/desktop.h"

#include "core/platform.h"

namespace varnela {
namespace {
// Returns the bare error, which converts to a Result of whatever value type the caller declares.
Err na() { return fail("not available yet"); }
}  // namespace

Result<std::uint64_t> idle_ms(const App&) { return na(); }

void quit_app(const App& app) {
    // Asks for exit code 0; without a platform the call has no effect.
    if (app.platform) app.platform->request_exit(0);
}

void main_pong(const App&, const std::optional<std::string>&, const std::optional<std::string>&) {}
void update_tray(const App&, const TrayState&) {}
void request_attention(const App&) {}
Result<void> webview_reload(const App&, const std::string&) { return na(); }
bool autostart_path_stable() { return false; }
std::string media_authorization_status(const std::string&) { return "unknown"; }
bool request_media_access(const std::string&) { return true; }
Result<void> open_privacy_settings(const App&, const std::string&) { return na(); }
std::string screen_share_setup(const App&) { return "unsupported"; }
std::string screen_feature_dump(const App&) { return R"({"platform":"non-macos"})"; }
Result<bool> notif_show(const App&, const std::string&, const std::string&, const std::string&,
                        const std::optional<std::string>&) {
    return na();
}
Result<void> notif_remove(const App&, const std::vector<std::string>&) { return na(); }
Result<std::vector<std::string>> notif_active(const App&) { return na(); }

}  // namespace varnela
