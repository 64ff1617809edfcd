// Streaming through the loopback listener against reading the object store directly.
//
//   sequential: a 200 MiB stream read front to back through the listener with the ranged
//               requests a media element makes, against one plain GET of the same object
//               from the store, both measured in this run; printed as a ratio.
//   seek:       time to first byte of a reply after a seek to a block that is in no cache
//               (cold) and to one that is in memory (warm).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "media/internal.h"
#include "loopback/loopback.h"
#include "store_standin.h"
#include "test_app.h"

using Clock = std::chrono::steady_clock;
using media_test::app;

namespace {

constexpr std::uint64_t kSize = 200ull << 20;

struct Read {
    std::uint64_t bytes = 0;
    double first_byte_ms = -1;
    Clock::time_point started;
    std::string head;  // the first bytes of the body, to check where the reply started
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
    auto* r = static_cast<Read*>(user);
    if (r->first_byte_ms < 0)
        r->first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - r->started).count();
    if (r->head.size() < 64) r->head.append(data, std::min<std::size_t>(size * n, 64 - r->head.size()));
    r->bytes += size * n;
    return size * n;
}

// GETs the URL on a reused handle, from byte `from` on when `range` is given ("first-last" or
// "first-", which curl sends as "bytes=<range>"); returns what arrived, and says so when the
// body does not start with the object's bytes at `from`.
Read get(CURL* h, const std::string& url, const std::string& range = "", std::uint64_t from = 0) {
    Read r;
    r.started = Clock::now();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
    if (curl_easy_perform(h) != CURLE_OK) std::fprintf(stderr, "request failed: %s\n", url.c_str());
    if (r.bytes > 0 && r.head != media_test::object_bytes(from, from + r.head.size()))
        std::fprintf(stderr, "reply to %s does not start at byte %llu\n", url.c_str(),
                     static_cast<unsigned long long>(from));
    return r;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void register_stream(const std::string& id, const std::string& url) {
    auto r = varnela::media_stream_register(app(), *app().media_streams, id, url, "", "video/mp4");
    if (!r.ok()) std::fprintf(stderr, "register: %s\n", r.error().c_str());
}

}  // namespace

int main() {
    const auto home = media_test::isolate_home();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string object = media_test::object_bytes(0, kSize);
    auto& store = media_test::store();
    store.set_handler([&](const media_test::StoreRequest& req) {
        return media_test::ranged_reply(
            req, kSize, [&](std::uint64_t from, std::uint64_t to) { return object.substr(from, to - from); });
    });
    auto listener = varnela::LoopbackListener::start(app());
    if (!listener.ok()) return std::fprintf(stderr, "listener: %s\n", listener.error().c_str()), 1;
    const std::string base = (*listener)->media_base_url();
    const std::string source = store.origin() + "/video";

    CURL* direct = curl_easy_init();
    CURL* local = curl_easy_init();
    for (CURL* h : {direct, local}) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 262144L);  // as the app's client

    (void)varnela::media_cache_wipe(app());
    register_stream("seq", source);
    auto t0 = Clock::now();
    std::uint64_t got = 0;
    while (got < kSize) {
        Read part = get(local, base + "seq", std::to_string(got) + "-", got);
        if (part.bytes == 0) break;
        got += part.bytes;
    }
    const double listener_s = seconds_since(t0);

    t0 = Clock::now();
    Read whole = get(direct, source);
    const double direct_s = seconds_since(t0);

    // The same reads a media element makes, 4 MiB at a time, straight from the store.
    t0 = Clock::now();
    std::uint64_t ranged_bytes = 0;
    for (std::uint64_t at = 0; at < kSize; at += 4ull << 20)
        ranged_bytes += get(direct, source, std::to_string(at) + "-" + std::to_string(at + (4ull << 20) - 1), at).bytes;
    const double ranged_s = seconds_since(t0);

    std::printf(
        "sequential 200 MiB: store one GET %.3f s (%llu bytes), store 4 MiB ranges %.3f s (%llu bytes), "
        "listener %.3f s (%llu bytes)\n",
        direct_s, static_cast<unsigned long long>(whole.bytes), ranged_s, static_cast<unsigned long long>(ranged_bytes),
        listener_s, static_cast<unsigned long long>(got));
    std::printf("ratio listener / one GET %.2f, listener / 4 MiB ranges %.2f\n", listener_s / direct_s,
                listener_s / ranged_s);

    (void)varnela::media_cache_wipe(app());
    register_stream("seek", source);
    const std::uint64_t far = 150ull << 20;
    Read cold = get(local, base + "seek", std::to_string(far) + "-", far);
    Read warm = get(local, base + "seek", std::to_string(far) + "-", far);
    std::printf("seek to 150 MiB: first byte cold %.2f ms, warm %.2f ms, ratio %.1f\n", cold.first_byte_ms,
                warm.first_byte_ms, cold.first_byte_ms / warm.first_byte_ms);

    curl_easy_cleanup(direct);
    curl_easy_cleanup(local);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::fflush(stdout);
    std::_Exit(0);  // detached media tasks may still hold the states
}
