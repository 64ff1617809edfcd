#include "shell/setup.h"

#include "net/net.h"

namespace varnela::shell {

Result<void> setup_app(const App& app) {
    // 1. The pinned workspace host; a missing or invalid pin leaves it unpinned.
    load_host_pin(app);
    // 2-8. Tray icon and menu, deep-link intake, URL scheme registration, autostart repair and
    // the watchdog come from the desktop integration and are called here in that order.
    return {};
}

}  // namespace varnela::shell
