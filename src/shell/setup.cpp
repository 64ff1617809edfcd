#include "shell/setup.h"

#include "net/net.h"
#include "shell/desktop_setup.h"

namespace varnela::shell {

Result<void> setup_app(const App& app, const AppContext& ctx, std::chrono::milliseconds watchdog_cycle) {
    // 1. The pinned workspace host; a missing or invalid pin leaves it unpinned.
    load_host_pin(app);
    // 2-8. Tray icon and menu, URL scheme registration, autostart repair and the watchdog.
    return setup_desktop(app, ctx, watchdog_cycle);
}

}  // namespace varnela::shell
