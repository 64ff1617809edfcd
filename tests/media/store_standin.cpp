/*
 * Answers HTTPS requests on a loopback port with whatever the installed handler returns, and
 * records them for the tests to inspect. One thread accepts connections and gives each its own
 * detached thread, which does the TLS handshake, then parses, records and answers requests in a
 * loop. The mutex guards the handler, the request log and the connection bookkeeping; the counters
 * and the stop flag are atomic. Teardown relies on its order: stop accepting, shut down the
 * connections, then wait for their threads.
 */
#include "store_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "media/internal.h"

namespace media_test {
namespace {

// One leaf certificate for every stand-in of the process.
const std::string& cert_dir() {
    // The process id in the folder name keeps test processes that run at once apart. If the script
    // fails, the throw leaves the static unset and the next call runs it again.
    static const std::string dir = [] {
        std::string d =
            (std::filesystem::temp_directory_path() / ("media-store-cert-" + std::to_string(::getpid()))).string();
        std::string cmd = std::string(VARNELA_SOURCE_DIR) + "/testing/tls/issue-cert.sh " + d +
                          " files.store.test cdn.store.test mirror.store.test";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("issue-cert.sh failed");
        return d;
    }();
    return dir;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

}  // namespace

struct StoreStandin::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() {
        if (ctx) SSL_CTX_free(ctx);
    }
};

// Only the stored names are folded, so the caller must pass lower case. The first match wins, and
// the pointer lasts only while the headers stay unchanged.
const std::string* StoreRequest::header(const std::string& lower_name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower_name) return &v;
    return nullptr;
}

// Depends on the offset alone, and the product may wrap: offset 0 gives 0x00, offset 1 gives 0xCB.
char object_byte(std::uint64_t offset) {
    std::uint64_t x = offset * 0x9E3779B97F4A7C15ull;
    return static_cast<char>((x >> 29) ^ (offset >> 21));
}

std::string object_bytes(std::uint64_t from, std::uint64_t to_exclusive) {
    std::string out;
    out.reserve(to_exclusive - from);
    for (std::uint64_t i = from; i < to_exclusive; ++i) out.push_back(object_byte(i));
    return out;
}

StoreReply ranged_reply(const StoreRequest& req, std::uint64_t size, const Slice& slice) {
    const std::string* range = req.header("range");
    if (!range) return {200, {}, slice(0, size)};
    auto r = varnela::media::parse_range_header(*range);
    // An empty object always ends here, so size - 1 below cannot wrap.
    if (r.start >= size) return {416, {{"Content-Range", "bytes */" + std::to_string(size)}}, ""};
    // The end is inclusive here but exclusive for the slice: size 1000, start 900 and end 2000
    // give 999, the header 900-999/1000 and slice(900, 1000).
    std::uint64_t end = r.end ? std::min(*r.end, size - 1) : size - 1;
    return {206,
            {{"Content-Range",
              "bytes " + std::to_string(r.start) + "-" + std::to_string(end) + "/" + std::to_string(size)}},
            slice(r.start, end + 1)};
}

StoreStandin& store() {
    static StoreStandin* s = new StoreStandin();
    return *s;
}

