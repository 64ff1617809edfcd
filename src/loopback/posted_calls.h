#pragma once
// The IPC calls posted over HTTP ("POST /<secret>/ipc/<command>", and their CORS preflights):
// checking the head, reading the body, and handing the call over. A raw call posted beside a
// view's socket is answered over that socket. Internal to the listener; used on the I/O thread only.
#include <memory>

#include "loopback/connections.h"
#include "loopback/view_sockets.h"

namespace varnela::loopback {

class PostedCalls {
public:
    PostedCalls(std::shared_ptr<Shared> s, Connections& conns, ViewSockets& sockets)
        : s_(std::move(s)), conns_(conns), sockets_(sockets) {}

    // Checks the head (Host, secret, origin, method, invoke key, a socket and call id when it
    // names one, the body's length) and answers a refusal, a rejection or a preflight, or has
    // `c` read the body (state Body) with what was read past the head.
    void begin(Conn& c, RequestHead h);

    // The call's body is complete: it is read and handed to the handler, here or, when it is
    // large enough that reading it would hold up the other connections, on a worker. A call
    // posted beside a socket has its connection back at once and its reply goes to the socket.
    void finish(Conn& c);

private:
    std::shared_ptr<Shared> s_;
    Connections& conns_;
    ViewSockets& sockets_;
};

}  // namespace varnela::loopback
