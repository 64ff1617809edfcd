#include "fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <latch>

#include "commands/states.h"
#include "store/store.h"

namespace media_test {
namespace {

class QuietPlatform final : public varnela::Platform {
public:
    void emit(const std::string&, const nlohmann::json&) override {}
    void request_exit(int) override {}
};

}  // namespace

const varnela::App& app() {
    static const varnela::App a = [] {
        auto* states = new varnela::ManagedStates();
        auto* platform = new QuietPlatform();
        auto* runtime = new varnela::Runtime();
        return varnela::make_app(*states, *platform, *runtime);
    }();
    return a;
}

std::filesystem::path media_folder() { return *varnela::local_app_dir(app()) / "media"; }

void flush_disk_writes() {
    // The blocking pool has two threads and runs jobs in order: once both are inside these
    // two jobs, everything queued before them is done.
    std::latch both(2), done(2);
    for (int i = 0; i < 2; ++i)
        app().runtime->spawn_blocking([&] {
            both.arrive_and_wait();
            done.count_down();
        });
    done.wait();
}

std::string fresh_id(const std::string& stem) {
    static std::atomic<int> n{0};
    return stem + "-" + std::to_string(n.fetch_add(1));
}

void put_stream(const std::string& id, const std::string& url, const std::string& auth,
                const std::string& mime) {
    std::lock_guard lk(app().media_streams->mu);
    app().media_streams->by_id[id] = varnela::StreamRec{url, auth, mime, {}};
}

std::string resolved_url_of(const std::string& id) {
    std::lock_guard lk(app().media_streams->mu);
    auto it = app().media_streams->by_id.find(id);
    return it == app().media_streams->by_id.end() ? "" : it->second.resolved_url;
}

bool wait_until(const std::function<bool()>& cond, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

std::string text_of(const varnela::Bytes& b) { return std::string(b.begin(), b.end()); }
std::string text_of(const varnela::Block& b) { return b ? text_of(*b) : std::string(); }

std::uint64_t stat(const char* name) { return varnela::media_stream_stats(app())[name].get<std::uint64_t>(); }

void MediaTest::SetUp() {
    flush_disk_writes();
    ASSERT_TRUE(varnela::media_cache_wipe(app()).ok());
}

}  // namespace media_test

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "varnela-media-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 2;
    const fs::path home(tmpl);
    ::setenv("HOME", home.c_str(), 1);
    for (auto [name, sub] : {std::pair{"XDG_CONFIG_HOME", ".config"}, {"XDG_CACHE_HOME", ".cache"},
                             {"XDG_DATA_HOME", ".local/share"}, {"XDG_RUNTIME_DIR", ".run"}}) {
        fs::create_directories(home / sub);
        ::chmod((home / sub).c_str(), 0700);
        ::setenv(name, (home / sub).c_str(), 1);
    }
    // The stand-in store writes to peers that may have gone (a cancelled prefetch).
    ::signal(SIGPIPE, SIG_IGN);
    // The stand-in object store serves names under .store.test.
    ::setenv("VARNELA_SERVICE_DOMAINS", ".store.test", 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
