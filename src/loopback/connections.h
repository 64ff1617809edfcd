#pragma once
// The I/O thread's table of open connections: accepting them within a bound, their epoll
// interest, their timers, and writing a reply on one. Internal to the listener; used on the I/O
// thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "loopback/http.h"
#include "loopback/shared.h"

namespace varnela::loopback {

using Clock = std::chrono::steady_clock;

class CallOrder;

// A message from a page larger than this is refused (the largest IPC body).
inline constexpr std::uint64_t kMaxSocketMessage = kMaxIpcBody;
// Bytes read at once from a connection (a request head, or a socket's frames).
inline constexpr std::size_t kSocketChunk = 1u << 16;
// What one connection's turn reads at most before the others have theirs: a large body or
// message arriving at the speed of loopback holds up no other connection while it comes in.
inline constexpr std::size_t kReadTurn = 4u << 20;

inline constexpr std::uint64_t kListenTag = 0;
inline constexpr std::uint64_t kWakeTag = 1;
inline constexpr std::uint64_t kRawListenTag = 2;

struct Conn {
    // Socket: a view's WebSocket, after its handshake; its replies queue in `queue`.
    enum class State { Head, Body, Waiting, Writing, Socket };
    std::uint64_t id = 0;
    int fd = -1;
    State state = State::Head;
    bool shown_secret = false;
    bool raw_port = false;  // accepted on the port of raw bodies
    bool dead = false;      // to be closed once the current event is handled
    Clock::time_point opened, last_io;
    Clock::time_point last_written;  // when a reply being written last moved
    std::uint32_t events = 0;        // the epoll interest now registered
    // Fired when the connection closes: the calls it carried (a socket's, and the raw calls
    // posted beside it) stop their work, since no one is left to read their answers.
    std::stop_source gone;

    std::string in;  // bytes read but not yet consumed

    // The IPC request whose body is arriving.
    RequestHead head;
    std::string label;
    bool close_after = false;
    Bytes body;
    std::size_t body_got = 0;

    // A raw call posted beside a socket: its reply goes there.
    std::uint64_t reply_socket = 0;
    std::uint64_t call_id = 0;
    bool slice = false;         // the body is one slice of the call's
    bool stream_reply = false;  // its byte reply streams on this connection

    WireReply out;
    std::size_t out_sent = 0;
    bool writing = false;  // `out` holds a reply being written

    // A view's socket: its key and label, its token, the reader of its frames, and the replies
    // waiting behind `out`: the short ones in `queue`, those with bytes in `bulk`, which are
    // written when no short one waits.
    std::string key;
    std::string token;
    SocketFrames frames{kMaxSocketMessage};
    // Hands the socket's calls over in the order they came whole (and the raw calls posted beside it).
    std::shared_ptr<CallOrder> order;
    bool closing = false;  // a close frame is queued: nothing more is read or queued
    std::deque<WireReply> queue;
    std::deque<WireReply> bulk;
    std::uint64_t queued_short = 0, queued_bulk = 0;  // bytes in `queue` and `bulk`
    // The answer to the latest ping that waits: a page answers only the latest (RFC 6455 5.5.3),
    // so pings that are never read hold one pong, not one each.
    std::optional<WireReply> pong;
};

class Connections {
public:
    explicit Connections(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

    // Called with each connection just before it is removed from the table.
    void on_close(std::function<void(const Conn&)> hook) { on_close_ = std::move(hook); }

    // The open connection `id`; null when it has closed.
    Conn* find(std::uint64_t id);

    // Accepts what waits, at most kMaxConnections at once: the oldest connection that has not
    // shown the secret makes room; when every one has, or descriptors run out, accepting pauses.
    void accept_some(bool raw_port);
    // Closes connection `id` (none: nothing) and fires its `gone`; accepting resumes when it paused.
    void close(std::uint64_t id);
    // Closes the connections past their time: no secret within the first head's time, idle
    // between requests, or a socket whose page takes none of a reply.
    void expire();
    // Closes every connection and fires their `gone`; the listener stops.
    void close_all();

    // Registers `events` as the epoll interest of `c`.
    void set_interest(Conn& c, std::uint32_t events);

    // The connection waits for a reply posted for it; nothing is read meanwhile, and it closes
    // when its peer hangs up.
    void wait_for_reply(Conn& c);
    // Starts writing `reply` on an HTTP connection and writes what it can.
    void send(Conn& c, WireReply reply);
    // Writes what it can of the reply; once it is out, the connection reads the next request
    // (or is marked for closing). A reply whose body goes on is written piece by piece as the
    // pieces come, waiting between them.
    void flush(Conn& c);
    // Writes what it can of `c.out`; true once it is all out and the connection goes on (after a
    // reply that ends the connection it is marked dead). A full socket waits with `blocked`.
    bool write_reply(Conn& c, std::uint32_t blocked);

private:
    enum class Wrote { All, Blocked, Failed };
    Wrote write_out(Conn& c);
    void set_accepting(bool on);
    bool evict_one();

    std::shared_ptr<Shared> s_;
    std::unordered_map<std::uint64_t, Conn> conns_;
    std::function<void(const Conn&)> on_close_;
    std::uint64_t next_id_ = 3;
    bool accepting_ = true;
    Clock::time_point backoff_until_{};
};

}  // namespace varnela::loopback
