#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>

#include "core/sys.h"
#include "loopback/connections.h"
#include "loopback/loopback.h"
#include "loopback/media_route.h"
#include "loopback/posted_calls.h"
#include "loopback/routes.h"
#include "loopback/shared.h"
#include "loopback/streamed_reply.h"
#include "loopback/view_sockets.h"

namespace varnela {

namespace {

using loopback::Conn;
using loopback::WireReply;

// The I/O thread: one epoll set over the listening socket, the wake-up descriptor and every
// connection. It reads what each connection sends and routes each request head to the media
// route, the posted calls or the views' sockets; work that takes time (media, commands) runs
// elsewhere and posts its reply back, which it hands to the connection it is for.
class Server {
public:
    explicit Server(std::shared_ptr<LoopbackListener::Shared> s)
        : s_(std::move(s)), conns_(s_), sockets_(s_, conns_), posts_(s_, conns_, sockets_) {
        conns_.on_close([this](const Conn& c) {
            sockets_.forget(c);
            posts_.forget(c.id);
        });
    }

    // Serves until the listener stops, then closes every connection and the listening socket.
    void run() {
        epoll_event events[64];
        while (!s_->stopping) {
            int n = ::epoll_wait(s_->epoll_fd, events, 64, 500);
            if (n < 0 && errno != EINTR) break;
            for (int i = 0; i < n; ++i) {
                const std::uint64_t tag = events[i].data.u64;
                if (tag == loopback::kListenTag || tag == loopback::kRawListenTag)
                    conns_.accept_some(tag == loopback::kRawListenTag);
                else if (tag == loopback::kWakeTag)
                    drain_wake();
                else
                    on_event(tag, events[i].events);
            }
            take_ready();
            conns_.expire();
        }
        conns_.close_all();
        ::close(s_->listen_fd);
        s_->listen_fd = -1;
        ::close(s_->raw_fd);
        s_->raw_fd = -1;
    }

private:
    void drain_wake() {
        std::uint64_t n;
        (void)!::read(s_->wake_fd, &n, sizeof n);
    }

    // Hands each reply posted since the last turn to its connection: a socket queues it, a
    // reply going out in pieces takes its next piece, a connection waiting for its reply writes it.
    void take_ready() {
        std::deque<std::pair<std::uint64_t, WireReply>> ready;
        {
            std::lock_guard lk(s_->mu);
            ready.swap(s_->ready);
        }
        for (auto& [id, reply] : ready) {
            Conn* c = conns_.find(id);
            if (!c) continue;
            if (c->state == Conn::State::Socket) {
                sockets_.send(*c, std::move(reply));
            } else if (c->state == Conn::State::Writing && c->out.more) {
                // The next piece of the reply being written waits its turn; a reader that lets
                // too much of it pile up has its connection cut.
                c->queue.push_back(std::move(reply));
                std::uint64_t queued = 0;
                for (const auto& waiting : c->queue) queued += waiting.head.size() + waiting.body_bytes().size();
                if (queued > loopback::kMaxStreamQueued) {
                    loopback::log_ipc("reply not read: cut");
                    conns_.close(id);
                }
                continue;
            } else {
                if (c->state != Conn::State::Waiting) continue;
                conns_.send(*c, std::move(reply));
                drive(*c);
            }
            if (c->dead) conns_.close(id);
        }
    }

    void on_event(std::uint64_t id, std::uint32_t events) {
        Conn* found = conns_.find(id);
        if (!found) return;
        Conn& c = *found;
        if (c.state == Conn::State::Socket) {
            if (events & EPOLLOUT) sockets_.flush(c);
            if (!c.dead && (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) read_more(c);
        } else if (c.state == Conn::State::Writing && (events & EPOLLOUT)) {
            conns_.flush(c);
            drive(c);
        } else if (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
            c.dead = true;
        } else if (events & EPOLLIN) {
            read_more(c);
        }
        if (c.dead) conns_.close(id);
    }

    // Reads what the peer sent and acts on it, until the peer has nothing more, the connection
    // waits for a reply, or its turn is over (the rest is read when epoll reports it again).
    void read_more(Conn& c) {
        for (std::size_t turn = 0; !c.dead && turn < loopback::kReadTurn;) {
            ssize_t n;
            if (c.state == Conn::State::Body) {
                n = ::recv(c.fd, c.body.data() + c.body_got, c.body.size() - c.body_got, 0);
            } else if (c.state == Conn::State::Head || c.state == Conn::State::Socket) {
                char chunk[loopback::kSocketChunk];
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
            c.last_io = loopback::Clock::now();
            turn += static_cast<std::size_t>(n);
            if (c.state == Conn::State::Body) c.body_got += static_cast<std::size_t>(n);
            if (c.state == Conn::State::Socket)
                sockets_.take_frames(c);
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
                posts_.finish(c);
                continue;
            }
            if (c.state != Conn::State::Head) return;
            auto end = c.in.find("\r\n\r\n");
            if ((end == std::string::npos ? c.in.size() : end) > loopback::kMaxHead) {
                conns_.send(c, loopback::media_reply(loopback::plain(431, "request head too large"), false, true));
                return;
            }
            if (end == std::string::npos) return;
            auto head = loopback::parse_request_head(std::string_view(c.in).substr(0, end + 2));
            c.in.erase(0, end + 4);
            if (!head) {
                conns_.send(c, loopback::media_reply(loopback::plain(400, "bad request"), false, true));
                return;
            }
            const std::string* conn = head->headers.find("Connection");
            c.close_after = head->version == "HTTP/1.0" || (conn && ascii_iequals(*conn, "close"));
            if (c.raw_port && !loopback::is_ipc_target(head->target))
                loopback::refuse(conns_, c, "only raw bodies are posted to this port");
            else if (loopback::is_socket_target(head->target))
                sockets_.open(c, std::move(*head));
            else if (loopback::is_ipc_target(head->target))
                posts_.begin(c, std::move(*head));
            else
                loopback::serve_media(s_, conns_, c, std::move(*head));
        }
    }

    std::shared_ptr<LoopbackListener::Shared> s_;
    loopback::Connections conns_;
    loopback::ViewSockets sockets_;
    loopback::PostedCalls posts_;
};

}  // namespace

namespace {

// A listening socket on 127.0.0.1 at a random port, and its "127.0.0.1:<port>"; fails with the
// system's error text.
Result<std::string> listen_on_loopback(int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(errno_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0)
        return fail(errno_text(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(errno_text(errno));
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::start(const App& app) {
    auto s = std::make_shared<Shared>();
    s->app = app;
    auto host = listen_on_loopback(s->listen_fd);
    if (!host.ok()) return fail(host.error());
    auto raw_host = listen_on_loopback(s->raw_fd);
    if (!raw_host.ok()) return fail(raw_host.error());
    s->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (s->epoll_fd < 0) return fail(errno_text(errno));
    s->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->wake_fd < 0) return fail(errno_text(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = loopback::kListenTag;
    if (::epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, s->listen_fd, &ev) != 0) return fail(errno_text(errno));
    ev.data.u64 = loopback::kRawListenTag;
    if (::epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, s->raw_fd, &ev) != 0) return fail(errno_text(errno));
    ev.data.u64 = loopback::kWakeTag;
    if (::epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, s->wake_fd, &ev) != 0) return fail(errno_text(errno));
    s->secret = loopback::random_secret();
    s->host = std::move(*host);
    s->raw_host = std::move(*raw_host);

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

std::string LoopbackListener::ipc_base_url() const {
    return "http://" + shared_->raw_host + "/" + shared_->secret + "/ipc/";
}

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
