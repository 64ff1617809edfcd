#pragma once
// Notifications through the desktop's notification server (freedesktop notifications).
#include <chrono>
#include <cstdint>

#include "core/app.h"
#include "core/platform.h"
#include "core/result.h"

namespace varnela::shell {

// Connects to the server under the application's name; clicks and closings are reported to
// the toast record through `app` on the main thread.
void init_notifications(const App& app, const char* app_name);
// Shows (or replaces) a notification and answers the server's id. It waits for the server, so
// it is never called on the main thread.
Result<std::uint32_t> show_notification(const Notification& n);
// Asks the server to close a notification, without waiting for its answer.
void close_notification(std::uint32_t id);
// At exit: lets the calls asked for so far reach the server, waiting at most `limit`.
void finish_notifications(std::chrono::milliseconds limit);

}  // namespace varnela::shell
