#pragma once
#include "core/app.h"
#include "core/result.h"
#include "shellcore/context.h"

namespace varnela::shell {

// The one-time start-up hook, run on the main thread once the windows exist.
Result<void> setup_app(const App& app, const AppContext& ctx);

}  // namespace varnela::shell
