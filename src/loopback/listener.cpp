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
#include <unordered_map>

#include "core/runtime.h"
#include "loopback/http.h"
#include "loopback/log_budget.h"
#include "loopback/loopback.h"
#include "store/sys.h"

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

struct Conn {
    enum class State { Head, Body, Waiting, Writing };
    std::uint64_t id = 0;
    int fd = -1;
    State state = State::Head;
    bool shown_secret = false;
    bool dead = false;  // to be closed once the current event is handled
    Clock::time_point opened, last_io;
    std::uint32_t events = 0;  // the epoll interest now registered

    std::string in;  // bytes read but not yet consumed

    // The IPC request whose body is arriving.
    loopback::RequestHead head;
    std::string label;
    bool close_after = false;
    Bytes body;
    std::size_t body_got = 0;

    WireReply out;
    std::size_t out_sent = 0;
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
        for (auto& [id, c] : conns_) ::close(c.fd);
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
        conns_.erase(it);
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
            if (it == conns_.end() || it->second.state != Conn::State::Waiting) continue;
            send(it->second, std::move(reply));
            drive(it->second);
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
            else if (c.state != Conn::State::Waiting && now - c.last_io > kIdleTime)
                late.push_back(id);
        }
        for (auto id : late) close_conn(id);
    }

    void on_event(std::uint64_t id, std::uint32_t events) {
        auto it = conns_.find(id);
        if (it == conns_.end()) return;
        Conn& c = it->second;
        if (c.state == Conn::State::Writing && (events & EPOLLOUT)) {
            flush(c);
            drive(c);
        } else if (events & (EPOLLERR | EPOLLHUP)) {
            c.dead = true;
        } else if (events & EPOLLIN) {
            read_more(c);
        }
        if (c.dead) close_conn(id);
    }

    // Reads what the peer sent and acts on it, until the peer has nothing more or the
    // connection waits for a reply.
    void read_more(Conn& c) {
        while (!c.dead) {
            ssize_t n;
            if (c.state == Conn::State::Body) {
                n = ::recv(c.fd, c.body.data() + c.body_got, c.body.size() - c.body_got, 0);
            } else if (c.state == Conn::State::Head) {
                char chunk[16384];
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
            if (c.state == Conn::State::Body) c.body_got += static_cast<std::size_t>(n);
            drive(c);
        }
    }

    // Handles the bytes already read, request after request, until the connection needs more
    // from the peer or waits for a reply.
    void drive(Conn& c) {
        while (!c.dead) {
            if (c.state == Conn::State::Body) {
                if (c.body_got == c.body.size()) finish_ipc(c);
                return;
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
            if (is_ipc_target(head->target))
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
        media_protocol_handler(s_->app, std::move(req),
                               [s = s_, id = c.id, head_only, close = c.close_after](MediaResponse r) {
                                   s->post(id, loopback::media_reply(std::move(r), head_only, close));
                               });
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
            return send(c, loopback::ipc_preflight(h.headers, c.close_after));
        }
        if (h.method != "POST") return refuse(c, "method is not POST");
        if (!app_origin) return refuse(c, "origin is not the application origin");
        const std::string* key = h.headers.find(loopback::kInvokeKeyHeader);
        auto label = key ? label_of(*key) : std::nullopt;
        if (!label) return refuse(c, "invocation key missing or unknown");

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
    // large enough that reading it would hold up the other connections, on a worker.
    void finish_ipc(Conn& c) {
        const std::size_t path_at = c.head.target.find("/ipc/") + 5;
        auto job = [s = s_, id = c.id, close = c.close_after, label = std::move(c.label),
                    command = c.head.target.substr(path_at), headers = std::move(c.head.headers),
                    body = std::move(c.body)]() mutable {
            hand_over(s, id, close, std::move(label), command, headers, std::move(body));
        };
        const bool large = c.body_got > kReadOnWorker;
        c.head = {};
        c.body = Bytes();
        c.body_got = 0;
        wait_for_reply(c);
        if (large && s_->app.runtime)
            s_->app.runtime->spawn(std::move(job));
        else
            job();
    }

    static void hand_over(const std::shared_ptr<LoopbackListener::Shared>& s, std::uint64_t id, bool close,
                          std::string label, const std::string& command, const Headers& headers, Bytes body) {
        auto call = loopback::read_ipc_call(command, headers, std::move(body));
        if (!call) return s->post(id, loopback::ipc_rejection(call.error(), close));
        LoopbackIpcCall accepted;
        accepted.label = std::move(label);
        accepted.call = std::move(*call);
        accepted.responder = std::make_shared<Responder>(
            [s, id, close](Reply reply) { s->post(id, loopback::ipc_reply(std::move(reply), close)); });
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

    // Writes what it can of the reply; once it is out, the connection reads the next request
    // (or is marked for closing).
    void flush(Conn& c) {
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
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                set_interest(c, EPOLLOUT);
                return;
            }
            if (n <= 0) {
                c.dead = true;
                return;
            }
            c.out_sent += static_cast<std::size_t>(n);
            c.last_io = Clock::now();
        }
        if (c.out.close) {
            c.dead = true;
            return;
        }
        c.out = {};
        c.out_sent = 0;
        c.state = Conn::State::Head;
        set_interest(c, EPOLLIN);
    }

    std::shared_ptr<LoopbackListener::Shared> s_;
    std::unordered_map<std::uint64_t, Conn> conns_;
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

std::uint16_t LoopbackListener::port() const {
    return static_cast<std::uint16_t>(std::stoi(shared_->host.substr(shared_->host.find(':') + 1)));
}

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
