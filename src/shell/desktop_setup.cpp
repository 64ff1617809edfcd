#include "shell/desktop_setup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "desktop/entries.h"
#include "desktop/exe.h"
#include "desktop/tray.h"
#include "desktop/watchdog.h"
#include "shell/autostart.h"
#include "shell/notifications.h"
#include "shell/tray.h"
#include "store/store.h"

namespace varnela::shell {

namespace {

namespace fs = std::filesystem;

// The XDG autostart file as the repair sees it.
class XdgAutostart final : public AutostartEntry {
public:
    explicit XdgAutostart(std::string name) : name_(std::move(name)), path_(autostart_entry_path()) {}

    Result<bool> enabled() override { return autostart_is_enabled(path_); }
    Result<std::optional<std::string>> read() override {
        std::error_code ec;
        if (!fs::exists(path_, ec)) return std::optional<std::string>();
        std::ifstream in(path_, std::ios::binary);
        if (!in) return fail(path_.string() + ": cannot be read");
        std::stringstream ss;
        ss << in.rdbuf();
        return std::optional<std::string>(ss.str());
    }
    Result<void> set(bool on) override {
        auto exe = running_exe();
        if (!exe) return fail("executable path unknown");
        return autostart_set(path_, name_, *exe, on);
    }
    Result<void> write(const std::string& text) override { return write_atomic(path_, text); }

private:
    std::string name_;
    fs::path path_;
};

// One minute; the test hooks may shorten it.
std::chrono::milliseconds watchdog_cycle() {
    const char* hooks = std::getenv("VARNELA_TEST_HOOKS");
    const char* ms = std::getenv("VARNELA_TEST_WATCHDOG_MS");
    if (hooks && std::strcmp(hooks, "1") == 0 && ms && std::atoi(ms) > 0) return std::chrono::milliseconds(std::atoi(ms));
    return std::chrono::seconds(60);
}

}  // namespace

Result<void> setup_desktop(const App& app, const AppContext& ctx) {
    // The tray starts with the built-in Turkish captions, before the page sends its state.
    init_notifications(app, ctx.product_name.c_str());
    if (auto r = create_tray(app, build_tray_menu(startup_tray_state())); !r) return r;

    // A moved or reinstalled executable keeps receiving links.
    auto exe = running_exe();
    auto registered = exe ? register_url_schemes(ctx.deep_link_schemes, ctx.product_name, *exe)
                          : Result<void>(fail("executable path unknown"));
    if (!registered)
        std::fprintf(stderr, "varnela:// şema kaydı yapılamadı (deep-link öz-onarımı): %s\n", registered.error().c_str());

    XdgAutostart entry(ctx.product_name);
    repair_autostart(entry, stable_exe_path(exe, temp_dir()));

    if (auto r = spawn_watchdog(app, watchdog_cycle()); !r) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", r.error().c_str());
        std::fflush(stderr);
        _exit(101);
    }
    return {};
}

}  // namespace varnela::shell
