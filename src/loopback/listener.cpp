#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <utility>

#include "core/runtime.h"
#include "core/sys.h"
#include "loopback/http.h"
#include "loopback/log_budget.h"
#include "loopback/loopback.h"

namespace varnela {

using loopback::WireReply;

struct LoopbackListener::Shared {
    App app;
    std::string secret;  // 32 lower-case hex digits
    std::string host;    // the only Host value served: "127.0.0.1:<port>"
    int listen_fd = -1;
    int epoll_fd = -1;
    int wake_fd = -1;  // an eventfd: replies are ready, or the listener stops
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> preflights{0};

    std::mutex mu;
    IpcHandler handler;
    std::vector<std::pair<std::string, std::string>> keys;  // invoke key, label
    std::deque<std::pair<std::uint64_t, WireReply>> ready;  // replies for the I/O thread to send

    ~Shared() {
        for (int fd : {listen_fd, epoll_fd, wake_fd})
            if (fd >= 0) ::close(fd);
    }

    // Hands a reply to the I/O thread; from any thread.
    void post(std::uint64_t conn, WireReply reply) {
        {
            std::lock_guard lk(mu);
            if (stopping) return;
            ready.emplace_back(conn, std::move(reply));
        }
        wake();
    }
    void wake() const {
        std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// At most this many connections are open at once; beyond it the oldest connection that has
// not shown the secret yet makes room, and when every one has, accepting pauses.
constexpr std::size_t kMaxConnections = 128;
// A connection that has not sent a head with the secret within this time is closed.
constexpr auto kFirstHeadTime = std::chrono::seconds(5);
// Idle time allowed between requests, and while a body arrives or a reply drains.
constexpr auto kIdleTime = std::chrono::seconds(60);
// Pause of accepting after the process ran out of descriptors or memory.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(250);
// Bodies above this size are read into a call on a worker rather than on the I/O thread.
constexpr std::size_t kReadOnWorker = 1u << 20;
// What one connection's turn reads at most before the others have theirs: a large body or
// message arriving at the speed of loopback holds up no other connection while it comes in.
constexpr std::size_t kReadTurn = 4u << 20;

constexpr std::uint64_t kListenTag = 0;
constexpr std::uint64_t kWakeTag = 1;

// Anyone on the machine can send refused requests: a few lines every ten seconds at most.
loopback::LogBudget& refusal_log() {
    static loopback::LogBudget budget(5, std::chrono::seconds(10));
    return budget;
}

void log_ipc(const std::string& why) {
    const auto verdict = refusal_log().admit(loopback::LogBudget::Clock::now());
    if (!verdict.write) return;
    if (verdict.dropped_before > 0)
        std::fprintf(stderr, "[ipc] refused: %llu more not logged\n",
                     static_cast<unsigned long long>(verdict.dropped_before));
    std::fprintf(stderr, "[ipc] refused: %s\n", why.c_str());
    std::fflush(stderr);
}

std::string random_secret() {
    unsigned char raw[16];
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();  // no randomness: the secret would be guessable
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// The single Host field, or none when it is missing or repeated.
const std::string* only_host(const Headers& h) {
    const std::string* host = nullptr;
    for (const auto& [k, v] : h.items) {
        if (!ascii_iequals(k, "Host")) continue;
        if (host) return nullptr;
        host = &v;
    }
    return host;
}

// Whether the target has the shape of an IPC address: "/<segment>/ipc/...".
bool is_ipc_target(std::string_view target) {
    if (target.empty() || target[0] != '/') return false;
    auto slash = target.find('/', 1);
    return slash != std::string_view::npos && target.substr(slash).starts_with("/ipc/");
}

// Whether the target has the shape of a view's socket address: "/<segment>/ipc-socket/...".
bool is_socket_target(std::string_view target) {
    if (target.empty() || target[0] != '/') return false;
    auto slash = target.find('/', 1);
    return slash != std::string_view::npos && target.substr(slash).starts_with("/ipc-socket/");
}

// A message from a page larger than this is refused (the largest IPC body).
constexpr std::uint64_t kMaxSocketMessage = loopback::kMaxIpcBody;
// Bytes read at once from a connection (a request head, or a socket's frames).
constexpr std::size_t kSocketChunk = 1u << 16;
// What a socket may hold queued behind the reply being written: short replies, and replies
// with bytes (the largest reply and room beside it). A page that lets more pile up has stopped
// reading, and its socket is closed (1008).
constexpr std::uint64_t kMaxQueuedShort = 64u << 20;
constexpr std::uint64_t kMaxQueuedBulk = loopback::kMaxIpcBody + (64u << 20);
// A socket whose page has taken none of a reply for this long is closed: it holds what waits
// for it without end (a renderer that hangs, a page that never reads).
constexpr auto kDrainTime = std::chrono::seconds(10);

std::uint64_t wire_size(const WireReply& r) { return r.head.size() + r.body_bytes().size(); }

struct Conn {
    // Socket: a view's WebSocket, after its handshake; its replies queue in `queue`.
    enum class State { Head, Body, Waiting, Writing, Socket };
    std::uint64_t id = 0;
    int fd = -1;
    State state = State::Head;
    bool shown_secret = false;
    bool dead = false;  // to be closed once the current event is handled
    Clock::time_point opened, last_io;
    Clock::time_point last_written;  // when a reply being written last moved
    std::uint32_t events = 0;        // the epoll interest now registered
    // Fired when the connection closes: the calls it carried (a socket's, and the raw calls
    // posted beside it) stop their work, since no one is left to read their answers.
    std::stop_source gone;

    std::string in;  // bytes read but not yet consumed

    // The IPC request whose body is arriving.
    loopback::RequestHead head;
    std::string label;
    bool close_after = false;
    Bytes body;
    std::size_t body_got = 0;

    // A raw call posted beside a socket: its reply goes there.
    std::uint64_t reply_socket = 0;
    std::uint64_t call_id = 0;

    WireReply out;
    std::size_t out_sent = 0;
    bool writing = false;  // `out` holds a reply being written

    // A view's socket: its key and label, its token, the reader of its frames, and the replies
    // waiting behind `out`: the short ones in `queue`, those with bytes in `bulk`, which are
    // written when no short one waits.
    std::string key;
    std::string token;
    loopback::SocketFrames frames{kMaxSocketMessage};
    bool closing = false;  // a close frame is queued: nothing more is read or queued
    std::deque<WireReply> queue;
    std::deque<WireReply> bulk;
    std::uint64_t queued_short = 0, queued_bulk = 0;  // bytes in `queue` and `bulk`
    // The answer to the latest ping that waits: a page answers only the latest (RFC 6455 5.5.3),
    // so pings that are never read hold one pong, not one each.
    std::optional<WireReply> pong;
};

// The I/O thread: one epoll set over the listening socket, the wake-up descriptor and every
// connection. Work that takes time (media, commands) runs elsewhere and posts its reply back.
class Server {
public:
    explicit Server(std::shared_ptr<LoopbackListener::Shared> s) : s_(std::move(s)) {}

    void run() {
        epoll_event events[64];
        while (!s_->stopping) {
            int n = ::epoll_wait(s_->epoll_fd, events, 64, 500);
            if (n < 0 && errno != EINTR) break;
            for (int i = 0; i < n; ++i) {
                const std::uint64_t tag = events[i].data.u64;
                if (tag == kListenTag)
                    accept_some();
                else if (tag == kWakeTag)
                    drain_wake();
                else
                    on_event(tag, events[i].events);
            }
            take_ready();
            expire();
        }
        for (auto& [id, c] : conns_) {
            ::close(c.fd);
            c.gone.request_stop();
        }
        conns_.clear();
        ::close(s_->listen_fd);
        s_->listen_fd = -1;
    }

private:
    void set_interest(Conn& c, std::uint32_t events) {
        if (c.events == events) return;
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = c.id;
        ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
        c.events = events;
    }

    void set_accepting(bool on) {
        if (accepting_ == on) return;
        epoll_event ev{};
        ev.events = on ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
        ev.data.u64 = kListenTag;
        ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_MOD, s_->listen_fd, &ev);
        accepting_ = on;
    }

    void close_conn(std::uint64_t id) {
        auto it = conns_.find(id);
        if (it == conns_.end()) return;
        ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_DEL, it->second.fd, nullptr);
        ::close(it->second.fd);
        if (!it->second.token.empty()) sockets_.erase(id);
        std::stop_source gone = std::move(it->second.gone);
        conns_.erase(it);
        gone.request_stop();
        if (!accepting_ && Clock::now() >= backoff_until_) set_accepting(true);
    }

    // Closes the oldest connection that has not shown the secret; false when there is none.
    bool evict_one() {
        Conn* oldest = nullptr;
        for (auto& [id, c] : conns_)
            if (!c.shown_secret && (!oldest || c.opened < oldest->opened)) oldest = &c;
        if (!oldest) return false;
        close_conn(oldest->id);
        return true;
    }

    void accept_some() {
        for (int i = 0; i < 64; ++i) {
            if (conns_.size() >= kMaxConnections && !evict_one()) {
                set_accepting(false);
                return;
            }
            int fd = ::accept4(s_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                // Out of descriptors or memory: give up one stranger's connection and pause
                // rather than spin on a queue that cannot be taken.
                backoff_until_ = Clock::now() + kAcceptBackoff;
                evict_one();
                set_accepting(false);
                return;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Conn c;
            c.id = next_id_++;
            c.fd = fd;
            c.opened = c.last_io = Clock::now();
            c.events = EPOLLIN;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = c.id;
            if (::epoll_ctl(s_->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                ::close(fd);
                continue;
            }
            conns_.emplace(c.id, std::move(c));
        }
    }

    void drain_wake() {
        std::uint64_t n;
        (void)!::read(s_->wake_fd, &n, sizeof n);
    }

    void take_ready() {
        std::deque<std::pair<std::uint64_t, WireReply>> ready;
        {
            std::lock_guard lk(s_->mu);
            ready.swap(s_->ready);
        }
        for (auto& [id, reply] : ready) {
            auto it = conns_.find(id);
            if (it == conns_.end()) continue;
            if (it->second.state == Conn::State::Socket) {
                socket_send(it->second, std::move(reply));
            } else if (it->second.state == Conn::State::Writing && it->second.out.more) {
                // The next piece of the reply being written waits its turn.
                it->second.queue.push_back(std::move(reply));
                continue;
            } else {
                if (it->second.state != Conn::State::Waiting) continue;
                send(it->second, std::move(reply));
                drive(it->second);
            }
            if (it->second.dead) close_conn(id);
        }
    }

    void expire() {
        const auto now = Clock::now();
        if (!accepting_ && now >= backoff_until_ && conns_.size() < kMaxConnections) set_accepting(true);
        std::vector<std::uint64_t> late;
        for (auto& [id, c] : conns_) {
            if (!c.shown_secret && now - c.opened > kFirstHeadTime)
                late.push_back(id);
            else if (c.state != Conn::State::Waiting && c.state != Conn::State::Socket && now - c.last_io > kIdleTime)
                late.push_back(id);
            else if (c.state == Conn::State::Socket && c.writing && now - c.last_written > kDrainTime) {
                log_ipc("socket not read: closed");
                late.push_back(id);
            }
        }
        for (auto id : late) close_conn(id);
    }

    void on_event(std::uint64_t id, std::uint32_t events) {
        auto it = conns_.find(id);
        if (it == conns_.end()) return;
        Conn& c = it->second;
        if (c.state == Conn::State::Socket) {
            if (events & EPOLLOUT) socket_flush(c);
            if (!c.dead && (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) read_more(c);
        } else if (c.state == Conn::State::Writing && (events & EPOLLOUT)) {
            flush(c);
            drive(c);
        } else if (events & (EPOLLERR | EPOLLHUP)) {
            c.dead = true;
        } else if (events & EPOLLIN) {
            read_more(c);
        }
        if (c.dead) close_conn(id);
    }

    // Reads what the peer sent and acts on it, until the peer has nothing more, the connection
    // waits for a reply, or its turn is over (the rest is read when epoll reports it again).
    void read_more(Conn& c) {
        for (std::size_t turn = 0; !c.dead && turn < kReadTurn;) {
            ssize_t n;
            if (c.state == Conn::State::Body) {
                n = ::recv(c.fd, c.body.data() + c.body_got, c.body.size() - c.body_got, 0);
            } else if (c.state == Conn::State::Head || c.state == Conn::State::Socket) {
                char chunk[kSocketChunk];
                n = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (n > 0) c.in.append(chunk, static_cast<std::size_t>(n));
            } else {
                return;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                c.dead = true;
                return;
            }
            c.last_io = Clock::now();
            turn += static_cast<std::size_t>(n);
            if (c.state == Conn::State::Body) c.body_got += static_cast<std::size_t>(n);
            if (c.state == Conn::State::Socket)
                take_frames(c);
            else
                drive(c);
        }
    }

    // Handles the bytes already read, request after request, until the connection needs more
    // from the peer or waits for a reply.
    void drive(Conn& c) {
        while (!c.dead) {
            if (c.state == Conn::State::Body) {
                if (c.body_got != c.body.size()) return;
                finish_ipc(c);
                continue;
            }
            if (c.state != Conn::State::Head) return;
            auto end = c.in.find("\r\n\r\n");
            if ((end == std::string::npos ? c.in.size() : end) > loopback::kMaxHead) {
                send(c, loopback::media_reply(plain(431, "request head too large"), false, true));
                return;
            }
            if (end == std::string::npos) return;
            auto head = loopback::parse_request_head(std::string_view(c.in).substr(0, end + 2));
            c.in.erase(0, end + 4);
            if (!head) {
                send(c, loopback::media_reply(plain(400, "bad request"), false, true));
                return;
            }
            const std::string* conn = head->headers.find("Connection");
            c.close_after = head->version == "HTTP/1.0" || (conn && ascii_iequals(*conn, "close"));
            if (is_socket_target(head->target))
                on_socket_head(c, std::move(*head));
            else if (is_ipc_target(head->target))
                on_ipc_head(c, std::move(*head));
            else
                on_media_head(c, std::move(*head));
        }
    }

    static MediaResponse plain(int status, std::string_view text) {
        MediaResponse r;
        r.status = status;
        r.headers = {{"Access-Control-Allow-Origin", std::string(loopback::kAppOrigin)}};
        if (status == 405) r.headers.emplace_back("Allow", "GET, HEAD");
        r.body.assign(text.begin(), text.end());
        return r;
    }

    bool has_secret(std::string_view target) const {
        const std::string prefix = "/" + s_->secret + "/";
        return target.size() >= prefix.size() && loopback::equal_constant_time(target.substr(0, prefix.size()), prefix);
    }

    void on_media_head(Conn& c, loopback::RequestHead h) {
        const std::string* host = only_host(h.headers);
        if (!host || *host != s_->host) return send(c, loopback::media_reply(plain(400, "bad request"), false, true));
        if (h.headers.find("Transfer-Encoding") ||
            (h.headers.find("Content-Length") && *h.headers.find("Content-Length") != "0"))
            return send(c, loopback::media_reply(plain(400, "bad request"), false, true));
        if (h.method != "GET" && h.method != "HEAD")
            return send(c, loopback::media_reply(plain(405, "method not allowed"), false, c.close_after));
        if (!has_secret(h.target)) return send(c, loopback::media_reply(plain(404, "not found"), false, c.close_after));
        c.shown_secret = true;

        MediaRequest req;
        req.method = h.method;
        req.uri = "varnela-media://localhost/" + h.target.substr(1 + s_->secret.size() + 1);
        req.headers = std::move(h.headers);
        wait_for_reply(c);
        const bool head_only = req.method == "HEAD";
        // The reply's blocks go out as they arrive; a HEAD takes the head alone.
        MediaReplySink sink;
        sink.head = [s = s_, id = c.id, head_only, close = c.close_after](MediaResponse r, bool body_follows) {
            s->post(id, body_follows ? loopback::media_head_reply(std::move(r), head_only, close)
                                     : loopback::media_reply(std::move(r), head_only, close));
        };
        sink.piece = [s = s_, id = c.id, head_only, close = c.close_after](Bytes piece, bool last) {
            if (!head_only) s->post(id, loopback::media_piece(std::move(piece), last, close));
        };
        sink.cut = [s = s_, id = c.id, head_only] {
            if (!head_only) s->post(id, loopback::media_cut());
        };
        media_protocol_stream(s_->app, std::move(req), std::move(sink));
    }

    // The label of the registered key equal to `key`; none when no key matches.
    std::optional<std::string> label_of(const std::string& key) const {
        std::lock_guard lk(s_->mu);
        std::optional<std::string> label;
        for (const auto& [k, l] : s_->keys)
            if (loopback::equal_constant_time(k, key) && !label) label = l;
        return label;
    }

    void refuse(Conn& c, const std::string& why) {
        log_ipc(why);
        send(c, loopback::refusal(403));
    }

    void on_ipc_head(Conn& c, loopback::RequestHead h) {
        const std::string* host = only_host(h.headers);
        if (!host || *host != s_->host) return refuse(c, "wrong Host");
        if (!has_secret(h.target)) return refuse(c, "wrong secret");
        c.shown_secret = true;
        const std::string* origin = h.headers.find("Origin");
        const bool app_origin = origin && *origin == loopback::kAppOrigin;
        if (h.method == "OPTIONS") {
            if (!app_origin) return refuse(c, "preflight from another origin");
            s_->preflights += 1;
            return send(c, loopback::ipc_preflight(h.headers, c.close_after));
        }
        if (h.method != "POST") return refuse(c, "method is not POST");
        if (!app_origin) return refuse(c, "origin is not the application origin");
        const std::string* key = h.headers.find(loopback::kInvokeKeyHeader);
        auto label = key ? label_of(*key) : std::nullopt;
        if (!label) return refuse(c, "invocation key missing or unknown");
        // A call posted beside the view's socket is answered there: its connection is free as
        // soon as the body has arrived.
        c.reply_socket = 0;
        if (const std::string* token = h.headers.find(loopback::kSocketHeader)) {
            auto socket = socket_of(*token, *label);
            if (!socket) return refuse(c, "socket unknown");
            const std::string* id = h.headers.find(loopback::kCallIdHeader);
            auto call_id = id ? loopback::socket_call_id(*id + " ") : std::nullopt;
            if (!call_id) return send(c, loopback::ipc_rejection("bad Varnela-Call-Id", true));
            c.reply_socket = *socket;
            c.call_id = *call_id;
        }

        if (h.headers.find("Transfer-Encoding"))
            return send(c, loopback::ipc_rejection("chunked bodies are not read", true));
        auto length = loopback::content_length(h.headers);
        if (!length) return send(c, loopback::ipc_rejection("bad Content-Length", true));
        if (*length > loopback::kMaxIpcBody) return send(c, loopback::ipc_rejection("body too large", true));

        c.label = std::move(*label);
        c.head = std::move(h);
        c.body.assign(static_cast<std::size_t>(*length), 0);
        c.body_got = std::min(c.in.size(), c.body.size());
        std::copy_n(c.in.begin(), c.body_got, c.body.begin());
        c.in.erase(0, c.body_got);
        c.state = Conn::State::Body;
    }

    // The call's body is complete: it is read and handed to the handler, here or, when it is
    // large enough that reading it would hold up the other connections, on a worker. A call
    // posted beside a socket has its connection back at once and its reply goes to the socket.
    void finish_ipc(Conn& c) {
        const std::size_t path_at = c.head.target.find("/ipc/") + 5;
        std::function<void(Reply)> answer;
        std::function<void(Bytes)> piece;
        std::stop_token page_gone = c.gone.get_token();
        if (c.reply_socket) {
            auto socket = conns_.find(c.reply_socket);
            page_gone = socket != conns_.end() ? socket->second.gone.get_token() : gone_already();
            answer = [s = s_, conn = c.reply_socket, call_id = c.call_id](Reply r) {
                s->post(conn, loopback::socket_reply(call_id, std::move(r)));
            };
            piece = socket_pieces(s_, c.reply_socket, c.call_id);
        } else
            answer = [s = s_, id = c.id, close = c.close_after](Reply r) {
                s->post(id, loopback::ipc_reply(std::move(r), close));
            };
        auto job = [s = s_, label = std::move(c.label), command = c.head.target.substr(path_at),
                    headers = std::move(c.head.headers), body = std::move(c.body), answer, piece,
                    page_gone = std::move(page_gone)]() mutable {
            auto call = loopback::read_ipc_call(command, headers, std::move(body));
            if (!call) return answer(Reply::error(call.error()));
            hand_over(s, std::move(label), std::move(*call), std::move(answer), std::move(piece), std::move(page_gone));
        };
        const bool large = c.body_got > kReadOnWorker;
        c.head = {};
        c.body = Bytes();
        c.body_got = 0;
        if (c.reply_socket)
            send(c, loopback::ipc_accepted(c.close_after));
        else
            wait_for_reply(c);
        if (large && s_->app.runtime)
            s_->app.runtime->spawn(std::move(job));
        else
            job();
    }

    // Sends the pieces of call `call_id`'s byte reply over socket `conn`.
    static std::function<void(Bytes)> socket_pieces(const std::shared_ptr<LoopbackListener::Shared>& s,
                                                    std::uint64_t conn, std::uint64_t call_id) {
        return [s, conn, call_id](Bytes bytes) { s->post(conn, loopback::socket_piece(call_id, std::move(bytes))); };
    }

    // A token that has fired: the page of a call is gone before the call was handed over.
    static std::stop_token gone_already() {
        std::stop_source gone;
        gone.request_stop();
        return gone.get_token();
    }

    // Gives an accepted call to the shell's handler; `answer` sends its reply, `piece` (where the
    // reply can go in pieces) the pieces before it, and `page_gone` fires when its page has gone.
    static void hand_over(const std::shared_ptr<LoopbackListener::Shared>& s, std::string label, IpcCall call,
                          std::function<void(Reply)> answer, std::function<void(Bytes)> piece,
                          std::stop_token page_gone) {
        LoopbackIpcCall accepted;
        accepted.label = std::move(label);
        accepted.call = std::move(call);
        accepted.responder = std::make_shared<Responder>(std::move(answer), std::move(piece), std::move(page_gone));
        IpcHandler handler;
        {
            std::lock_guard lk(s->mu);
            handler = s->handler;
        }
        if (!handler) return accepted.responder->respond(Reply::error("IPC is not ready"));
        handler(std::move(accepted));
    }

    void wait_for_reply(Conn& c) {
        c.state = Conn::State::Waiting;
        set_interest(c, 0);
    }

    void send(Conn& c, WireReply reply) {
        c.out = std::move(reply);
        c.out_sent = 0;
        c.state = Conn::State::Writing;
        c.last_io = Clock::now();
        flush(c);
    }

    enum class Wrote { All, Blocked, Failed };

    // Writes what it can of `c.out`.
    Wrote write_out(Conn& c) {
        const std::string_view body = c.out.body_bytes();
        const std::size_t total = c.out.head.size() + body.size();
        while (c.out_sent < total) {
            iovec iov[2];
            int count = 0;
            if (c.out_sent < c.out.head.size()) {
                iov[count++] = {c.out.head.data() + c.out_sent, c.out.head.size() - c.out_sent};
                if (!body.empty()) iov[count++] = {const_cast<char*>(body.data()), body.size()};
            } else {
                const std::size_t at = c.out_sent - c.out.head.size();
                iov[count++] = {const_cast<char*>(body.data()) + at, body.size() - at};
            }
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = static_cast<std::size_t>(count);
            ssize_t n = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Wrote::Blocked;
            if (n <= 0) return Wrote::Failed;
            c.out_sent += static_cast<std::size_t>(n);
            c.last_io = c.last_written = Clock::now();
        }
        return Wrote::All;
    }

    // Writes what it can of `c.out`; true once it is all out and the connection goes on (after a
    // reply that ends the connection it is marked dead). A full socket waits with `blocked`.
    bool write_reply(Conn& c, std::uint32_t blocked) {
        switch (write_out(c)) {
            case Wrote::Blocked: set_interest(c, blocked); return false;
            case Wrote::Failed: c.dead = true; return false;
            case Wrote::All: break;
        }
        if (c.out.close) {
            c.dead = true;
            return false;
        }
        c.out = {};
        c.out_sent = 0;
        return true;
    }

    // Writes what it can of the reply; once it is out, the connection reads the next request
    // (or is marked for closing). A reply whose body goes on is written piece by piece as the
    // pieces come, waiting between them.
    void flush(Conn& c) {
        for (;;) {
            const bool more = c.out.more;
            if (!write_reply(c, EPOLLOUT)) return;
            if (!more) break;
            if (c.queue.empty()) return wait_for_reply(c);
            c.out = std::move(c.queue.front());
            c.queue.pop_front();
        }
        c.state = Conn::State::Head;
        set_interest(c, EPOLLIN);
    }

    // ---- the views' sockets ----

    void on_socket_head(Conn& c, loopback::RequestHead h) {
        const std::string* host = only_host(h.headers);
        if (!host || *host != s_->host) return refuse(c, "wrong Host");
        if (!has_secret(h.target)) return refuse(c, "wrong secret");
        c.shown_secret = true;
        const std::string* origin = h.headers.find("Origin");
        if (!origin || *origin != loopback::kAppOrigin) return refuse(c, "socket from another origin");
        if (!loopback::is_websocket_handshake(h)) return refuse(c, "not a WebSocket handshake");
        const std::string key = h.target.substr(h.target.find("/ipc-socket/") + 12);
        auto label = label_of(key);
        if (!label) return refuse(c, "invocation key missing or unknown");

        c.state = Conn::State::Socket;
        c.key = key;
        c.label = std::move(*label);
        c.token = random_secret();
        sockets_.emplace(c.id, c.token);
        set_interest(c, EPOLLIN);
        socket_send(c, loopback::websocket_upgrade(*h.headers.find("Sec-WebSocket-Key")));
        socket_send(c, loopback::socket_hello(c.token));
        if (!c.dead && !c.in.empty()) take_frames(c);
    }

    // Queues a reply on a socket and writes what it can; a socket that is closing takes none.
    void socket_send(Conn& c, WireReply reply) {
        if (c.dead || c.closing) return;
        queue_on_socket(c, std::move(reply));
        if (c.queued_short > kMaxQueuedShort || c.queued_bulk > kMaxQueuedBulk)
            socket_fail(c, 1008, "socket not read: too much queued");
    }

    void queue_on_socket(Conn& c, WireReply reply) {
        if (c.writing) {
            (reply.bulk ? c.queued_bulk : c.queued_short) += wire_size(reply);
            (reply.bulk ? c.bulk : c.queue).push_back(std::move(reply));
            return;
        }
        c.out = std::move(reply);
        c.out_sent = 0;
        c.writing = true;
        c.last_written = Clock::now();
        socket_flush(c);
    }

    // Writes what it can: a waiting pong first, then the short replies, then those with bytes.
    void socket_flush(Conn& c) {
        while (c.writing) {
            if (!write_reply(c, EPOLLIN | EPOLLOUT)) return;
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
        set_interest(c, EPOLLIN);
    }

    // Ends the socket with a close frame after the reply being written. What was queued is
    // dropped, and the socket's calls stop their work: their answers have nowhere to go.
    void socket_fail(Conn& c, std::uint16_t code, const std::string& why) {
        log_ipc(why);
        socket_close(c, code);
    }

    void socket_close(Conn& c, std::uint16_t code) {
        c.closing = true;
        c.in.clear();
        c.queue.clear();
        c.bulk.clear();
        c.queued_short = c.queued_bulk = 0;
        c.pong.reset();
        c.gone.request_stop();
        queue_on_socket(c, loopback::socket_close(code));
    }

    // Takes the frames in what was read: whole messages go to their calls.
    void take_frames(Conn& c) {
        const std::string in = std::exchange(c.in, std::string());
        if (c.closing) return;
        c.frames.take(in, [&](loopback::SocketFrames::Event e) {
            if (auto* message = std::get_if<std::string>(&e))
                on_socket_message(c, std::move(*message));
            else if (auto* control = std::get_if<loopback::SocketFrames::Control>(&e))
                on_control_frame(c, control->opcode, control->payload);
            else
                socket_fail(c, std::get<loopback::SocketFrames::Failure>(e).code,
                            std::get<loopback::SocketFrames::Failure>(e).why);
            return !c.dead && !c.closing;
        });
    }

    void on_control_frame(Conn& c, std::uint8_t opcode, const std::string& payload) {
        if (opcode == loopback::kWsPing) {
            if (c.writing && !c.closing) return (void)(c.pong = loopback::socket_pong(payload));
            return socket_send(c, loopback::socket_pong(payload));
        }
        if (opcode == loopback::kWsClose && !c.closing) socket_close(c, 1000);
    }

    // A whole message: one call, read here or, when it is large, on a worker.
    void on_socket_message(Conn& c, std::string message) {
        // The key is checked again for every call, as for a posted one.
        auto label = label_of(c.key);
        if (!label) return socket_fail(c, 1008, "invocation key forgotten");
        auto id = loopback::socket_call_id(message);
        if (!id) return socket_fail(c, 1002, "socket message without a call id");
        const bool large = message.size() > kReadOnWorker;
        auto job = [s = s_, conn = c.id, call_id = *id, label = std::move(*label), message = std::move(message),
                    page_gone = c.gone.get_token()]() mutable {
            auto answer = [s, conn, call_id](Reply r) { s->post(conn, loopback::socket_reply(call_id, std::move(r))); };
            auto call = loopback::read_socket_call(message);
            if (!call) return answer(Reply::error(call.error()));
            hand_over(s, std::move(label), std::move(*call), std::move(answer), socket_pieces(s, conn, call_id),
                      std::move(page_gone));
        };
        if (large && s_->app.runtime)
            s_->app.runtime->spawn(std::move(job));
        else
            job();
    }

    // The socket of this token and label; none when there is no such socket.
    std::optional<std::uint64_t> socket_of(const std::string& token, const std::string& label) const {
        std::optional<std::uint64_t> found;
        for (const auto& [id, t] : sockets_)
            if (loopback::equal_constant_time(t, token) && !found) found = id;
        if (!found) return std::nullopt;
        auto it = conns_.find(*found);
        if (it == conns_.end() || it->second.dead || it->second.label != label) return std::nullopt;
        return found;
    }

    std::shared_ptr<LoopbackListener::Shared> s_;
    std::unordered_map<std::uint64_t, Conn> conns_;
    std::unordered_map<std::uint64_t, std::string> sockets_;  // connection id -> socket token
    std::uint64_t next_id_ = 2;
    bool accepting_ = true;
    Clock::time_point backoff_until_{};
};

}  // namespace

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::start(const App& app) {
    auto s = std::make_shared<Shared>();
    s->app = app;
    s->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s->listen_fd < 0) return fail(errno_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s->listen_fd, 128) != 0)
        return fail(errno_text(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(errno_text(errno));
    s->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (s->epoll_fd < 0) return fail(errno_text(errno));
    s->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->wake_fd < 0) return fail(errno_text(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenTag;
    if (::epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, s->listen_fd, &ev) != 0) return fail(errno_text(errno));
    ev.data.u64 = kWakeTag;
    if (::epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, s->wake_fd, &ev) != 0) return fail(errno_text(errno));
    s->secret = random_secret();
    s->host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    std::unique_ptr<LoopbackListener> l(new LoopbackListener());
    l->shared_ = s;
    l->io_ = std::thread([s] { Server(s).run(); });
    return l;
}

LoopbackListener::~LoopbackListener() {
    {
        std::lock_guard lk(shared_->mu);
        shared_->stopping = true;
        shared_->ready.clear();
    }
    shared_->wake();
    if (io_.joinable()) io_.join();
}

std::string LoopbackListener::media_base_url() const { return "http://" + shared_->host + "/" + shared_->secret + "/"; }

std::string LoopbackListener::ipc_base_url() const { return media_base_url() + "ipc/"; }

std::string LoopbackListener::socket_base_url() const {
    return "ws://" + shared_->host + "/" + shared_->secret + "/ipc-socket/";
}

std::uint16_t LoopbackListener::port() const {
    return static_cast<std::uint16_t>(std::stoi(shared_->host.substr(shared_->host.find(':') + 1)));
}

std::uint64_t LoopbackListener::preflights_answered() const { return shared_->preflights.load(); }

void LoopbackListener::set_ipc_handler(IpcHandler handler) {
    std::lock_guard lk(shared_->mu);
    shared_->handler = std::move(handler);
}

void LoopbackListener::register_invoke_key(const std::string& key, const std::string& label) {
    std::lock_guard lk(shared_->mu);
    for (auto& [k, l] : shared_->keys)
        if (k == key) {
            l = label;
            return;
        }
    shared_->keys.emplace_back(key, label);
}

void LoopbackListener::forget_invoke_key(const std::string& key) {
    std::lock_guard lk(shared_->mu);
    std::erase_if(shared_->keys, [&](const auto& entry) { return entry.first == key; });
}

}  // namespace varnela
