// The native side of the first-frame benchmark: serves one video file through the object-store
// stand-in (ranged answers) and the loopback listener in one process, and takes one command a
// line on stdin, answering one line each:
//   register ID   media_stream_register of the file under ID          -> ok | the error
//   forget        waits until the disk cache is still, then drops what this process holds in
//                 memory (blocks, sizes, registrations) as a restart of the client would;
//                 the blocks on disk stay                               -> ok
//   wipe          media_cache_wipe: memory and disk                     -> ok | the error
//   stats         media_stream_stats and the cache's disk figures       -> one JSON object
// First it prints {"origin","url","media","size"}: the store's origin, the file's URL there, the
// listener's media base and the file's size.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "loopback/loopback.h"
#include "media/internal.h"
#include "store_standin.h"
#include "test_app.h"

using media_test::app;

namespace {

// Waits until the disk cache's size has not moved for a third of a second (the block writes are
// queued behind the replies), five seconds at the most.
void wait_for_quiet_disk() {
    std::uint64_t last = ~0ull;
    int still = 0;
    for (int i = 0; i < 100 && still < 7; ++i) {
        auto stats = varnela::media_cache_stats(app());
        const std::uint64_t bytes = stats.ok() ? (*stats)["bytes"].get<std::uint64_t>() : 0;
        still = bytes == last ? still + 1 : 0;
        last = bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: media_stream_server VIDEO\n"), 2;
    const auto home = media_test::isolate_home();
    std::ifstream in(argv[1], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    if (data.empty()) return std::fprintf(stderr, "cannot read %s\n", argv[1]), 1;
    auto& store = media_test::store();
    store.set_handler([&](const media_test::StoreRequest& req) {
        if (req.target != "/clip.webm") return media_test::StoreReply{404, {}, ""};
        return media_test::ranged_reply(
            req, data.size(), [&](std::uint64_t from, std::uint64_t to) { return data.substr(from, to - from); });
    });
    auto listener = varnela::LoopbackListener::start(app());
    if (!listener.ok()) return std::fprintf(stderr, "listener: %s\n", listener.error().c_str()), 1;
    const std::string url = store.origin() + "/clip.webm";
    (void)varnela::media_cache_wipe(app());
    std::cout << nlohmann::json{{"origin", store.origin()},
                                {"url", url},
                                {"media", (*listener)->media_base_url()},
                                {"size", data.size()}}
                     .dump()
              << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.starts_with("register ")) {
            auto r = varnela::media_stream_register(app(), *app().media_streams, line.substr(9), url, "", "video/webm");
            std::cout << (r.ok() ? std::string("ok") : r.error()) << std::endl;
        } else if (line == "forget") {
            wait_for_quiet_disk();
            varnela::media::reset_media_state(app());
            std::cout << "ok" << std::endl;
        } else if (line == "wipe") {
            auto r = varnela::media_cache_wipe(app());
            std::cout << (r.ok() ? std::string("ok") : r.error()) << std::endl;
        } else if (line == "stats") {
            auto out = varnela::media_stream_stats(app());
            if (auto disk = varnela::media_cache_stats(app()); disk.ok()) out["disk"] = *disk;
            std::cout << out.dump() << std::endl;
        } else {
            std::cout << "unknown command" << std::endl;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::fflush(stdout);
    std::_Exit(0);  // detached media tasks may still hold the states
}
