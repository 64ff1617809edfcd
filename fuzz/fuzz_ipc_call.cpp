// The loopback listener's reading of an IPC call: the first line is the percent-encoded command
// path, the second the Content-Type, the rest the body; an accepted call's reply is encoded too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loopback/http.h"

using namespace varnela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto line = [&] {
        auto end = text.find('\n');
        std::string_view out = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        return out;
    };
    const std::string_view path = line();
    Headers headers;
    headers.items.emplace_back("Content-Type", std::string(line()));
    headers.items.emplace_back("Varnela-Invoke-Key", "k");
    auto call = loopback::read_ipc_call(path, headers, Bytes(text.begin(), text.end()));
    if (!call) {
        (void)loopback::ipc_rejection(call.error(), false);
        return 0;
    }
    if (call->headers.find(loopback::kInvokeKeyHeader)) __builtin_trap();
    if (call->payload.index() == 0)
        (void)loopback::ipc_reply(Reply::json(std::get<0>(call->payload)), false);
    else
        (void)loopback::ipc_reply(Reply::bytes(std::get<1>(std::move(call->payload))), true);
    return 0;
}
