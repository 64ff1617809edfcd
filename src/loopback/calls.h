#pragma once
// Handing an accepted call to the shell's handler, the same for a socket's call and a posted
// one. Internal to the listener.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

// The calls of one view's socket (its messages, and the raw calls posted beside it) handed over
// in the order they came whole, so a lane takes them in the order the view sent them: a call
// read on a worker holds the later ones back until it is handed over, and they follow it there.
// Jobs come from the I/O thread only.
class CallOrder : public std::enable_shared_from_this<CallOrder> {
public:
    // Runs `job` here when nothing of the socket waits and it is small; else queues it behind
    // the others, which a worker runs in turn.
    void submit(const Shared& s, bool large, std::function<void()> job);

private:
    void drain();

    std::mutex mu_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;  // a worker runs the queue
};

}  // namespace varnela::loopback
