/*
 * Prepares a test process: it moves the home and XDG folders to a fresh temporary place, then
 * builds one application handle on first use and returns that same handle afterwards.
 */
#include "test_app.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "commands/states.h"

namespace media_test {
namespace {

// Drops events and exit requests, so code under test cannot end the test process through this
// interface.
class QuietPlatform final : public varnela::Platform {
public:
    void emit(const std::string&, const nlohmann::json&) override {}
    void request_exit(int) override {}
};

}  // namespace

std::filesystem::path isolate_home() {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "varnela-media-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string holds the real folder name only after this
    // call.
    if (!::mkdtemp(tmpl.data())) std::abort();
    const fs::path home(tmpl);
    ::setenv("HOME", home.c_str(), 1);
    for (auto [name, sub] : {std::pair{"XDG_CONFIG_HOME", ".config"},
                             {"XDG_CACHE_HOME", ".cache"},
                             {"XDG_DATA_HOME", ".local/share"},
                             {"XDG_RUNTIME_DIR", ".run"}}) {
        fs::create_directories(home / sub);
        ::chmod((home / sub).c_str(), 0700);
        ::setenv(name, (home / sub).c_str(), 1);
    }
    // The stand-in object store serves names under .store.test.
    ::setenv("VARNELA_SERVICE_DOMAINS", ".store.test", 1);
    // The stand-in store writes to peers that may have gone (a cancelled prefetch).
    ::signal(SIGPIPE, SIG_IGN);
    return home;
}

const varnela::App& app() {
    static const varnela::App a = [] {
        // These three are never deleted, so detached tasks can still use them while the process's
        // statics are destroyed.
        auto* states = new varnela::ManagedStates();
        auto* platform = new QuietPlatform();
        auto* runtime = new varnela::Runtime();
        return varnela::make_app(*states, *platform, *runtime);
    }();
    return a;
}

}  // namespace media_test
