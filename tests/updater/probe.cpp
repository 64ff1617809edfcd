// A stand-in for the application in the update test: built once per version, it runs the
// updater's check, download-and-install and restart as the shell does, without a display.
//   probe                                   prints "version <its version>", then each descriptor
//                                           it found open beyond 0-2 (what its starter left it),
//                                           then VARNELA_PROBE_OWN when it was given one
//   probe update ENDPOINT PUBKEY_FILE [PEAK_FILE]
//                                           updates itself, then restarts into the new file; writes
//                                           its peak resident size in KiB to PEAK_FILE first; it
//                                           sets VARNELA_PROBE_OWN for itself, as the shell sets the
//                                           toolkit's variables, before the restart
// Every start first removes what interrupted installs left beside it, as the shell does.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/own_env.h"
#include "updater/updater.h"

namespace up = varnela::updater;

namespace {

// Prints "open <fd> <what it is>" for every descriptor above 2 but the listing's own.
void print_inherited_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(dir)) continue;
        char what[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        ::readlink(link.c_str(), what, sizeof what - 1);
        std::printf("open %d %s\n", fd, what);
    }
    ::closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    up::remember_start_executable();
    up::remove_stale_update_files(up::start_executable().value_or(""));
    if (argc < 2) {
        std::printf("version %s\n", VARNELA_PROBE_VERSION);
        print_inherited_descriptors();
        if (const char* own = std::getenv("VARNELA_PROBE_OWN")) std::printf("env VARNELA_PROBE_OWN=%s\n", own);
        return 0;
    }
    if ((argc != 4 && argc != 5) || std::string(argv[1]) != "update") return 64;
    std::ifstream key_file(argv[3]);
    std::stringstream key;
    key << key_file.rdbuf();

    up::Settings settings;
    settings.endpoint = argv[2];
    settings.pubkey = key.str();
    settings.current_version = VARNELA_PROBE_VERSION;
    settings.executable = up::start_executable().value_or("");
    up::Updates updates;
    auto found = up::check(updates, settings);
    if (!found) {
        std::printf("refused: %s\n", found.error().c_str());
        return 2;
    }
    if (found->is_null()) {
        std::printf("no update\n");
        return 3;
    }
    std::uint64_t received = 0;
    bool started = false, finished = false;
    auto progress = [&](const nlohmann::json& e) {
        if (e["event"] == "Started") started = true;
        if (e["event"] == "Progress") received += e["data"]["chunkLength"].get<std::uint64_t>();
        if (e["event"] == "Finished") finished = true;
    };
    auto done = up::download_and_install(updates, settings, (*found)["rid"].get<std::int64_t>(), progress);
    if (!done) {
        std::printf("refused: %s\n", done.error().c_str());
        return 2;
    }
    std::printf("installed %s progress %d %llu %d\n", (*found)["version"].get<std::string>().c_str(), started,
                static_cast<unsigned long long>(received), finished);
    if (argc == 5) {
        struct rusage use {};
        ::getrusage(RUSAGE_SELF, &use);
        std::ofstream(argv[4]) << use.ru_maxrss;
    }
    std::fflush(stdout);
    varnela::set_own_env("VARNELA_PROBE_OWN", "set-by-" VARNELA_PROBE_VERSION);
    std::string why = up::restart_process(argv[0]);
    std::printf("restart failed: %s\n", why.c_str());
    return 1;
}