StoreStandin::StoreStandin() : tls_(std::make_unique<Tls>()) {
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    const std::string dir = cert_dir();
    if (SSL_CTX_use_certificate_chain_file(tls_->ctx, (dir + "/chain.crt").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("stand-in certificate not loadable");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one, which getsockname reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("stand-in cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses the listening socket and the TLS context at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

StoreStandin::~StoreStandin() {
    // Set before the shutdown, so that the accept call it wakes finds the flag and the loop ends.
    // After the join no descriptor can be added to the list.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    std::unique_lock lk(mu_);
    // Wakes threads blocked on their peer, so that the wait below can end.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    served_.wait(lk, [&] { return serving_ == 0; });
    lk.unlock();
    ::close(listen_fd_);
}

std::string StoreStandin::origin(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_);
}

void StoreStandin::set_handler(Handler h) {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
}

std::vector<StoreRequest> StoreStandin::requests() const {
    std::lock_guard lk(mu_);
    return seen_;
}

void StoreStandin::clear_requests() {
    std::lock_guard lk(mu_);
    seen_.clear();
    body_bytes_sent_ = 0;
}

void StoreStandin::accept_loop() {
    while (!stopping_) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        // Held until the thread is started, so a connection is listed and counted before its
        // thread can count it down.
        std::lock_guard lk(mu_);
        fds_.push_back(fd);
        ++serving_;
        std::thread([this, fd] {
            serve(fd);
            // Notifying under the lock keeps the destructor from destroying the condition variable
            // during the call.
            std::lock_guard done(mu_);
            if (--serving_ == 0) served_.notify_all();
        }).detach();
    }
}

void StoreStandin::serve(int fd) {
    SSL* ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    std::string buf;
    char chunk[16384];
    for (;;) {
        auto end = buf.find("\r\n\r\n");
        if (end == std::string::npos) {
            int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        StoreRequest req;
        std::string head = buf.substr(0, end);
        // Bytes after the blank line stay as the start of the next head; requests are taken to
        // carry no body.
        buf.erase(0, end + 4);
        auto line_end = head.find("\r\n");
        std::string line = head.substr(0, line_end);
        auto sp1 = line.find(' '), sp2 = line.rfind(' ');
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        while (line_end != std::string::npos) {
            std::size_t from = line_end + 2;
            line_end = head.find("\r\n", from);
            std::string field = head.substr(from, line_end == std::string::npos ? std::string::npos : line_end - from);
            auto colon = field.find(':');
            if (colon == std::string::npos) continue;
            std::string value = field.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            req.headers.emplace_back(field.substr(0, colon), value);
        }
        Handler h;
        {
            // The handler is copied and then run without the lock, so a slow one holds up no other
            // connection and may itself call requests(), which takes this mutex.
            std::lock_guard lk(mu_);
            seen_.push_back(req);
            h = handler_;
        }
        StoreReply reply = h ? h(req) : StoreReply{404, {}, "no handler"};
        bool gone = false;
        // Waits in steps of at most 10 ms to notice a peer that leaves. A delay of 0 skips the
        // loop, so such a reply never counts as abandoned.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delay_ms);
             std::chrono::steady_clock::now() < until;) {
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLIN))) {
                char c;
                if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0 || (p.revents & (POLLRDHUP | POLLHUP))) {
                    gone = true;
                    break;
                }
            }
            if (stopping_) break;
        }
        if (gone) {
            abandoned_.fetch_add(1);
            break;
        }
        std::string head_out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
        for (const auto& [k, v] : reply.headers) head_out += k + ": " + v + "\r\n";
        if (reply.stream_bytes > 0) {
            head_out += "Connection: close\r\n\r\n";
            if (SSL_write(ssl, head_out.data(), static_cast<int>(head_out.size())) <= 0) break;
            const std::string piece = reply.body.empty() ? object_bytes(0, 262144) : reply.body;
            // The total is checked between whole pieces, so it can overshoot: 300000 bytes of the
            // default pattern go out as two pieces, 524288 bytes.
            for (std::uint64_t sent = 0; sent < reply.stream_bytes && !stopping_;) {
                const int n = SSL_write(ssl, piece.data(), static_cast<int>(piece.size()));
                if (n <= 0) break;
                sent += static_cast<std::uint64_t>(n);
                body_bytes_sent_.fetch_add(static_cast<std::uint64_t>(n));
            }
            break;
        }
        head_out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
        // Content-Length counts the whole body even when it is cut: 1000 bytes with send_only 400
        // announce 1000, send 400 and close.
        const std::string_view body = std::string_view(reply.body).substr(0, reply.send_only);
        if (SSL_write(ssl, head_out.data(), static_cast<int>(head_out.size())) <= 0) break;
        bool sent = true;
        for (std::size_t at = 0; at < body.size() && sent; at += 262144) {
            const int n =
                SSL_write(ssl, body.data() + at, static_cast<int>(std::min<std::size_t>(262144, body.size() - at)));
            sent = n > 0;
            if (sent) body_bytes_sent_.fetch_add(static_cast<std::uint64_t>(n));
        }
        if (!sent) break;
        if (reply.send_only != std::string::npos) break;
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace media_test
