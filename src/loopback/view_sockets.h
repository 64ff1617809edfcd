#pragma once
// The views' sockets: the handshake, the calls each message carries, and the replies queued on
// a socket (a waiting pong first, then the short replies, then those with bytes) within a bound.
// Internal to the listener; used on the I/O thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "loopback/connections.h"

namespace varnela::loopback {

class ViewSockets {
public:
    ViewSockets(std::shared_ptr<Shared> s, Connections& conns) : s_(std::move(s)), conns_(conns) {}

    // Checks a socket's handshake (Host, secret, origin, a WebSocket head, a registered key) and
    // refuses it, or turns `c` into the view's socket: the upgrade, then its token; frames that
    // came with the head are taken.
    void open(Conn& c, RequestHead h);

    // Queues a reply on a socket and writes what it can; a socket that is closing takes none,
    // and one that holds too much is closed (1008).
    void send(Conn& c, WireReply reply);

    // Writes what it can: a waiting pong first, then the short replies, then those with bytes.
    void flush(Conn& c);

    // Takes the frames in what was read: whole messages go to their calls.
    void take_frames(Conn& c);

    // The socket of this token and label; none when there is no such socket.
    std::optional<std::uint64_t> find(const std::string& token, const std::string& label) const;

    // Forgets the token of connection `c`, which closes.
    void forget(const Conn& c);

private:
    void queue(Conn& c, WireReply reply);
    void fail(Conn& c, std::uint16_t code, const std::string& why);
    void close(Conn& c, std::uint16_t code);
    void on_control_frame(Conn& c, std::uint8_t opcode, const std::string& payload);
    void on_message(Conn& c, std::string message);

    std::shared_ptr<Shared> s_;
    Connections& conns_;
    std::unordered_map<std::uint64_t, std::string> tokens_;  // connection id -> socket token
};

}  // namespace varnela::loopback
