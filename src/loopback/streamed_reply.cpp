#include "loopback/streamed_reply.h"

#include <algorithm>
#include <cstdio>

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

constexpr const char* kNoMeta = "api_fetch çerçevesi kısa (meta taşıyor)";

}  // namespace

bool StreamedReply::take_meta(Bytes& bytes) {
    if (meta_whole_) return true;
    std::size_t need = 4;
    if (front_.size() >= 4) {
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(front_[i])) << (8 * i);
        need = 4 + static_cast<std::size_t>(n);
    }
    const std::size_t take = std::min(need - front_.size(), bytes.size());
    front_.append(reinterpret_cast<const char*>(bytes.data()), take);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (front_.size() < need) return false;
    // The length is whole now; the metadata may still be to come.
    if (need == 4) return take_meta(bytes);
    meta_whole_ = true;
    return true;
}

void StreamedReply::piece(Bytes bytes) {
    if (!take_meta(bytes) || bytes.empty()) return;
    // A chunk's bytes end with a line break, which the next chunk's head carries.
    std::string head = started_.exchange(true) ? "\r\n" : chunked_head();
    head += chunk_size(bytes.size());
    s_->post(conn_, WireReply{std::move(head), std::move(bytes), false, true});
}

void StreamedReply::fail(const std::string& text) {
    s_->post(socket_, socket_reply(call_id_, Reply::error(text)));
    s_->post(conn_, started_.load() ? media_cut() : ipc_rejection(text, close_));
}

void StreamedReply::end(Reply reply) {
    if (reply.kind == Reply::Kind::Error) return fail(reply.text);
    if (reply.kind != Reply::Kind::Raw || !take_meta(reply.raw)) return fail(kNoMeta);
    const std::string meta = front_.substr(4);
    s_->post(socket_, socket_reply(call_id_, Reply{Reply::Kind::Json, meta, {}}));
    if (!started_.load()) return s_->post(conn_, ipc_reply(Reply::bytes(std::move(reply.raw)), close_));
    if (!reply.raw.empty()) {
        std::string head = "\r\n" + chunk_size(reply.raw.size());
        s_->post(conn_, WireReply{std::move(head), std::move(reply.raw), false, true});
    }
    s_->post(conn_, WireReply{"\r\n0\r\n\r\n", std::string(), close_, false});
}

}  // namespace varnela::loopback
