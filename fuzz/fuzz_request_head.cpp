// The loopback listener's reading of a request head on any text, and the preflight answer built
// from the header fields it gives.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loopback/http.h"

using namespace varnela::loopback;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto head = parse_request_head(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!head) return 0;
    (void)content_length(head->headers);
    const WireReply preflight = ipc_preflight(head->headers, false);
    // The echoed fields must never split the reply's head.
    if (preflight.head.find("\r\n\r\n") != preflight.head.size() - 4) __builtin_trap();
    return 0;
}
