#include "shell/desktop_setup.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/assets.h"
#include "core/runtime.h"
#include "desktop/entries.h"
#include "desktop/exe.h"
#include "desktop/toasts.h"
#include "desktop/tray.h"
#include "desktop/watchdog.h"
#include "shellcore/autostart.h"
#include "shell/main_loop.h"
#include "shell/notifications.h"
#include "shell/tray.h"
#include "store/store.h"

namespace varnela::shell {

Result<void> setup_desktop(const App& app, const AppContext& ctx, std::chrono::milliseconds watchdog_cycle) {
    // The tray starts with the built-in Turkish captions, before the page sends its state.
    init_notifications(app, ctx.product_name.c_str(), run_on_main);
    // Toasts name the icon by its file, which every notification server can read. The file and
    // the record of earlier runs' toasts are disk work, done on a worker: a toast shown before
    // the file is first written comes without its icon.
    if (gchar* uri = g_filename_to_uri(app_icon_file().c_str(), nullptr, nullptr)) {
        set_notification_icon(uri);
        g_free(uri);
    }
    if (app.runtime)
        app.runtime->spawn([app] {
            auto png = app_icon_png();
            if (auto r = install_app_icon({reinterpret_cast<const char*>(png.data()), png.size()}); !r)
                std::fprintf(stderr, "[toasts] application icon not installed: %s\n", r.error().c_str());
            withdraw_earlier_toasts(app);
        });
    if (auto r = create_tray(app, build_tray_menu(startup_tray_state()), ctx.product_name); !r) return r;

    // A moved or reinstalled executable keeps receiving links and keeps starting at log-in. Both
    // are file work (the scheme entry, the default handlers' list, the autostart entry), so none
    // of it waits on the windows' thread: the schemes go to the desktop lane, the autostart repair
    // to the settings file's thread, ahead of any autostart call of a page.
    auto register_schemes = [schemes = ctx.deep_link_schemes, name = ctx.product_name] {
        auto exe = running_exe();
        auto registered =
            exe ? register_url_schemes(schemes, name, *exe) : Result<void>(fail("executable path unknown"));
        if (!registered)
            std::fprintf(stderr, "varnela:// şema kaydı yapılamadı (deep-link öz-onarımı): %s\n",
                         registered.error().c_str());
    };
    auto repair = [name = ctx.product_name] {
        XdgAutostart entry(name);
        repair_autostart(entry, stable_exe_path(running_exe(), temp_dir()));
    };
    if (app.runtime) {
        app.runtime->spawn_in_order(Runtime::Lane::Desktop, register_schemes);
        app.runtime->spawn_in_order(Runtime::Lane::Settings, repair);
    } else {
        register_schemes();
        repair();
    }

    if (auto r = spawn_watchdog(app, watchdog_cycle); !r) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", r.error().c_str());
        std::fflush(stderr);
        _exit(101);
    }
    return {};
}

}  // namespace varnela::shell
