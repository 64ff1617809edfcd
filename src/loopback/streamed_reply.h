#pragma once
// A raw call's framed byte reply (u32 LE length of a JSON metadata text, the metadata, then the
// body, as api_fetch answers) streamed on the HTTP connection that posted the call while the
// reply is still being made, with its metadata and outcome sent over the view's socket beside
// it: the page's own fetch() reads the body into a Blob the engine fills, so the bytes never
// cross into the page, and the page reads nothing of the Blob to find the metadata. Internal to
// the listener.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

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

    // The next piece of the framed reply: once the metadata is read off its front, the first
    // body bytes start the reply (200, its length unknown, chunked), each piece one chunk.
    // Pieces come one after another, never beside end().
    void piece(Bytes bytes);
    // The call's answer. Bytes end the reply (one that had no body bytes before goes whole, with
    // its length) and the socket gets "ok" with the metadata; a failure, or bytes that hold no
    // whole metadata, end it as a rejection with the text when nothing went out yet, else cut
    // the connection short of its end, and the socket gets the text either way.
    void end(Reply reply);

private:
    // Reads the metadata off the front of `bytes` (it may span pieces); true once it is whole.
    bool take_meta(Bytes& bytes);
    void fail(const std::string& text);

    std::shared_ptr<Shared> s_;
    std::uint64_t conn_, socket_, call_id_;
    bool close_;
    std::string front_;  // the length and the metadata as far as they came
    bool meta_whole_ = false;
    std::atomic<bool> started_{false};
};

}  // namespace varnela::loopback
