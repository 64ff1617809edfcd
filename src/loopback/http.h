#pragma once
// The listener's reading of requests and writing of replies, apart from its sockets (shared with
// its tests and fuzz targets).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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
// A raw call posted beside a view's socket names the socket and its call id; its reply goes there.
inline constexpr std::string_view kSocketHeader = "Varnela-Socket";
inline constexpr std::string_view kCallIdHeader = "Varnela-Call-Id";
// A raw call beside a socket may ask for its byte reply on its own connection, streamed while it
// is made; its outcome still comes over the socket.
inline constexpr std::string_view kStreamHeader = "Varnela-Reply-Stream";
// A large raw body beside a socket comes in slices, one after another: "<offset>/<total>".
inline constexpr std::string_view kSliceHeader = "Varnela-Body-Slice";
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
    std::variant<std::string, Bytes, BlockPiece> body;
    bool close = false;  // the connection ends after this reply
    bool more = false;   // the body goes on in the next reply posted for the connection
    // On a view's socket, a message carrying bytes: it waits behind the other replies queued,
    // so that a large reply going out holds up the short ones for one piece at most.
    bool bulk = false;
    // Called on the I/O thread once the whole reply has been written (never when the connection
    // ends first).
    std::function<void()> sent = nullptr;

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
// The head of a media reply whose body follows in pieces (its Content-Length as given); for a
// HEAD the reply is the head alone.
WireReply media_head_reply(MediaResponse response, bool head_only, bool close);
// One piece of a media reply's body; after the last, the connection ends when `close` says so.
// `sent` runs once the piece is written.
WireReply media_piece(BlockPiece piece, bool last, bool close, std::function<void()> sent = {});
// The end of a media reply cut short of its length: the connection ends.
WireReply media_cut();

// ---- the views' sockets (WebSocket, RFC 6455) ----
//
// A page sends each call as one text message "<id> <command>\n<JSON payload>" (id: 1 to 15
// digits; the payload may be empty: `{}`). The listener answers "<id> ok\n<JSON>",
// "<id> err\n<JSON string>", or "<id> bytes" followed by one binary message with the bytes.
// A byte reply may go out in pieces before it: "<id> part" followed by one binary message each;
// the pieces in order and then the final bytes are the reply. An error after pieces ends the
// call all the same, and the page drops the pieces.
// Right after the handshake it sends "0 socket\n<JSON string>": the socket's token, which a raw
// call posted beside it carries (kSocketHeader) so that its reply comes back over the socket.

// The Sec-WebSocket-Accept value of a handshake's Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key);
// Whether the head asks for a WebSocket of protocol version 13 (GET, Upgrade, Connection,
// Sec-WebSocket-Version, a key of 16 bytes in base64), with no body.
bool is_websocket_handshake(const RequestHead& head);
// The 101 reply that completes a handshake.
WireReply websocket_upgrade(std::string_view key);

inline constexpr std::uint8_t kWsContinuation = 0, kWsText = 1, kWsBinary = 2, kWsClose = 8, kWsPing = 9, kWsPong = 10;

struct WsFrameHead {
    bool fin = false;
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint64_t length = 0;  // of the payload
    std::array<std::uint8_t, 4> mask{};
    std::size_t size = 0;  // of the head itself
};
enum class WsHeadError { Incomplete, Malformed };
// The head of the frame that starts `bytes`: Incomplete when more bytes are needed, Malformed
// for reserved bits or opcodes, a length over 2^63, or a control frame that is fragmented or
// longer than 125 bytes.
std::variant<WsFrameHead, WsHeadError> parse_ws_frame_head(std::string_view bytes);
// Unmasks `n` bytes that stand at `offset` into a frame's payload.
void ws_unmask(char* data, std::size_t n, const std::array<std::uint8_t, 4>& mask, std::uint64_t offset);
// The head of one unmasked, final frame as the listener sends it.
std::string ws_frame_head(std::uint8_t opcode, std::uint64_t length);

// What a page sends over its socket, read as the bytes arrive, in pieces of any size: data frames
// join into whole text messages of at most `max_message` bytes, control frames come out whole.
// A frame outside the protocol ends the reading with the close code and the reason.
class SocketFrames {
public:
    struct Control {
        std::uint8_t opcode = 0;
        std::string payload;  // unmasked
    };
    struct Failure {
        std::uint16_t code = 0;
        std::string why;
    };
    // A whole message (unmasked), a control frame, or the failure that ends the reading.
    using Event = std::variant<std::string, Control, Failure>;

    explicit SocketFrames(std::uint64_t max_message) : max_message_(max_message) {}

    // Reads `bytes`; `on` gets each event in order and answers whether to read on. After a
    // failure, or once `on` answered false, nothing more is read.
    void take(std::string_view bytes, const std::function<bool(Event)>& on);

private:
    bool end_frame(const std::function<bool(Event)>& on);
    bool stop(const std::function<bool(Event)>& on, std::uint16_t code, const char* why);

    std::uint64_t max_message_;
    std::string pending_;  // the start of a frame head, or of a control frame, not whole yet
    std::string message_;  // the message being put together
    bool in_message_ = false;
    bool in_frame_ = false;  // a data frame's payload is arriving
    bool stopped_ = false;
    WsFrameHead frame_;
    std::uint64_t frame_got_ = 0;
};

// The call id at the start of a socket message; none when the message does not start with one.
std::optional<std::uint64_t> socket_call_id(std::string_view message);
// The call of a socket message whose id was read; the error text says why it cannot be read.
Result<IpcCall> read_socket_call(std::string_view message);
// The reply to call `id` as socket frames; the body moves into the reply without a copy.
WireReply socket_reply(std::uint64_t id, Reply reply);
// One piece of call `id`'s byte reply, ahead of the reply itself; the bytes move in without a copy.
WireReply socket_piece(std::uint64_t id, Bytes piece);
// The message that tells a page its socket's token.
WireReply socket_hello(std::string_view token);
// A close frame with the status code; the connection ends after it.
WireReply socket_close(std::uint16_t code);
// The frame that answers a ping with its payload.
WireReply socket_pong(std::string_view payload);
// The answer to a raw call whose reply goes over its socket: the bytes have arrived.
WireReply ipc_accepted(bool close);

}  // namespace varnela::loopback
