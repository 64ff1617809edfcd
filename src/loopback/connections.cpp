#include "loopback/connections.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace varnela::loopback {
namespace {

// At most this many connections are open at once; beyond it the oldest connection that has
// not shown the secret yet makes room, and when every one has, accepting pauses.
constexpr std::size_t kMaxConnections = 128;
// A connection that has not sent a head with the secret within this time is closed.
constexpr auto kFirstHeadTime = std::chrono::seconds(5);
// Idle time allowed between requests, and while a body arrives or a reply drains.
constexpr auto kIdleTime = std::chrono::seconds(60);
// Pause of accepting after the process ran out of descriptors or memory.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(250);
// A socket whose page has taken none of a reply for this long is closed: it holds what waits
// for it without end (a renderer that hangs, a page that never reads).
constexpr auto kDrainTime = std::chrono::seconds(10);

}  // namespace

Conn* Connections::find(std::uint64_t id) {
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : &it->second;
}

void Connections::set_interest(Conn& c, std::uint32_t events) {
    if (c.events == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
    c.events = events;
}

void Connections::set_accepting(bool on) {
    if (accepting_ == on) return;
    for (auto [fd, tag] : {std::pair{s_->listen_fd, kListenTag}, std::pair{s_->raw_fd, kRawListenTag}}) {
        epoll_event ev{};
        ev.events = on ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
        ev.data.u64 = tag;
        ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_MOD, fd, &ev);
    }
    accepting_ = on;
}

void Connections::close(std::uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    ::close(it->second.fd);
    if (on_close_) on_close_(it->second);
    std::stop_source gone = std::move(it->second.gone);
    conns_.erase(it);
    gone.request_stop();
    if (!accepting_ && Clock::now() >= backoff_until_) set_accepting(true);
}

// Closes the oldest connection that has not shown the secret; false when there is none.
bool Connections::evict_one() {
    Conn* oldest = nullptr;
    for (auto& [id, c] : conns_)
        if (!c.shown_secret && (!oldest || c.opened < oldest->opened)) oldest = &c;
    if (!oldest) return false;
    close(oldest->id);
    return true;
}

void Connections::accept_some(bool raw_port) {
    for (int i = 0; i < 64; ++i) {
        if (conns_.size() >= kMaxConnections && !evict_one()) {
            set_accepting(false);
            return;
        }
        int fd = ::accept4(raw_port ? s_->raw_fd : s_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
        c.raw_port = raw_port;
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

void Connections::expire() {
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
    for (auto id : late) close(id);
}

void Connections::close_all() {
    for (auto& [id, c] : conns_) {
        ::close(c.fd);
        c.gone.request_stop();
    }
    conns_.clear();
}

void Connections::wait_for_reply(Conn& c) {
    c.state = Conn::State::Waiting;
    // Nothing is read meanwhile, but a peer that hangs up is seen at once: the work its reply
    // waits on stops then, not when the reply comes.
    set_interest(c, EPOLLRDHUP);
}

void Connections::send(Conn& c, WireReply reply) {
    c.out = std::move(reply);
    c.out_sent = 0;
    c.state = Conn::State::Writing;
    c.last_io = Clock::now();
    flush(c);
}

// Writes what it can of `c.out`.
Connections::Wrote Connections::write_out(Conn& c) {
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

bool Connections::write_reply(Conn& c, std::uint32_t blocked) {
    switch (write_out(c)) {
        case Wrote::Blocked: set_interest(c, blocked); return false;
        case Wrote::Failed: c.dead = true; return false;
        case Wrote::All: break;
    }
    if (c.out.sent) std::exchange(c.out.sent, {})();
    if (c.out.close) {
        c.dead = true;
        return false;
    }
    c.out = {};
    c.out_sent = 0;
    return true;
}

void Connections::flush(Conn& c) {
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

}  // namespace varnela::loopback
