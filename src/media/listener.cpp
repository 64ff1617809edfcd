/*
 * Accepts loopback TCP connections and answers each one's HTTP requests on a detached thread of
 * its own. The accept loop registers a descriptor in the shared state, then serve_connection
 * buffers bytes, cuts out one head at a time, parses it, has it checked and answered, and sends
 * the reply. Requests on a connection are handled strictly one after another until a reply, a
 * failed read or a failed send ends it. Shutdown depends on the shared lock: the destructor marks
 * the state as stopping and shuts the registered sockets, while a pipe wakes the accept loop.
 */
#include "media/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "media/internal.h"
#include "net/client.h"
#include "store/sys.h"

namespace varnela {

// Held by the listener and by each connection thread through a shared_ptr, so it outlives the
// listener while a detached thread still runs. `mu` guards `open_fds` and `stopping`; the other
// fields are set before the acceptor thread starts and only read afterwards.
struct MediaListener::Shared {
    App app;
    std::string secret;  // 32 lower-case hex digits
    std::string host;    // the only Host value served: "127.0.0.1:<port>"
    std::mutex mu;
    std::set<int> open_fds;
    bool stopping = false;
};

namespace {

// Tested only while the buffer holds no complete head, so a head whose blank line arrives in the
// same read may be somewhat longer.
constexpr std::size_t kMaxHead = 16384;
constexpr int kIdleSeconds = 60;
constexpr const char* kAppOrigin = "varnela-app://localhost";

struct Head {
    std::string method, target, version;
    Headers headers;
};

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The request line and header fields of one request head (without the blank line); none when
// it is malformed.
std::optional<Head> parse_head(std::string_view text) {
    Head h;
    auto eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are accepted. For "GET /a HTTP/1.1" they sit at 3 and 6, which gives
    // "GET", "/a" and "HTTP/1.1".
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return std::nullopt;
    h.method = line.substr(0, sp1);
    h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    h.version = line.substr(sp2 + 1);
    if (h.method.empty() || h.target.empty() || (h.version != "HTTP/1.1" && h.version != "HTTP/1.0"))
        return std::nullopt;
    // The text keeps the last field's CRLF, so after that field the rest is empty and the loop
    // ends there.
    while (eol != std::string_view::npos) {
        text.remove_prefix(eol + 2);
        eol = text.find("\r\n");
        std::string_view field = text.substr(0, eol);
        if (field.empty()) break;
        auto colon = field.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        std::string_view name = field.substr(0, colon);
        // Refuses spaces and control characters in a name, which also rejects "Host : x" and
        // continuation lines that begin with a blank.
        for (char c : name)
            if (c <= ' ' || c == 0x7F) return std::nullopt;
        h.headers.items.emplace_back(std::string(name), std::string(trim_ows(field.substr(colon + 1))));
    }
    return h;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the process. An elapsed send timeout also
// returns false.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Sends the reply; the page's origin replaces the scheme's wildcard, and error replies get
// the length framing that HTTP/1.1 needs.
bool send_reply(int fd, const MediaResponse& r, bool head_only, bool close) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason_phrase(r.status)) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : r.headers) {
        if (ascii_iequals(name, "Content-Length")) has_length = true;
        const bool origin = ascii_iequals(name, "Access-Control-Allow-Origin");
        out += name + ": " + (origin ? std::string(kAppOrigin) : value) + "\r\n";
    }
    // Without a length the client could not tell where this body ends and the next reply begins.
    // It is computed for HEAD too, though the body is then held back.
    if (!has_length) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    if (!send_all(fd, out)) return false;
    if (head_only) return true;
    return send_all(fd, std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()));
}

