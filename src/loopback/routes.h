#pragma once
// The checks every route makes of a request head (its Host, its secret path segment) and the
// plain replies that refuse one. Internal to the listener.
#include <string>
#include <string_view>

#include "loopback/connections.h"

namespace varnela::loopback {

// The single Host field, or none when it is missing or repeated.
const std::string* only_host(const Headers& h);

// Whether the target begins with "/<secret>/" (compared in constant time).
bool has_secret(const Shared& s, std::string_view target);

// Whether the target has the shape of an IPC address: "/<segment>/ipc/...".
bool is_ipc_target(std::string_view target);

// Whether the target has the shape of a view's socket address: "/<segment>/ipc-socket/...".
bool is_socket_target(std::string_view target);

// A short text reply of `status` for the application origin (a 405 names GET and HEAD).
MediaResponse plain(int status, std::string_view text);

// Logs why and answers 403; the connection ends.
void refuse(Connections& conns, Conn& c, const std::string& why);

}  // namespace varnela::loopback
