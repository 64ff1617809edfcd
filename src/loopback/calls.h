#pragma once
// Handing an accepted call to the shell's handler, the same for a socket's call and a posted
// one. Internal to the listener.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "loopback/shared.h"

namespace varnela::loopback {

// Bodies above this size are read into a call on a worker rather than on the I/O thread.
inline constexpr std::size_t kReadOnWorker = 1u << 20;

// Gives an accepted call to the shell's handler; `answer` sends its reply, `piece` (where the
// reply can go in pieces) the pieces before it, and `page_gone` fires when its page has gone.
// Without a handler the call is answered "IPC is not ready".
void hand_over(const std::shared_ptr<Shared>& s, std::string label, IpcCall call, std::function<void(Reply)> answer,
               std::function<void(Bytes)> piece, std::stop_token page_gone);

// Sends the pieces of call `call_id`'s byte reply over socket `conn`.
std::function<void(Bytes)> socket_pieces(const std::shared_ptr<Shared>& s, std::uint64_t conn, std::uint64_t call_id);

// A token that has fired: the page of a call is gone before the call was handed over.
std::stop_token gone_already();

// Runs `job` (reading a call and handing it over) here, or on a runtime worker when its body is
// `large` and there is a runtime: reading it would hold up the other connections.
void read_call(const Shared& s, bool large, std::function<void()> job);

}  // namespace varnela::loopback
