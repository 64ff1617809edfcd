/*
 * Turns bytes from a loopback connection into requests and calls, and replies back into bytes, for
 * plain HTTP and for the WebSocket a view can upgrade to. On the way in, a request head is parsed,
 * its length and handshake are judged, and a body or socket message becomes an IpcCall. On the way
 * out, builders return a WireReply whose head is written before its body, with flags saying
 * whether the connection ends or more pieces follow. Nothing here touches a descriptor, and only
 * SocketFrames keeps state, holding partial frames and messages between reads.
 */
#include "loopback/http.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json_limits.h"
#include "core/percent.h"
#include "net/client.h"

namespace varnela::loopback {
namespace {

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The media type of the Content-Type field, lower case, without parameters.
std::string media_type(const Headers& h) {
    const std::string* ct = h.find("Content-Type");
    if (!ct) return {};
    // Without a ';' the find gives npos and the whole value is kept. "Application/JSON;
    // charset=utf-8" becomes "application/json"; a missing field gives an empty type, which
    // read_ipc_call refuses.
    std::string t(trim_ows(std::string_view(*ct).substr(0, ct->find(';'))));
    for (auto& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return t;
}

std::string status_line(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
}

// The head of a reply with a body of `length` bytes.
std::string reply_head(int status, std::string_view content_type, std::size_t length, bool close) {
    std::string head = status_line(status);
    // The page's origin differs from the listener's, so the browser lets its script read the reply
    // only when this field names that origin.
    head += "Access-Control-Allow-Origin: ";
    head += kAppOrigin;
    head += "\r\n";
    if (!content_type.empty()) {
        head += "Content-Type: ";
        head += content_type;
        head += "\r\n";
    }
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

}  // namespace

// Splits a request head into its line and fields, or gives nullopt when either is malformed. The
// request line must hold exactly two spaces: "GET /a HTTP/1.1" has them at 3 and 6, which leaves
// "/a" as the target.
std::optional<RequestHead> parse_request_head(std::string_view text) {
    RequestHead h;
    auto eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
    h.method = line.substr(0, sp1);
    h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    h.version = line.substr(sp2 + 1);
    if (h.method.empty() || h.target.empty() || (h.version != "HTTP/1.1" && h.version != "HTTP/1.0"))
        return std::nullopt;
    while (eol != std::string_view::npos) {
        text.remove_prefix(eol + 2);
        eol = text.find("\r\n");
        std::string_view field = text.substr(0, eol);
        // An empty line ends the head; text without one ends at the last field, where `eol` is
        // npos.
        if (field.empty()) break;
        auto colon = field.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        std::string_view name = field.substr(0, colon);
        // A blank in the name is refused, which covers both a space before the colon and a folded
        // line that starts with one.
        for (char c : name)
            if (c <= ' ' || c == 0x7F) return std::nullopt;
        h.headers.items.emplace_back(std::string(name), std::string(trim_ows(field.substr(colon + 1))));
    }
    return h;
}

// The announced body length: 0 when the field is absent, nullopt when it cannot be used. A
// repeated field is refused even if both values agree.
std::optional<std::uint64_t> content_length(const Headers& headers) {
    const std::string* value = nullptr;
    for (const auto& [k, v] : headers.items) {
        if (!ascii_iequals(k, "Content-Length")) continue;
        if (value) return std::nullopt;
        value = &v;
    }
    if (!value) return 0;
    // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so the sum below
    // cannot overflow.
    if (value->empty() || value->size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

Result<IpcCall> read_ipc_call(std::string_view command_path, const Headers& headers, Bytes body) {
    IpcCall call;
    // The query is cut off before decoding, so an encoded '?' stays part of the name: "a%3Fb?x=1"
    // gives the command "a?b".
    call.command = percent_decode(command_path.substr(0, command_path.find_first_of("?#")));
    if (call.command.empty()) return fail("no command name");

    const std::string type = media_type(headers);
    if (type == "application/json") {
        // An empty JSON body is not an error; the call keeps its default payload.
        if (!body.empty()) {
            auto value = parse_json_bounded(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
            if (!value) return fail(value.error());
            call.payload = std::move(*value);
        }
    } else if (type == "application/octet-stream") {
        call.payload = std::move(body);
    } else {
        return fail("content type " + type + " is neither JSON nor raw bytes");
    }
    // Fields that serve only the transport (the key, the socket, the call id, the slice) are left
    // out, so the handler sees just the headers meant for the command.
    for (const auto& [name, value] : headers.items)
        if (!ascii_iequals(name, kInvokeKeyHeader) && !ascii_iequals(name, kSocketHeader) &&
            !ascii_iequals(name, kCallIdHeader) && !ascii_iequals(name, kSliceHeader))
            call.headers.items.emplace_back(name, value);
    return call;
}

// Goes through every byte and gathers the differences in `diff` instead of stopping at the first,
// so the time does not tell how long a matching prefix is. Unequal lengths return at once, so the
// length itself is not hidden.
bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The view for text and bytes points into this reply, so it must be taken again after the reply is
// moved or its body replaced.
std::string_view WireReply::body_bytes() const {
    if (const auto* text = std::get_if<std::string>(&body)) return *text;
    if (const auto* piece = std::get_if<BlockPiece>(&body)) return piece->bytes();
    const Bytes& bytes = std::get<Bytes>(body);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

WireReply ipc_reply(Reply reply, bool close) {
    switch (reply.kind) {
        case Reply::Kind::Json:
            // Braced initializers are evaluated left to right, so the size is read for the head
            // before the text is moved into the body. The raw case relies on the same order.
            return {reply_head(200, "application/json", reply.text.size(), close), std::move(reply.text), close};
        case Reply::Kind::Raw:
            return {reply_head(200, "application/octet-stream", reply.raw.size(), close), std::move(reply.raw), close};
        case Reply::Kind::Error: break;
    }
    return ipc_rejection(reply.text, close);
}

WireReply ipc_rejection(std::string_view reason, bool close) {
    // The reason is sent as a JSON string. With the replace handler, invalid UTF-8 in it becomes a
    // replacement character; the default handler would throw.
    std::string text =
        nlohmann::json(std::string(reason)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string head = reply_head(400, "application/json", text.size(), close);
    return {std::move(head), std::move(text), close};
}

// Answers the browser's question before a cross-origin POST. The requested header names are echoed
// back as they came, and the answer may be reused for 600 seconds, which spares a preflight on
// each call.
WireReply ipc_preflight(const Headers& request_headers, bool close) {
    std::string head = status_line(204);
    head += "Access-Control-Allow-Origin: ";
    head += kAppOrigin;
    head += "\r\nAccess-Control-Allow-Methods: POST\r\n";
    if (auto asked = request_headers.text("Access-Control-Request-Headers"); asked && !asked->empty())
        head += "Access-Control-Allow-Headers: " + *asked + "\r\n";
    head += "Access-Control-Max-Age: 600\r\n";
    if (auto pna = request_headers.text("Access-Control-Request-Private-Network"); pna && ascii_iequals(*pna, "true"))
        head += "Access-Control-Allow-Private-Network: true\r\n";
    head += "Content-Length: 0\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return {std::move(head), std::string(), close};
}

// Closes the connection whatever the request asked for, and carries no Access-Control-Allow-Origin
// field, so a cross-origin script cannot read it.
WireReply refusal(int status) {
    return {status_line(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n", std::string(), true};
}

WireReply media_reply(MediaResponse r, bool head_only, bool close) {
    std::string head = status_line(r.status);
    bool has_length = false;
    for (const auto& [name, value] : r.headers) {
        if (ascii_iequals(name, "Content-Length")) has_length = true;
        // An origin set by the media response is replaced with the app's own; if the response has
        // no such field, none is added.
        const bool origin = ascii_iequals(name, "Access-Control-Allow-Origin");
        head += name + ": " + (origin ? std::string(kAppOrigin) : value) + "\r\n";
    }
    if (!has_length) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    // For a HEAD request the body is dropped, but the Content-Length above still describes it.
    if (head_only) return {std::move(head), std::string(), close};
    return {std::move(head), std::move(r.body), close};
}

WireReply media_head_reply(MediaResponse r, bool head_only, bool close) {
    WireReply out = media_reply(std::move(r), head_only, close);
    if (head_only) return out;
    // The head may already say "Connection: close", but the connection has to stay open until the
    // last piece is out. `more` makes the writer wait for the next piece instead of reading a new
    // request.
    out.close = false;
    out.more = true;
    return out;
}

// One piece of a streamed body, with an empty head because media_head_reply already sent it. Of
// three pieces, the first two have `more` set and never close; the third clears `more` and closes
// if asked. `sent` runs once the piece is fully written, and not when the write fails.
WireReply media_piece(BlockPiece piece, bool last, bool close, std::function<void()> sent) {
    WireReply out{std::string(), std::move(piece), last && close, !last};
    out.sent = std::move(sent);
    return out;
}

// Ends a streamed body early: nothing is written and the connection closes. The client can tell
// from receiving fewer bytes than the Content-Length promised.
WireReply media_cut() { return {std::string(), std::string(), true, false}; }

namespace {

// Whether the comma-separated field holds the token (case-insensitive).
bool has_token(const std::string* field, std::string_view token) {
    // "keep-alive, Upgrade" holds "upgrade": each part is trimmed and compared whole, so a longer
    // word that merely contains the token does not match.
    if (!field) return false;
    std::string_view rest = *field;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        if (ascii_iequals(std::string(trim_ows(rest.substr(0, comma))), std::string(token))) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::string base64(const unsigned char* data, std::size_t n) {
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, which the resize drops. A
    // 20-byte digest takes 28 characters plus that one.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

WireReply frame(std::uint8_t opcode, std::string payload, bool close = false) {
    return {ws_frame_head(opcode, payload.size()), std::move(payload), close};
}

// A text message with the line, then the bytes as one binary message.
WireReply bytes_message(const std::string& line, Bytes bytes) {
    // Both frame heads and the line travel in `head`, so the two messages form one reply and no
    // other can come between the line and its bytes.
    WireReply out{ws_frame_head(kWsText, line.size()) + line + ws_frame_head(kWsBinary, bytes.size()), std::move(bytes),
                  false};
    out.bulk = true;
    return out;
}

}  // namespace

std::string websocket_accept(std::string_view key) {
    static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::string text = std::string(key) + std::string(kGuid);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, sizeof digest);
}

bool is_websocket_handshake(const RequestHead& head) {
    if (head.method != "GET" || head.version != "HTTP/1.1") return false;
    if (!has_token(head.headers.find("Upgrade"), "websocket")) return false;
    if (!has_token(head.headers.find("Connection"), "upgrade")) return false;
    const std::string* version = head.headers.find("Sec-WebSocket-Version");
    if (!version || *version != "13") return false;
    const std::string* key = head.headers.find("Sec-WebSocket-Key");
    // Only the shape is checked: a 16-byte nonce in base64 has 24 characters and ends in "==".
    if (!key || key->size() != 24 || key->substr(22) != "==") return false;
    // A handshake with a body is refused, since the bytes after its head are to be read as frames.
    if (head.headers.find("Transfer-Encoding")) return false;
    auto length = content_length(head.headers);
    return length && *length == 0;
}

WireReply websocket_upgrade(std::string_view key) {
    std::string head = status_line(101);
    head += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + websocket_accept(key) + "\r\n\r\n";
    return {std::move(head), std::string(), false};
}

// Reads a frame's head without consuming anything. Incomplete asks for more bytes, Malformed is
// final. For 81 FE 01 00 and four mask bytes, the 126 marker selects a two-byte length of 256, and
// `size` becomes 8.
std::variant<WsFrameHead, WsHeadError> parse_ws_frame_head(std::string_view bytes) {
    if (bytes.size() < 2) return WsHeadError::Incomplete;
    const auto b0 = static_cast<std::uint8_t>(bytes[0]), b1 = static_cast<std::uint8_t>(bytes[1]);
    WsFrameHead f;
    f.fin = (b0 & 0x80) != 0;
    f.opcode = b0 & 0x0F;
    f.masked = (b1 & 0x80) != 0;
    if (b0 & 0x70) return WsHeadError::Malformed;
    const bool control = f.opcode >= 8;
    if (!(f.opcode <= kWsBinary || f.opcode == kWsClose || f.opcode == kWsPing || f.opcode == kWsPong))
        return WsHeadError::Malformed;
    std::size_t at = 2;
    std::uint64_t length = b1 & 0x7F;
    if (length >= 126) {
        const std::size_t n = length == 126 ? 2 : 8;
        if (bytes.size() < at + n) return WsHeadError::Incomplete;
        length = 0;
        for (std::size_t i = 0; i < n; ++i) length = (length << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        at += n;
        if (length >> 63) return WsHeadError::Malformed;
    }
    // Control frames may not be fragmented or exceed 125 bytes, which lets SocketFrames wait for a
    // whole one while buffering little.
    if (control && (!f.fin || length > 125)) return WsHeadError::Malformed;
    if (f.masked) {
        if (bytes.size() < at + 4) return WsHeadError::Incomplete;
        for (std::size_t i = 0; i < 4; ++i) f.mask[i] = static_cast<std::uint8_t>(bytes[at + i]);
        at += 4;
    }
    f.length = length;
    f.size = at;
    return f;
}

// `offset` is the position within the frame's payload, so a payload arriving in parts is unmasked
// correctly: a part starting at offset 5 begins with mask[1].
void ws_unmask(char* data, std::size_t n, const std::array<std::uint8_t, 4>& mask, std::uint64_t offset) {
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>(data[i] ^ mask[(offset + i) & 3]);
}

// Feeds newly read bytes through the frame reader and calls `on` for each whole message, control
// frame or failure. Data payloads are consumed as they arrive; just an unfinished head or control
// frame is kept for the next call. Once `on` returns false or a failure is reported, later bytes
// are ignored.
void SocketFrames::take(std::string_view bytes, const std::function<bool(Event)>& on) {
    if (stopped_) return;
    std::string joined;
    if (!pending_.empty()) {
        joined = std::move(pending_);
        pending_ = std::string();
        joined.append(bytes);
        // `bytes` now views `joined`, which is why that string is declared outside the block.
        bytes = joined;
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (in_frame_) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(frame_.length - frame_got_, bytes.size() - at));
            const std::size_t start = message_.size();
            message_.append(bytes.data() + at, n);
            ws_unmask(message_.data() + start, n, frame_.mask, frame_got_);
            frame_got_ += n;
            at += n;
            if (frame_got_ == frame_.length && !end_frame(on)) return;
            continue;
        }
        auto parsed = parse_ws_frame_head(bytes.substr(at));
        if (const auto* e = std::get_if<WsHeadError>(&parsed)) {
            if (*e == WsHeadError::Incomplete) break;
            return (void)stop(on, 1002, "malformed socket frame");
        }
        const auto f = std::get<WsFrameHead>(parsed);
        if (!f.masked) return (void)stop(on, 1002, "unmasked socket frame");
        // Handled without touching `in_message_` or `message_`, so a ping between two fragments
        // leaves the message intact.
        if (f.opcode >= kWsClose) {
            if (bytes.size() - at < f.size + f.length) break;
            Control control{f.opcode, std::string(bytes.substr(at + f.size, static_cast<std::size_t>(f.length)))};
            ws_unmask(control.payload.data(), control.payload.size(), f.mask, 0);
            at += f.size + static_cast<std::size_t>(f.length);
            if (!on(std::move(control))) {
                stopped_ = true;
                return;
            }
            continue;
        }
        // A continuation is valid only inside a message and a new opcode only outside one; either
        // mismatch fails.
        if ((f.opcode == kWsContinuation) != in_message_) return (void)stop(on, 1002, "socket message out of order");
        if (f.opcode == kWsBinary) return (void)stop(on, 1003, "binary socket message");
        // The limit covers all fragments together and is tested before any room is reserved. With
        // a limit of 100 and 60 bytes gathered, a frame announcing 50 is refused before its
        // payload is read.
        if (message_.size() + f.length > max_message_) return (void)stop(on, 1009, "body too large");
        // Room for the whole frame at once: a large message is copied in once, not moved on
        // every growth (by half again at least, so that many small fragments cost no more).
        const std::size_t needed = message_.size() + static_cast<std::size_t>(f.length);
        if (needed > message_.capacity())
            message_.reserve(std::max(needed, message_.capacity() + message_.capacity() / 2));
        in_message_ = true;
        frame_ = f;
        frame_got_ = 0;
        in_frame_ = true;
        at += f.size;
        // An empty frame has no payload to trigger its end in the branch above, so it is finished
        // here.
        if (f.length == 0 && !end_frame(on)) return;
    }
    pending_.assign(bytes.substr(at));
}

bool SocketFrames::end_frame(const std::function<bool(Event)>& on) {
    in_frame_ = false;
    // More fragments follow: `in_message_` stays set and `message_` keeps what was gathered.
    if (!frame_.fin) return true;
    in_message_ = false;
    std::string message = std::move(message_);
    message_ = std::string();
    if (on(std::move(message))) return true;
    stopped_ = true;
    return false;
}

// Drops the buffers before reporting, and sets `stopped_` first so that the failure is the last
// event.
bool SocketFrames::stop(const std::function<bool(Event)>& on, std::uint16_t code, const char* why) {
    stopped_ = true;
    pending_ = std::string();
    message_ = std::string();
    on(Failure{code, why});
    return false;
}

// Builds the head of an outgoing, unfragmented and unmasked frame, using the shortest length form.
// 200 gives 126, 00, C8; 70000 needs the eight-byte form, ending in 01 11 70.
std::string ws_frame_head(std::uint8_t opcode, std::uint64_t length) {
    std::string h;
    h.push_back(static_cast<char>(0x80 | opcode));
    if (length < 126) {
        h.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        h.push_back(static_cast<char>(126));
        h.push_back(static_cast<char>(length >> 8));
        h.push_back(static_cast<char>(length & 0xFF));
    } else {
        h.push_back(static_cast<char>(127));
        for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    return h;
}

std::optional<std::uint64_t> socket_call_id(std::string_view message) {
    std::uint64_t id = 0;
    // Up to 16 digits are read so that a 16-digit id is noticed and refused instead of being cut
    // to 15. "7 ping" gives 7; "12" with nothing after it gives nullopt.
    std::size_t i = 0;
    for (; i < message.size() && i < 16 && message[i] >= '0' && message[i] <= '9'; ++i)
        id = id * 10 + static_cast<std::uint64_t>(message[i] - '0');
    if (i == 0 || i > 15 || i == message.size() || message[i] != ' ') return std::nullopt;
    return id;
}

// Expects a message that socket_call_id accepted, since it skips to just after the first space. "7
// open\n{}" gives the command "open" and an empty object; without a newline or a body the payload
// stays at its default.
Result<IpcCall> read_socket_call(std::string_view message) {
    message.remove_prefix(message.find(' ') + 1);
    const auto eol = message.find('\n');
    IpcCall call;
    call.command = std::string(message.substr(0, eol));
    if (call.command.empty()) return fail("no command name");
    if (eol == std::string_view::npos) return call;
    const std::string_view body = message.substr(eol + 1);
    if (body.empty()) return call;
    auto value = parse_json_bounded(body);
    if (!value) return fail(value.error());
    call.payload = std::move(*value);
    return call;
}

WireReply socket_reply(std::uint64_t id, Reply reply) {
    const std::string tag = std::to_string(id);
    switch (reply.kind) {
        case Reply::Kind::Json: {
            const std::string line = tag + " ok\n";
            // The frame's length counts the line and the text although they sit in head and body,
            // which avoids copying the text. For id 7 and {"a":1} that is 5 + 7 = 12 bytes.
            return {ws_frame_head(kWsText, line.size() + reply.text.size()) + line, std::move(reply.text), false};
        }
        case Reply::Kind::Raw: return bytes_message(tag + " bytes", std::move(reply.raw));
        case Reply::Kind::Error: break;
    }
    std::string text = nlohmann::json(reply.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string line = tag + " err\n";
    return {ws_frame_head(kWsText, line.size() + text.size()) + line, std::move(text), false};
}

WireReply socket_piece(std::uint64_t id, Bytes piece) {
    return bytes_message(std::to_string(id) + " part", std::move(piece));
}

WireReply socket_hello(std::string_view token) {
    // Shaped like a reply, a line and then JSON, with 0 in the place of the call id.
    return frame(kWsText, "0 socket\n" + nlohmann::json(std::string(token)).dump());
}

WireReply socket_close(std::uint16_t code) {
    // The code goes out high byte first: 1002 becomes 03 EA. The close flag ends the connection
    // once the frame is written.
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return frame(kWsClose, std::move(payload), true);
}

WireReply socket_pong(std::string_view payload) { return frame(kWsPong, std::string(payload)); }

// Acknowledges a request without carrying a result. The origin field is still needed for the
// page's script to see the status.
WireReply ipc_accepted(bool close) {
    std::string head = status_line(204);
    head += "Access-Control-Allow-Origin: ";
    head += kAppOrigin;
    head += "\r\nContent-Length: 0\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return {std::move(head), std::string(), close};
}

}  // namespace varnela::loopback
