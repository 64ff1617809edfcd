#pragma once
// Notifications through the desktop's notification server (freedesktop notifications).
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/app.h"
#include "core/platform.h"
#include "core/result.h"

namespace varnela::shell {

// How long the notification server has to answer a call. It answers within milliseconds; one
// that does not answer within this holds nothing longer, and its toast fails.
inline constexpr std::chrono::milliseconds kNotificationServerTimeout{5000};

// Connects to the server under the application's name; clicks and closings are reported to
// the toast record through `app`, each handed to `to_main` to run on the main thread.
void init_notifications(const App& app, const char* app_name, std::function<void(std::function<void()>)> to_main,
                        std::chrono::milliseconds server_timeout = kNotificationServerTimeout);
// The icon every notification names from now on: a file:// URI or a theme icon's name.
void set_notification_icon(std::string icon);
// Shows (or replaces) a notification; `done` gets the server's id or the failure, once, on the
// notification thread. Waits for nothing.
void show_notification(const Notification& n, std::function<void(Result<std::uint32_t>)> done);
// The same, waiting for the answer (at most the server's time-out), so it is never called on the
// main thread.
Result<std::uint32_t> show_notification(const Notification& n);
// Shows a notification that a page made: its click (the default action) and its closing go to
// `clicked` and `closed` on the main thread, never to the toast record; `done` as above.
void show_page_notification(const Notification& n, std::function<void()> clicked, std::function<void()> closed,
                            std::function<void(Result<std::uint32_t>)> done);
// Asks the server to close a notification, without waiting for its answer.
void close_notification(std::uint32_t id);
// At exit: lets the calls asked for so far reach the server and be answered, waiting at most
// `limit`.
void finish_notifications(std::chrono::milliseconds limit);

}  // namespace varnela::shell
