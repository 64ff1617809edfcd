/*
 * Brings the one shared application to a known state before each test, and lets tests script its
 * stream registry and wait for detached work. SetUp first drains the blocking pool and then wipes
 * the cache, because a disk write left over from an earlier test would otherwise land after the
 * wipe. main isolates the home folder before the first test runs and deletes it after the last.
 */
#include "fixture.h"

#include <atomic>
#include <latch>

#include "store/store.h"

namespace media_test {
std::filesystem::path media_folder() { return *varnela::local_app_dir(app()) / "media"; }

void flush_disk_writes() {
    // The blocking pool has two threads and runs jobs in order: once both are inside these
    // two jobs, everything queued before them is done.
    std::latch both(2), done(2);
    // One job would not be enough: the pool's other thread could still be busy with an earlier
    // write.
    for (int i = 0; i < 2; ++i)
        app().runtime->spawn_blocking([&] {
            both.arrive_and_wait();
            done.count_down();
        });
    done.wait();
}

void Hold::wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return released_; });
}

void Hold::release() {
    {
        std::lock_guard lk(mu_);
        released_ = true;
    }
    cv_.notify_all();
}

std::string fresh_id(const std::string& stem) {
    static std::atomic<int> n{0};
    // All stems share the counter, so ids differ across stems and threads: "obj5-0", then
    // "many-1".
    return stem + "-" + std::to_string(n.fetch_add(1));
}

void put_stream(const std::string& id, const std::string& url, const std::string& auth, const std::string& mime) {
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
    // One last look after the deadline, for a condition that came true during the final sleep.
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
    const auto home = media_test::isolate_home();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
