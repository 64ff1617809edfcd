#include "loopback/view_sockets.h"

#include <sys/epoll.h>

#include <utility>

#include "loopback/calls.h"
#include "loopback/routes.h"

namespace varnela::loopback {
namespace {

// What a socket may hold queued behind the reply being written: short replies, and replies
// with bytes (the largest reply and room beside it). A page that lets more pile up has stopped
// reading, and its socket is closed (1008).
constexpr std::uint64_t kMaxQueuedShort = 64u << 20;
constexpr std::uint64_t kMaxQueuedBulk = kMaxIpcBody + (64u << 20);

std::uint64_t wire_size(const WireReply& r) { return r.head.size() + r.body_bytes().size(); }

}  // namespace

void ViewSockets::open(Conn& c, RequestHead h) {
    const std::string* host = only_host(h.headers);
    if (!host || *host != s_->host) return refuse(conns_, c, "wrong Host");
    if (!has_secret(*s_, h.target)) return refuse(conns_, c, "wrong secret");
    c.shown_secret = true;
    const std::string* origin = h.headers.find("Origin");
    if (!origin || *origin != kAppOrigin) return refuse(conns_, c, "socket from another origin");
    if (!is_websocket_handshake(h)) return refuse(conns_, c, "not a WebSocket handshake");
    const std::string key = h.target.substr(h.target.find("/ipc-socket/") + 12);
    auto label = s_->label_of(key);
    if (!label) return refuse(conns_, c, "invocation key missing or unknown");

    c.state = Conn::State::Socket;
    c.key = key;
    c.label = std::move(*label);
    c.token = random_secret();
    c.order = std::make_shared<CallOrder>();
    tokens_.emplace(c.id, c.token);
    conns_.set_interest(c, EPOLLIN);
    send(c, websocket_upgrade(*h.headers.find("Sec-WebSocket-Key")));
    send(c, socket_hello(c.token));
    if (!c.dead && !c.in.empty()) take_frames(c);
}

void ViewSockets::send(Conn& c, WireReply reply) {
    if (c.dead || c.closing) return;
    queue(c, std::move(reply));
    if (c.queued_short > kMaxQueuedShort || c.queued_bulk > kMaxQueuedBulk)
        fail(c, 1008, "socket not read: too much queued");
}

void ViewSockets::queue(Conn& c, WireReply reply) {
    if (c.writing) {
        (reply.bulk ? c.queued_bulk : c.queued_short) += wire_size(reply);
        (reply.bulk ? c.bulk : c.queue).push_back(std::move(reply));
        return;
    }
    c.out = std::move(reply);
    c.out_sent = 0;
    c.writing = true;
    c.last_written = Clock::now();
    flush(c);
}

void ViewSockets::flush(Conn& c) {
    while (c.writing) {
        if (!conns_.write_reply(c, EPOLLIN | EPOLLOUT)) return;
        if (c.pong) {
            c.out = std::move(*c.pong);
            c.pong.reset();
            continue;
        }
        const bool short_one = !c.queue.empty();
        auto& next = short_one ? c.queue : c.bulk;
        c.writing = !next.empty();
        if (c.writing) {
            c.out = std::move(next.front());
            next.pop_front();
            (short_one ? c.queued_short : c.queued_bulk) -= wire_size(c.out);
        }
    }
    conns_.set_interest(c, EPOLLIN);
}

// Ends the socket with a close frame after the reply being written. What was queued is
// dropped, and the socket's calls stop their work: their answers have nowhere to go.
void ViewSockets::fail(Conn& c, std::uint16_t code, const std::string& why) {
    log_ipc(why);
    close(c, code);
}

void ViewSockets::close(Conn& c, std::uint16_t code) {
    c.closing = true;
    c.in.clear();
    c.queue.clear();
    c.bulk.clear();
    c.queued_short = c.queued_bulk = 0;
    c.pong.reset();
    c.gone.request_stop();
    queue(c, socket_close(code));
}

void ViewSockets::take_frames(Conn& c) {
    const std::string in = std::exchange(c.in, std::string());
    if (c.closing) return;
    c.frames.take(in, [&](SocketFrames::Event e) {
        if (auto* message = std::get_if<std::string>(&e))
            on_message(c, std::move(*message));
        else if (auto* control = std::get_if<SocketFrames::Control>(&e))
            on_control_frame(c, control->opcode, control->payload);
        else
            fail(c, std::get<SocketFrames::Failure>(e).code, std::get<SocketFrames::Failure>(e).why);
        return !c.dead && !c.closing;
    });
}

// A ping is answered (while a reply is being written, by the one pong that waits); a close
// frame is answered with one.
void ViewSockets::on_control_frame(Conn& c, std::uint8_t opcode, const std::string& payload) {
    if (opcode == kWsPing) {
        if (c.writing && !c.closing) return (void)(c.pong = socket_pong(payload));
        return send(c, socket_pong(payload));
    }
    if (opcode == kWsClose && !c.closing) close(c, 1000);
}

// A whole message: one call, read here or, when it is large, on a worker; either way handed over
// after the socket's calls before it.
void ViewSockets::on_message(Conn& c, std::string message) {
    // The key is checked again for every call, as for a posted one.
    auto label = s_->label_of(c.key);
    if (!label) return fail(c, 1008, "invocation key forgotten");
    auto id = socket_call_id(message);
    if (!id) return fail(c, 1002, "socket message without a call id");
    const bool large = message.size() > kReadOnWorker;
    auto job = [s = s_, conn = c.id, call_id = *id, label = std::move(*label), message = std::move(message),
                page_gone = c.gone.get_token()]() mutable {
        auto answer = [s, conn, call_id](Reply r) { s->post(conn, socket_reply(call_id, std::move(r))); };
        auto call = read_socket_call(message);
        if (!call) return answer(Reply::error(call.error()));
        hand_over(s, std::move(label), std::move(*call), std::move(answer), socket_pieces(s, conn, call_id),
                  std::move(page_gone));
    };
    c.order->submit(*s_, large, std::move(job));
}

std::optional<std::uint64_t> ViewSockets::find(const std::string& token, const std::string& label) const {
    std::optional<std::uint64_t> found;
    for (const auto& [id, t] : tokens_)
        if (equal_constant_time(t, token) && !found) found = id;
    if (!found) return std::nullopt;
    const Conn* c = conns_.find(*found);
    if (!c || c->dead || c->label != label) return std::nullopt;
    return found;
}

void ViewSockets::forget(const Conn& c) {
    if (!c.token.empty()) tokens_.erase(c.id);
}

}  // namespace varnela::loopback
