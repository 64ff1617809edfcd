// Serves one file through the object-store stand-in at <origin>/<name> with ranged answers,
// for the tests that drive the real binary. Prints the origin, then serves until stdin closes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "store_standin.h"

int main(int argc, char** argv) {
    if (argc != 3) return std::fprintf(stderr, "usage: serve_store FILE NAME\n"), 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    const std::string path = "/" + std::string(argv[2]);
    auto& store = media_test::store();
    store.set_handler([&](const media_test::StoreRequest& req) {
        if (req.target != path) return media_test::StoreReply{404, {}, ""};
        return media_test::ranged_reply(
            req, data.size(), [&](std::uint64_t from, std::uint64_t to) { return data.substr(from, to - from); });
    });
    std::printf("%s\n", store.origin().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {}
    std::_Exit(0);
}
