#pragma once
// The media route: a view's media element asks for a stream "/<secret>/<fileId>" by GET or HEAD,
// and the reply's blocks go out as the media side produces them and the page takes them.
// Internal to the listener.
#include <memory>

#include "loopback/connections.h"

namespace varnela::loopback {

// Checks the head (Host, no body, GET or HEAD, the secret) and answers a refusal, or has the
// media side stream the reply to `c`, which waits for it.
void serve_media(const std::shared_ptr<Shared>& s, Connections& conns, Conn& c, RequestHead h);

}  // namespace varnela::loopback
