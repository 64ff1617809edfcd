#pragma once
// One application handle for the whole test binary (tasks of the media layer are detached and
// may outlive a test), with helpers to script streams and wait for background work.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/internal.h"
#include "test_app.h"

namespace media_test {

// The media folder of the isolated cache home.
std::filesystem::path media_folder();
// Waits until the blocking pool has finished every disk write queued before the call.
void flush_disk_writes();
// A fileId no other test uses.
std::string fresh_id(const std::string& stem);
// Puts a stream into the registry directly (no warm-up).
void put_stream(const std::string& id, const std::string& url, const std::string& auth = "",
                const std::string& mime = "");
std::string resolved_url_of(const std::string& id);
bool wait_until(const std::function<bool()>& cond, int timeout_ms = 15000);
std::string text_of(const varnela::Bytes& b);
std::string text_of(const varnela::Block& b);
std::uint64_t stat(const char* name);  // one counter of media_stream_stats

// Holds the store's answers until released: a store that takes requests and does not answer.
// Shared with store handlers that may outlive the test, hence handed round as a shared_ptr.
class Hold {
public:
    static std::shared_ptr<Hold> make() { return std::make_shared<Hold>(); }
    // Blocks the calling store handler until release().
    void wait();
    void release();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

// Each test starts from an empty media state and cache folder.
class MediaTest : public ::testing::Test {
protected:
    void SetUp() override;
};

}  // namespace media_test
