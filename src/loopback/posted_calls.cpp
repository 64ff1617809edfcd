#include "loopback/posted_calls.h"

#include <algorithm>

#include "loopback/calls.h"
#include "loopback/routes.h"

namespace varnela::loopback {

void PostedCalls::begin(Conn& c, RequestHead h) {
    const std::string* host = only_host(h.headers);
    if (!host || *host != (c.raw_port ? s_->raw_host : s_->host)) return refuse(conns_, c, "wrong Host");
    if (!has_secret(*s_, h.target)) return refuse(conns_, c, "wrong secret");
    c.shown_secret = true;
    const std::string* origin = h.headers.find("Origin");
    const bool app_origin = origin && *origin == kAppOrigin;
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
        if (!call_id) return conns_.send(c, ipc_rejection("bad Varnela-Call-Id", true));
        c.reply_socket = *socket;
        c.call_id = *call_id;
    }

    if (h.headers.find("Transfer-Encoding")) return conns_.send(c, ipc_rejection("chunked bodies are not read", true));
    auto length = content_length(h.headers);
    if (!length) return conns_.send(c, ipc_rejection("bad Content-Length", true));
    if (*length > kMaxIpcBody) return conns_.send(c, ipc_rejection("body too large", true));

    c.label = std::move(*label);
    c.head = std::move(h);
    c.body.assign(static_cast<std::size_t>(*length), 0);
    c.body_got = std::min(c.in.size(), c.body.size());
    std::copy_n(c.in.begin(), c.body_got, c.body.begin());
    c.in.erase(0, c.body_got);
    c.state = Conn::State::Body;
}

void PostedCalls::finish(Conn& c) {
    const std::size_t path_at = c.head.target.find("/ipc/") + 5;
    std::function<void(Reply)> answer;
    std::function<void(Bytes)> piece;
    std::stop_token page_gone = c.gone.get_token();
    if (c.reply_socket) {
        const Conn* socket = conns_.find(c.reply_socket);
        page_gone = socket ? socket->gone.get_token() : gone_already();
        answer = [s = s_, conn = c.reply_socket, call_id = c.call_id](Reply r) {
            s->post(conn, socket_reply(call_id, std::move(r)));
        };
        piece = socket_pieces(s_, c.reply_socket, c.call_id);
    } else
        answer = [s = s_, id = c.id, close = c.close_after](Reply r) { s->post(id, ipc_reply(std::move(r), close)); };
    auto job = [s = s_, label = std::move(c.label), command = c.head.target.substr(path_at),
                headers = std::move(c.head.headers), body = std::move(c.body), answer, piece,
                page_gone = std::move(page_gone)]() mutable {
        auto call = read_ipc_call(command, headers, std::move(body));
        if (!call) return answer(Reply::error(call.error()));
        hand_over(s, std::move(label), std::move(*call), std::move(answer), std::move(piece), std::move(page_gone));
    };
    const bool large = c.body_got > kReadOnWorker;
    c.head = {};
    c.body = Bytes();
    c.body_got = 0;
    if (c.reply_socket)
        conns_.send(c, ipc_accepted(c.close_after));
    else
        conns_.wait_for_reply(c);
    read_call(*s_, large, std::move(job));
}

}  // namespace varnela::loopback
