// The listener's reading of a view's socket: frame heads, unmasking, and the call a whole
// message carries; an accepted call's reply is encoded too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "loopback/http.h"

using namespace varnela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto head = loopback::parse_ws_frame_head(text);
    if (const auto* f = std::get_if<loopback::WsFrameHead>(&head)) {
        if (f->size > text.size() || f->size < 2 || f->size > 14) __builtin_trap();
        if (f->opcode >= loopback::kWsClose && (f->length > 125 || !f->fin)) __builtin_trap();
        std::string payload(text.substr(f->size));
        loopback::ws_unmask(payload.data(), payload.size(), f->mask, 0);
    }
    auto id = loopback::socket_call_id(text);
    if (!id) return 0;
    auto call = loopback::read_socket_call(text);
    if (!call) {
        (void)loopback::socket_reply(*id, Reply::error(call.error()));
        return 0;
    }
    if (call->command.empty() || call->command.find('\n') != std::string::npos) __builtin_trap();
    (void)loopback::socket_reply(*id, Reply::json(std::get<0>(call->payload)));
    return 0;
}
