#pragma once
#include <chrono>

#include "core/app.h"
#include "core/result.h"
#include "shellcore/context.h"

namespace varnela::shell {

// The one-time start-up hook, run on the main thread once the windows exist; the watchdog
// checks in every `watchdog_cycle`.
Result<void> setup_app(const App& app, const AppContext& ctx, std::chrono::milliseconds watchdog_cycle);

}  // namespace varnela::shell
