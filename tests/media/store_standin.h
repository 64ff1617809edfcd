#pragma once
// A small HTTPS object store for the media tests: one handler answers every request, so each
// test scripts the answers it needs (ranged reads, redirects, ignored ranges, short or slow
// answers). Serves HTTP/1.1 with keep-alive on 127.0.0.1 for the .test names of its cert.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace media_test {

struct StoreRequest {
    std::string method;
    std::string target;  // path and query
    std::vector<std::pair<std::string, std::string>> headers;
    const std::string* header(const std::string& lower_name) const;
};

struct StoreReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::size_t send_only = std::string::npos;  // cut the body off after this many bytes
    int delay_ms = 0;                           // wait before the head goes out
    // When set: the body (or, when empty, the test pattern) repeated until this many bytes have
    // gone out or the peer stops reading, without a Content-Length, and the connection closed.
    std::uint64_t stream_bytes = 0;
};

// The bytes of a test object: a fixed pattern, so any range can be checked without storing it.
char object_byte(std::uint64_t offset);
std::string object_bytes(std::uint64_t from, std::uint64_t to_exclusive);

// A Range-honouring answer for an object of `size` bytes (206, 200 without Range, 416) whose
// bytes `slice` gives (from, to exclusive); by default the test pattern.
using Slice = std::function<std::string(std::uint64_t from, std::uint64_t to_exclusive)>;
StoreReply ranged_reply(const StoreRequest& req, std::uint64_t size, const Slice& slice = object_bytes);

class StoreStandin {
public:
    using Handler = std::function<StoreReply(const StoreRequest&)>;
    StoreStandin();  // issues its cert and starts listening
    ~StoreStandin();

    std::uint16_t port() const { return port_; }
    // "https://<host>:<port>"
    std::string origin(const std::string& host = "files.store.test") const;
    void set_handler(Handler h);
    // Requests seen so far, in arrival order.
    std::vector<StoreRequest> requests() const;
    void clear_requests();
    // Connections whose peer went away while a delayed answer waited.
    int abandoned() const { return abandoned_.load(); }
    // Body bytes written to peers since the last clear_requests().
    std::uint64_t body_bytes_sent() const { return body_bytes_sent_.load(); }

private:
    void accept_loop();
    void serve(int fd);

    struct Tls;
    std::unique_ptr<Tls> tls_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> abandoned_{0};
    std::atomic<std::uint64_t> body_bytes_sent_{0};
    mutable std::mutex mu_;
    Handler handler_;
    std::vector<StoreRequest> seen_;
    // Connections are served on detached threads, counted so that the destructor can wait for
    // them: the stand-in shared by a test process is never destroyed, and a thread that ended
    // unjoined would be reported as leaked.
    int serving_ = 0;
    std::condition_variable served_;
    std::vector<int> fds_;
};

// The stand-in shared by every test of the process.
StoreStandin& store();

}  // namespace media_test
