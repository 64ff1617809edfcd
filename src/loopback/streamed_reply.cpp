#include "loopback/streamed_reply.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace varnela::loopback {
namespace {

// The line that opens a chunk of `n` bytes.
std::string chunk_size(std::size_t n) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%zx\r\n", n);
    return digits;
}

// The head of a reply whose length is not known when it starts.
std::string chunked_head() {
    std::string head = "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: ";
    head += kAppOrigin;
    head += "\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    return head;
}

}  // namespace

void StreamedReply::piece(Bytes bytes) {
    if (bytes.empty()) return;
    // A chunk's bytes end with a line break, which the next chunk's head carries.
    std::string head = started_.exchange(true) ? "\r\n" : chunked_head();
    head += chunk_size(bytes.size());
    s_->post(conn_, WireReply{std::move(head), std::move(bytes), false, true});
}

void StreamedReply::end(Reply reply) {
    const bool started = started_.load();
    const bool failed = reply.kind == Reply::Kind::Error;
    s_->post(socket_, socket_reply(call_id_, failed ? Reply::error(reply.text) : Reply::json(nlohmann::json(nullptr))));
    if (!started) return s_->post(conn_, ipc_reply(std::move(reply), close_));
    if (failed) return s_->post(conn_, media_cut());
    if (reply.kind == Reply::Kind::Raw && !reply.raw.empty()) {
        std::string head = "\r\n" + chunk_size(reply.raw.size());
        s_->post(conn_, WireReply{std::move(head), std::move(reply.raw), false, true});
    }
    s_->post(conn_, WireReply{"\r\n0\r\n\r\n", std::string(), close_, false});
}

}  // namespace varnela::loopback
