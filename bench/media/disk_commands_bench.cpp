// What the disk commands cost the thread that delivers the calls (the one that serves every
// window), against what their bodies take, measured in the same run:
//
//   read_file_for_upload: a 512 MiB file already in the page cache; the dispatching thread's
//                         hold against the body's time, and the body against a read into a
//                         zero-filled buffer of the same size.
//   media_cache_get:      a 64 MiB entry; hold against the body.
//   media_cache_put:      one 8 KiB thumbnail into a folder of 1,000 and of 10,000 entries,
//                         against the listing of that folder that every put used to do.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "core/dropped.h"
#include "core/sys.h"
#include "media/internal.h"
#include "store/store.h"
#include "test_app.h"

using Clock = std::chrono::steady_clock;
using media_test::app;
namespace fs = std::filesystem;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Dispatches one call; answers how long dispatch_command held this thread and how long the
// answer took to come.
std::pair<double, double> dispatch(const std::string& name, std::variant<nlohmann::json, varnela::Bytes> payload,
                                   varnela::Headers headers = {}) {
    auto done = std::make_shared<std::promise<void>>();
    auto answered = done->get_future();
    varnela::Invocation inv;
    inv.name = name;
    inv.payload = std::move(payload);
    inv.headers = std::move(headers);
    inv.app = app();
    inv.window_label = "main";
    inv.responder = std::make_shared<varnela::Responder>([done](varnela::Reply) { done->set_value(); });
    const auto start = Clock::now();
    varnela::dispatch_command(std::move(inv));
    const double held = ms_since(start);
    answered.wait();
    return {held, ms_since(start)};
}

// A plain read of the whole file into a zero-filled buffer of its size.
double zero_filled_read(const std::string& path, std::uint64_t size) {
    const auto start = Clock::now();
    std::vector<std::uint8_t> buf(size);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buf.data() + got, size - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ms_since(start);
}

void fill_folder(const fs::path& dir, int entries) {
    for (int i = 0; i < entries; ++i) std::ofstream(dir / ("e" + std::to_string(i))) << std::string(8192, 't');
}

}  // namespace

int main() {
    const fs::path home = media_test::isolate_home();
    const varnela::App& a = app();

    const std::string big = (home / "upload.bin").string();
    constexpr std::uint64_t kUpload = 512ull << 20;
    std::ofstream(big, std::ios::binary) << std::string(kUpload, 'u');
    (void)varnela::read_file_for_upload(big, std::nullopt);  // into the page cache
    auto start = Clock::now();
    (void)varnela::read_file_for_upload(big, std::nullopt);
    const double body = ms_since(start);
    const double zeroed = zero_filled_read(big, kUpload);
    a.dropped->grant("main", {big});
    auto [held, answer] = dispatch("read_file_for_upload", nlohmann::json{{"path", big}});
    std::printf(
        "read_file_for_upload 512 MiB: body %.1f ms (zero-filled read %.1f ms, ratio %.2f); "
        "dispatching thread held %.3f ms of %.1f ms\n",
        body, zeroed, body / zeroed, held, answer);
    fs::remove(big);

    const fs::path dir = *varnela::media::media_dir(a);
    varnela::Bytes entry(64u << 20, 'm');
    varnela::RawRequest put;
    put.is_raw = true;
    put.body = entry;
    put.headers.items = {{"fileId", "video"}};
    (void)varnela::media_cache_put(a, put);
    start = Clock::now();
    (void)varnela::media_cache_get(a, "video");
    const double get_body = ms_since(start);
    std::tie(held, answer) = dispatch("media_cache_get", nlohmann::json{{"fileId", "video"}});
    std::printf("media_cache_get 64 MiB: body %.1f ms; dispatching thread held %.3f ms of %.1f ms\n", get_body, held,
                answer);
    (void)varnela::media_cache_wipe(a);

    for (int entries : {1000, 10000}) {
        const fs::path folder = *varnela::media::media_dir(a);
        fill_folder(folder, entries);
        put.body = varnela::Bytes(8192, 'n');
        put.headers.items = {{"fileId", "first"}};
        (void)varnela::media_cache_put(a, put);  // counts the folder once
        constexpr int kPuts = 200;
        start = Clock::now();
        for (int i = 0; i < kPuts; ++i) {
            put.headers.items = {{"fileId", "thumb" + std::to_string(i)}};
            (void)varnela::media_cache_put(a, put);
        }
        const double per_put = ms_since(start) / kPuts;
        start = Clock::now();
        for (int i = 0; i < 20; ++i) (void)varnela::media::evict_media_cache(folder);
        const double listing = ms_since(start) / 20;
        std::printf(
            "media_cache_put 8 KiB among %d entries: %.3f ms a put; the listing each put used to add "
            "%.3f ms (ratio %.2f)\n",
            entries, per_put, listing, (per_put + listing) / per_put);
        (void)varnela::media_cache_wipe(a);
    }
    return 0;
}
