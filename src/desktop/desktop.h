#pragma once
// Command bodies of the desktop integration: tray, window commands, watchdog pong, toasts and
// OS probes. The logic lives here, display-free; the desktop itself is reached through
// Platform.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace varnela {

struct TrayLabels {
    std::optional<std::string> open, snooze_title, snooze_30, snooze_60, snooze_today, snooze_forever, snooze_off,
        settings, quit;
};

struct TrayState {
    std::uint32_t unread = 0;
    std::optional<std::string> call_label;
    std::optional<std::string> snooze_label;
    std::optional<TrayLabels> labels;
};

Result<std::uint64_t> idle_ms(const App& app);
void quit_app(const App& app);
// Counts only when the calling window is `main`.
void main_pong(const App& app, const std::string& window_label, const std::optional<std::string>& watchdog_title,
               const std::optional<std::string>& watchdog_body);
void update_tray(const App& app, const TrayState& state);
void request_attention(const App& app);
Result<void> webview_reload(const App& app, const std::string& label);
bool autostart_path_stable();
std::string media_authorization_status(const std::string& target);
bool request_media_access(const std::string& target);
Result<void> open_privacy_settings(const App& app, const std::string& target);
std::string screen_share_setup(const App& app);
std::string screen_feature_dump(const App& app);
// Shows a toast and answers through `done`, once, without waiting for the notification server:
// on the server's thread when it answers, at once when nothing is shown. One toast is with the
// server at a time; the others wait in order, at most kMaxWaitingToasts of them (beyond, the
// oldest is refused), and a newer toast of the same id takes the place of one still waiting,
// both then answering alike. `action` captions the click action in the interface language;
// without one the default language's.
inline constexpr std::size_t kMaxWaitingToasts = 32;
void notif_show(const App& app, const std::string& id, const std::string& title, const std::string& body,
                const std::optional<std::string>& sound, const std::optional<std::string>& action,
                std::function<void(Result<bool>)> done);
Result<void> notif_remove(const App& app, const std::vector<std::string>& ids);
Result<std::vector<std::string>> notif_active(const App& app);
// The identifiers the earlier runs left in the record of toasts on screen, as this run found it,
// including those withdrawn at its start: what those runs had announced.
Result<std::vector<std::string>> notif_earlier(const App& app);

}  // namespace varnela
