#pragma once
// A raw call's byte reply streamed on the HTTP connection that posted the call, while the reply
// is still being made, and its outcome sent over the view's socket beside it: the page reads the
// bytes with its own fetch(), so they never cross into the page to become a Blob there. Internal
// to the listener.
#include <atomic>
#include <cstdint>
#include <memory>

#include "commands/invocation.h"
#include "loopback/shared.h"

namespace varnela::loopback {

// A reply waiting on its connection beyond this is cut off there, as a view's socket bounds its
// replies with bytes: the largest IPC body and 64 MiB beside it. A server may send faster than
// the page reads, so the bound is no smaller than one whole answer; a page that reads nothing
// has its connection closed once it has been idle too long.
inline constexpr std::uint64_t kMaxStreamQueued = kMaxIpcBody + (64u << 20);

class StreamedReply {
public:
    StreamedReply(std::shared_ptr<Shared> s, std::uint64_t conn, std::uint64_t socket, std::uint64_t call_id,
                  bool close)
        : s_(std::move(s)), conn_(conn), socket_(socket), call_id_(call_id), close_(close) {}

    // The next piece of the byte reply: the first starts the reply (200, its length unknown,
    // chunked), each goes out as one chunk.
    void piece(Bytes bytes);
    // The call's answer. Bytes end the reply (a reply that had no pieces goes whole, with its
    // length) and the socket gets "ok"; a failure ends it as a rejection with the text when
    // nothing went out yet, else cuts the connection short of its end, and the socket gets the
    // failure's text either way. A JSON answer goes on the connection as it is.
    void end(Reply reply);

private:
    std::shared_ptr<Shared> s_;
    std::uint64_t conn_, socket_, call_id_;
    bool close_;
    std::atomic<bool> started_{false};
};

}  // namespace varnela::loopback
