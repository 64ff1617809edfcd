// The listener's frame reader of a view's socket: the same bytes read at once and read in
// pieces of any size give the same messages, control frames and failure, no message is over
// its limit, and nothing comes after a failure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "loopback/http.h"

using namespace varnela;
using loopback::SocketFrames;

namespace {

constexpr std::uint64_t kMaxMessage = 4096;

// The events as text, so two readings can be compared.
struct Seen {
    std::vector<std::string> events;
    bool failed = false;

    bool on(SocketFrames::Event e) {
        if (failed) __builtin_trap();
        if (auto* m = std::get_if<std::string>(&e)) {
            if (m->size() > kMaxMessage) __builtin_trap();
            events.push_back("m" + *m);
        } else if (auto* c = std::get_if<SocketFrames::Control>(&e)) {
            if (c->opcode < loopback::kWsClose || c->payload.size() > 125) __builtin_trap();
            events.push_back("c" + std::to_string(c->opcode) + c->payload);
        } else {
            const auto& f = std::get<SocketFrames::Failure>(e);
            if (f.code != 1002 && f.code != 1003 && f.code != 1009) __builtin_trap();
            events.push_back("f" + std::to_string(f.code));
            failed = true;
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = data[0] % 17 + 1;  // the size of the pieces, and how it changes
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    Seen whole, pieces;
    SocketFrames at_once(kMaxMessage), piecemeal(kMaxMessage);
    at_once.take(bytes, [&](SocketFrames::Event e) { return whole.on(std::move(e)); });
    for (std::size_t at = 0, n = step; at < bytes.size(); at += n, n = n % 23 + step) {
        piecemeal.take(bytes.substr(at, n), [&](SocketFrames::Event e) { return pieces.on(std::move(e)); });
    }
    if (whole.events != pieces.events) __builtin_trap();
    return 0;
}
