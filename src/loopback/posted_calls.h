#pragma once
// The IPC calls posted over HTTP ("POST /<secret>/ipc/<command>", and their CORS preflights):
// checking the head, reading the body, and handing the call over. A raw call posted beside a
// view's socket is answered over that socket. Internal to the listener; used on the I/O thread only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "loopback/connections.h"
#include "loopback/view_sockets.h"

namespace varnela::loopback {

class PostedCalls {
public:
    PostedCalls(std::shared_ptr<Shared> s, Connections& conns, ViewSockets& sockets)
        : s_(std::move(s)), conns_(conns), sockets_(sockets) {}

    // Checks the head (Host, secret, origin, method, invoke key, a socket and call id when it
    // names one, the body's length, the slice when the body is one) and answers a refusal, a
    // rejection or a preflight, or has `c` read the body (state Body) with what was read past the head.
    void begin(Conn& c, RequestHead h);

    // The call's body is complete: it is read and handed to the handler, here or, when it is
    // large enough that reading it would hold up the other connections, on a worker. A call
    // posted beside a socket has its connection back at once and its reply goes to the socket.
    void finish(Conn& c);

    // The socket `socket` closed: the bodies in slices posted beside it are dropped.
    void forget(std::uint64_t socket);

private:
    // A body in slices as far as it has come, under its socket and call id.
    struct Slices {
        Bytes bytes;
        std::size_t total = 0;
    };
    // Checks a slice's head (the next slice of its call, within the body limit) and makes room
    // for its body; a rejection text when it is refused.
    std::optional<std::string_view> take_slice(Conn& c, const std::string& field, std::uint64_t length);

    std::shared_ptr<Shared> s_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Slices> slices_;
    Connections& conns_;
    ViewSockets& sockets_;
};

}  // namespace varnela::loopback
