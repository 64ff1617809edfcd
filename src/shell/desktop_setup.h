#pragma once
#include <chrono>

// The desktop integration's part of the setup step: tray icon and menu, notifications, URL
// scheme registration, the start-with-the-session repair and the watchdog.
#include "core/app.h"
#include "core/result.h"
#include "shellcore/context.h"

namespace varnela::shell {

Result<void> setup_desktop(const App& app, const AppContext& ctx, std::chrono::milliseconds watchdog_cycle);

}  // namespace varnela::shell
