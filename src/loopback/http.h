#pragma once
// The listener's reading of requests and writing of replies, apart from its sockets (shared with
// its tests and fuzz targets).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/invocation.h"
#include "core/request.h"
#include "core/result.h"
#include "loopback/loopback.h"
#include "media/media.h"

namespace varnela::loopback {

inline constexpr std::string_view kAppOrigin = "varnela-app://localhost";
inline constexpr std::string_view kInvokeKeyHeader = "Varnela-Invoke-Key";
// A request head (request line and header fields) longer than this is refused.
inline constexpr std::size_t kMaxHead = 16384;
// The largest IPC body read: a file read for upload (at most 512 MiB) and some room.
inline constexpr std::uint64_t kMaxIpcBody = 544u << 20;

struct RequestHead {
    std::string method, target, version;
    Headers headers;
};

// The request line and header fields of one request head (without the blank line that ends
// it); none when it is malformed.
std::optional<RequestHead> parse_request_head(std::string_view text);

// The value of the only Content-Length field: 0 when there is none; none when it is repeated
// or is not a plain decimal number.
std::optional<std::uint64_t> content_length(const Headers& headers);

// Reads the call of an IPC request: `command_path` is the percent-encoded command name (a query
// or fragment after it is ignored), the body JSON (empty: `{}`) or raw bytes as the content
// type says. The error text says why the body cannot be read as a call.
Result<IpcCall> read_ipc_call(std::string_view command_path, const Headers& headers, Bytes body);

// Both texts compared in time that depends on their length only.
bool equal_constant_time(std::string_view a, std::string_view b);

// One reply as it goes on the wire: the head (status line, fields, blank line), then the body.
struct WireReply {
    std::string head;
    std::variant<std::string, Bytes> body;
    bool close = false;  // the connection ends after this reply

    std::string_view body_bytes() const;
};

// An IPC reply: 200 application/json or application/octet-stream, a rejection 400 with the
// text as a JSON string; the body moves into the reply without a copy.
WireReply ipc_reply(Reply reply, bool close);
// A 400 rejection with the reason as JSON string.
WireReply ipc_rejection(std::string_view reason, bool close);
// The answer to a preflight from the application origin.
WireReply ipc_preflight(const Headers& request_headers, bool close);
// A reply of the given status with no CORS fields and no body; the connection ends.
WireReply refusal(int status);
// A media reply: the page's origin replaces the scheme's wildcard, and replies without a length
// get one. A HEAD reply keeps the head and drops the body.
WireReply media_reply(MediaResponse response, bool head_only, bool close);

}  // namespace varnela::loopback