MediaResponse plain_reply(int status, std::string_view text) {
    MediaResponse r;
    r.status = status;
    r.headers = {{"Access-Control-Allow-Origin", kAppOrigin}};
    if (status == 405) r.headers.emplace_back("Allow", "GET, HEAD");
    r.body.assign(text.begin(), text.end());
    return r;
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how many leading characters matched. Only a length mismatch returns early.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The reply to one well-formed request head; `close` is set when the connection must end.
MediaResponse answer(MediaListener::Shared& s, const Head& h, bool& close) {
    const std::string* host = h.headers.find("Host");
    // Counts the Host fields because a lookup yields a single one; a repeated Host is refused even
    // when one of them matches. The comparison is exact, so "localhost:<port>" gets 400 as well.
    int hosts = 0;
    for (const auto& [k, v] : h.headers.items) hosts += ascii_iequals(k, "Host");
    if (!host || hosts != 1 || *host != s.host) return close = true, plain_reply(400, "bad request");
    // Request bodies are never read. A request announcing one must end the connection, or its body
    // bytes would be parsed as the next head.
    if (h.headers.find("Transfer-Encoding") ||
        (h.headers.find("Content-Length") && *h.headers.find("Content-Length") != "0"))
        return close = true, plain_reply(400, "bad request");
    // The connection may stay open here and for the 404 below: no body is pending, so the next
    // head starts cleanly.
    if (h.method != "GET" && h.method != "HEAD") return plain_reply(405, "method not allowed");
    // Both slashes belong to the compared prefix: 34 characters with the 32-digit secret. The size
    // test keeps the substr calls within the target.
    const std::string prefix = "/" + s.secret + "/";
    if (h.target.size() < prefix.size() || !same_secret(h.target.substr(0, prefix.size()), prefix))
        return plain_reply(404, "not found");

    MediaRequest req;
    req.method = h.method;
    req.uri = "varnela-media://localhost/" + h.target.substr(prefix.size());
    req.headers = h.headers;
    // This connection's thread is the request's task.
    return media::serve_media_request(s.app, req);
}

void serve_connection(std::shared_ptr<MediaListener::Shared> s, int fd) {
    std::string buf;
    char chunk[8192];
    for (;;) {
        // Searched before reading, since bytes left over from the previous round may already hold
        // a complete next request.
        auto end = buf.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (buf.size() > kMaxHead) {
                send_reply(fd, plain_reply(431, "request head too large"), false, true);
                break;
            }
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the peer closed or the socket was shut down; a negative result includes
            // the idle timeout. Either ends the connection without a reply.
            if (n <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        auto head = parse_head(std::string_view(buf).substr(0, end + 2));
        // Drops the head with its blank line and keeps whatever the client sent after it.
        buf.erase(0, end + 4);
        if (!head) {
            send_reply(fd, plain_reply(400, "bad request"), false, true);
            break;
        }
        const std::string* conn = head->headers.find("Connection");
        bool close = head->version == "HTTP/1.0" || (conn && ascii_iequals(trim_ows(*conn), "close"));
        MediaResponse r = answer(*s, *head, close);
        if (!send_reply(fd, r, head->method == "HEAD", close) || close) break;
    }
    {
        // The descriptor leaves the set before it is closed. Otherwise the system could reuse its
        // number and the destructor would shut down an unrelated socket.
        std::lock_guard lk(s->mu);
        s->open_fds.erase(fd);
    }
    ::close(fd);
}

std::string random_secret() {
    unsigned char raw[16];
    std::size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from
    // what it already has.
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();  // no randomness: the secret would be guessable
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        // High half first: the byte 0xA7 becomes "a7", so 16 bytes give 32 digits.
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace

Result<std::unique_ptr<MediaListener>> MediaListener::start(const App& app) {
    std::unique_ptr<MediaListener> l(new MediaListener());
    l->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l->listen_fd_ < 0) return fail(errno_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one.
    addr.sin_port = 0;
    if (::bind(l->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(l->listen_fd_, 64) != 0)
        return fail(errno_text(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(l->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail(errno_text(errno));
    if (::pipe2(l->wake_fds_, O_CLOEXEC) != 0) return fail(errno_text(errno));
    l->port_ = ntohs(addr.sin_port);
    l->shared_ = std::make_shared<Shared>();
    l->shared_->app = app;
    l->shared_->secret = random_secret();
    l->shared_->host = "127.0.0.1:" + std::to_string(l->port_);
    // Started last, because the loop reads the descriptors and shared state set above. The raw
    // pointer stays valid since the destructor joins this thread. An earlier failure return
    // destroys a partly built listener, which the destructor handles through its null and -1
    // checks.
    l->acceptor_ = std::thread([p = l.get()] { p->accept_loop(); });
    return l;
}

MediaListener::~MediaListener() {
    if (shared_) {
        std::lock_guard lk(shared_->mu);
        shared_->stopping = true;
        // Shutdown only, not close: it wakes a thread blocked in recv or send, and that thread
        // closes its own descriptor.
        for (int fd : shared_->open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    if (wake_fds_[1] >= 0) {
        char c = 1;
        (void)!::write(wake_fds_[1], &c, 1);
    }
    // The descriptors below are closed only after the join, as the loop polls them until it
    // returns.
    if (acceptor_.joinable()) acceptor_.join();
    for (int fd : {listen_fd_, wake_fds_[0], wake_fds_[1]})
        if (fd >= 0) ::close(fd);
}

std::string MediaListener::base_url() const {
    return "http://" + shared_->host + "/" + shared_->secret + "/";
}

void MediaListener::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe is checked first, so a pending connection is not accepted once shutdown
        // has begun.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Bounds each blocking recv and send, so a silent or stalled peer cannot hold its thread
        // in one forever.
        timeval idle{kIdleSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard lk(shared_->mu);
            // Checked under the lock the destructor holds for its sweep: a connection is either in
            // the set in time to be shut down or is closed here.
            if (shared_->stopping) {
                ::close(fd);
                return;
            }
            shared_->open_fds.insert(fd);
        }
        std::thread(serve_connection, shared_, fd).detach();
    }
}

}  // namespace varnela
