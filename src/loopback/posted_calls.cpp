/*
 * Turns a posted request into a command call in two steps. begin() vets the head and leaves on the
 * connection what finish() needs: where the reply goes, the call id, the slice and stream marks,
 * the label and the head. finish() joins slices through slices_, picks the answer's way back and
 * packs the call into a job that no longer touches the connection. The job takes its turn in the
 * socket's order when there is one, else goes straight to read_call().
 */
#include "loopback/posted_calls.h"

#include <algorithm>
#include <charconv>

#include "loopback/calls.h"
#include "loopback/routes.h"
#include "loopback/streamed_reply.h"

namespace varnela::loopback {

void PostedCalls::begin(Conn& c, RequestHead h) {
    const std::string* host = only_host(h.headers);
    if (!host || *host != (c.raw_port ? s_->raw_host : s_->host)) return refuse(conns_, c, "wrong Host");
    if (!has_secret(*s_, h.target)) return refuse(conns_, c, "wrong secret");
    c.shown_secret = true;
    const std::string* origin = h.headers.find("Origin");
    const bool app_origin = origin && *origin == kAppOrigin;
    // A browser's preflight does not carry the invoke key's value, so it is answered before the
    // key is looked for.
    if (h.method == "OPTIONS") {
        if (!app_origin) return refuse(conns_, c, "preflight from another origin");
        s_->preflights += 1;
        return conns_.send(c, ipc_preflight(h.headers, c.close_after));
    }
    if (h.method != "POST") return refuse(conns_, c, "method is not POST");
    if (!app_origin) return refuse(conns_, c, "origin is not the application origin");
    const std::string* key = h.headers.find(kInvokeKeyHeader);
    auto label = key ? s_->label_of(*key) : std::nullopt;
    if (!label) return refuse(conns_, c, "invocation key missing or unknown");
    // A call posted beside the view's socket is answered there: its connection is free as
    // soon as the body has arrived.
    c.reply_socket = 0;
    if (const std::string* token = h.headers.find(kSocketHeader)) {
        auto socket = sockets_.find(*token, *label);
        if (!socket) return refuse(conns_, c, "socket unknown");
        const std::string* id = h.headers.find(kCallIdHeader);
        auto call_id = id ? socket_call_id(*id + " ") : std::nullopt;
        // Rejections sent before the body is read close the connection: the unread bytes would
        // otherwise be taken for the next request.
        if (!call_id) return conns_.send(c, ipc_rejection("bad Varnela-Call-Id", true));
        c.reply_socket = *socket;
        c.call_id = *call_id;
    }
    c.stream_reply = h.headers.find(kStreamHeader) != nullptr;
    if (c.stream_reply && !c.reply_socket)
        return conns_.send(c, ipc_rejection("a streamed reply goes beside a socket", true));

    if (h.headers.find("Transfer-Encoding")) return conns_.send(c, ipc_rejection("chunked bodies are not read", true));
    auto length = content_length(h.headers);
    if (!length) return conns_.send(c, ipc_rejection("bad Content-Length", true));
    if (*length > kMaxIpcBody) return conns_.send(c, ipc_rejection("body too large", true));
    c.slice = false;
    if (const std::string* slice = h.headers.find(kSliceHeader)) {
        if (auto refused = take_slice(c, *slice, *length)) return conns_.send(c, ipc_rejection(*refused, true));
    }

    c.label = std::move(*label);
    c.head = std::move(h);
    // Bytes past the body stay in c.in. With a length of 10 and 14 bytes read past the head, 10
    // are copied and 4 remain; with 3 read, body_got is 3 and 7 are still to come.
    c.body.assign(static_cast<std::size_t>(*length), 0);
    c.body_got = std::min(c.in.size(), c.body.size());
    std::copy_n(c.in.begin(), c.body_got, c.body.begin());
    c.in.erase(0, c.body_got);
    c.state = Conn::State::Body;
}

namespace {

// At most this many bodies in slices come together at once beside one socket.
constexpr std::size_t kSlicedPerSocket = 4;

// "<offset>/<total>" in decimal digits.
std::optional<std::pair<std::uint64_t, std::uint64_t>> slice_range(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::uint64_t at = 0, total = 0;
    // from_chars takes no sign or space here, reports overflow in ec and stops at a stray
    // character, so "+5", "5x" and a second slash fail.
    const auto digits = [](std::string_view part, std::uint64_t& out) {
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return !part.empty() && ec == std::errc() && end == part.data() + part.size();
    };
    if (!digits(text.substr(0, slash), at) || !digits(text.substr(slash + 1), total)) return std::nullopt;
    return std::pair{at, total};
}

}  // namespace

std::optional<std::string_view> PostedCalls::take_slice(Conn& c, const std::string& field, std::uint64_t length) {
    if (!c.reply_socket) return "a body in slices goes beside a socket";
    auto range = slice_range(field);
    if (!range) return "bad Varnela-Body-Slice";
    const auto [at, total] = *range;
    if (total > kMaxIpcBody) return "body too large";
    // at > total is tested first so that total - at cannot wrap. At 6/10 a length of 4 fits and 5
    // does not.
    if (length == 0 || at > total || length > total - at) return "bad Varnela-Body-Slice";
    const auto key = std::pair{c.reply_socket, c.call_id};
    auto it = slices_.find(key);
    // Offset 0 starts the body anew. The call's earlier entry goes before the count, so a restart
    // does not count against the limit.
    if (at == 0) {
        if (it != slices_.end()) slices_.erase(it);
        const auto beside = std::count_if(slices_.begin(), slices_.end(),
                                          [&](const auto& entry) { return entry.first.first == c.reply_socket; });
        if (static_cast<std::size_t>(beside) >= kSlicedPerSocket) return "too many bodies in slices at once";
        Slices fresh;
        fresh.bytes.reserve(static_cast<std::size_t>(total));
        fresh.total = static_cast<std::size_t>(total);
        slices_.emplace(key, std::move(fresh));
    } else if (it == slices_.end() || it->second.bytes.size() != at || it->second.total != total) {
        // A gap, a repeat or a changed total loses the whole body: with 6 of 10 bytes held, 4/10
        // or 6/12 drops them, and the page has to start again at 0.
        if (it != slices_.end()) slices_.erase(it);
        return "slice out of order";
    }
    c.slice = true;
    return std::nullopt;
}

void PostedCalls::forget(std::uint64_t socket) {
    std::erase_if(slices_, [&](const auto& entry) { return entry.first.first == socket; });
}

void PostedCalls::finish(Conn& c) {
    if (c.slice) {
        // The next slice of a body: kept until the last one, whose post hands over the call.
        c.slice = false;
        // Looked up again, since the entry may have gone while this body was arriving, as when the
        // socket closed.
        auto it = slices_.find({c.reply_socket, c.call_id});
        Bytes part = std::move(c.body);
        c.body = Bytes();
        c.body_got = 0;
        if (it == slices_.end()) {
            c.head = {};
            return conns_.send(c, ipc_rejection("slice out of order", true));
        }
        it->second.bytes.insert(it->second.bytes.end(), part.begin(), part.end());
        if (it->second.bytes.size() < it->second.total) {
            c.head = {};
            return conns_.send(c, ipc_accepted(c.close_after));
        }
        // From here the joined body stands in for a posted one, and body_got gives the full size
        // to the worker choice below. With slices of 6 and 4 bytes for a total of 10, the first is
        // only accepted and the second goes on with 10.
        c.body = std::move(it->second.bytes);
        c.body_got = c.body.size();
        slices_.erase(it);
    }
    const std::size_t path_at = c.head.target.find("/ipc/") + 5;
    std::function<void(Reply)> answer;
    std::function<void(Bytes)> piece;
    std::stop_token page_gone = c.gone.get_token();
    std::shared_ptr<CallOrder> order;
    if (c.reply_socket) {
        const Conn* socket = conns_.find(c.reply_socket);
        // The socket may have closed since begin() found it. The call then gets the token of
        // gone_already() and, without an order, goes to read_call().
        page_gone = socket ? socket->gone.get_token() : gone_already();
        // In turn with the socket's own calls, from the moment its body is whole (a body still
        // arriving holds none of them back).
        if (socket) order = socket->order;
        answer = [s = s_, conn = c.reply_socket, call_id = c.call_id](Reply r) {
            s->post(conn, socket_reply(call_id, std::move(r)));
        };
        piece = socket_pieces(s_, c.reply_socket, c.call_id);
        if (c.stream_reply) {
            // The bytes go to this connection, whose reader is the page's own fetch: its end
            // stops the call's work.
            auto stream = std::make_shared<StreamedReply>(s_, c.id, c.reply_socket, c.call_id, c.close_after);
            answer = [stream](Reply r) { stream->end(std::move(r)); };
            piece = [stream](Bytes bytes) { stream->piece(std::move(bytes)); };
            page_gone = c.gone.get_token();
        }
    } else
        answer = [s = s_, id = c.id, close = c.close_after](Reply r) { s->post(id, ipc_reply(std::move(r), close)); };
    // The job may run on a worker after the connection has moved on, so it owns its data and
    // reaches connections by id through post(). A body that cannot be read is answered the same
    // way as a finished call.
    auto job = [s = s_, label = std::move(c.label), command = c.head.target.substr(path_at),
                headers = std::move(c.head.headers), body = std::move(c.body), answer, piece,
                page_gone = std::move(page_gone)]() mutable {
        auto call = read_ipc_call(command, headers, std::move(body));
        if (!call) return answer(Reply::error(call.error()));
        hand_over(s, std::move(label), std::move(*call), std::move(answer), std::move(piece), std::move(page_gone));
    };
    // c.body was moved into the job, so the size is taken from body_got before that is cleared.
    const bool large = c.body_got > kReadOnWorker;
    c.head = {};
    c.body = Bytes();
    c.body_got = 0;
    if (c.reply_socket && !c.stream_reply)
        conns_.send(c, ipc_accepted(c.close_after));
    else
        conns_.wait_for_reply(c);
    if (order)
        order->submit(*s_, large, std::move(job));
    else
        read_call(*s_, large, std::move(job));
}

}  // namespace varnela::loopback
