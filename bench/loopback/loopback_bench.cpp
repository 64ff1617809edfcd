// IPC through the loopback route in one process: a trivial command's round trip against calling
// the dispatch directly, and api_fetch of 1 KiB and 10 MiB against a reused libcurl handle
// fetching the same URL from the same local HTTPS server, measured in the same run (with
// api_fetch called directly in between, which shows the route's own share).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "commands/dispatch.h"
#include "commands/states.h"
#include "loopback/loopback.h"
#include "net/net.h"
#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// main registers this text with the listener and Page::call sends it in every request, so both
// sides have to use the same constant.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Leaves through std::exit, which does not unwind the stack: objects local to main or to a helper
// are not destroyed on this path.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

// A page's connection to the listener: POSTs with the app origin and the view's key.
class Page {
public:
    Page(std::uint16_t port, std::string ipc_path) : ipc_(std::move(ipc_path)) {
        host_ = "127.0.0.1:" + std::to_string(port);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
        // Without this, Nagle's algorithm may hold a small segment back until earlier data is
        // acknowledged, and that wait would count as round-trip time.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Page() { ::close(fd_); }

    // The reply body; exits on anything but 200.
    std::string call(const std::string& command, const std::string& json_body) {
        // The command is appended to ipc_ without a separator, so the path given to the
        // constructor must already end in one. HTTP/1.1 connections persist by default, which lets
        // one socket carry the calls one after another.
        std::string req = "POST " + ipc_ + command + " HTTP/1.1\r\nHost: " + host_ +
                          "\r\nOrigin: varnela-app://localhost\r\nVarnela-Invoke-Key: " + kKey +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json_body.size()) +
                          "\r\n\r\n" + json_body;
        // A short count is treated as a failure, not resumed. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process without a message.
        if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) die("send");
        while (buf_.find("\r\n\r\n") == std::string::npos) fill();
        // The last read may have brought part of the body along with the head, so only the head
        // and its four-byte terminator are removed from buf_.
        auto end = buf_.find("\r\n\r\n");
        const std::string head = buf_.substr(0, end);
        buf_.erase(0, end + 4);
        // "HTTP/1.1 " takes nine characters, so the status code sits at 9 to 11, and the first
        // twelve characters read like "HTTP/1.1 404".
        if (head.compare(9, 3, "200") != 0) die("call " + command + " answered " + head.substr(0, 12) + ": " + buf_);
        // The body is delimited by Content-Length alone, looked up in exactly this spelling. The
        // name, colon and space take 16 characters, and stoull stops at the first character after
        // the digits.
        auto at = head.find("Content-Length: ");
        const std::size_t length = std::stoull(head.substr(at + 16));
        // Reserving once spares a 10 MiB reply the repeated regrowth and copying as chunks are
        // appended inside the timed loop.
        if (buf_.capacity() < length) buf_.reserve(length);
        while (buf_.size() < length) fill();
        std::string body = buf_.substr(0, length);
        buf_.erase(0, length);
        return body;
    }

private:
    // Adds whatever one recv delivers, up to 256 KiB. An orderly close (0) and an error (-1) both
    // end the run, so the loops in call cannot spin on a dead connection.
    void fill() {
        char chunk[262144];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) die("connection ended");
        buf_.append(chunk, static_cast<std::size_t>(n));
    }
    int fd_ = -1;
    std::string host_, ipc_, buf_;
};

// libcurl aborts a transfer whose write callback returns anything other than the number of bytes
// it was given, so the full size is returned although nothing is kept.
std::size_t discard(char*, std::size_t size, std::size_t n, void* total) {
    *static_cast<std::size_t*>(total) += size * n;
    return size * n;
}

// `count` GETs of the URL on one reused easy handle; answers the seconds.
double curl_run(CURL* easy, const std::string& url, int count, std::size_t expect) {
    std::size_t got = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    // The handle keeps this pointer to a local after the function returns, so the option must be
    // set again before each series of transfers.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 262144L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        got = 0;
        // The size must match exactly, so an error page of another length also stops the run; got
        // is reset per transfer for this check.
        if (curl_easy_perform(easy) != CURLE_OK || got != expect) die("curl failed: " + url);
    }
    return seconds_since(t0);
}

double route_fetch_run(Page& page, const std::string& url, int count, std::size_t expect) {
    // Serialized once before the clock starts, so building the JSON is not part of the measured
    // time.
    const std::string args =
        json{{"method", "GET"}, {"url", url}, {"headers", json::object()}, {"followRedirects", false}}.dump();
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string frame = page.call("api_fetch", args);
        // A lower bound, unlike the exact check in curl_run, because what is counted here is the
        // whole reply frame.
        if (frame.size() < expect) die("short frame");
    }
    return seconds_since(t0);
}

double direct_fetch_run(const varnela::App& app, const std::string& url, int count, std::size_t expect) {
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto r = varnela::api_fetch(app, *app.api_inflight, "GET", url, {}, std::nullopt, false, std::nullopt);
        if (!r || r->size() < expect) die("api_fetch failed");
    }
    return seconds_since(t0);
}

// Both times are totals in seconds over the same count, which therefore cancels out of the ratio:
// 2 s against 1 s for 1000 calls prints 2.000 and 1.000 ms/op and 2.00x, the first side being
// slower.
void report(const char* what, const char* ours_name, double ours, const char* base_name, double base, int count) {
    std::printf("%-18s %-6s %9.3f ms/op  %-8s %9.3f ms/op  ratio %.2fx\n", what, ours_name, 1000 * ours / count,
                base_name, 1000 * base / count, ours / base);
}

}  // namespace

int main(int argc, char** argv) {
    const int small_n = argc > 1 ? std::atoi(argv[1]) : 500;
    setenv("VARNELA_SERVICE_DOMAINS", ".varnela.test,.store.test", 1);
    setenv("NO_PROXY", "*", 1);
    varnela::testing::TempHome home;
    varnela::testing::TestServer server;
    static varnela::ManagedStates states;
    static varnela::testing::Recorder platform;
    static varnela::Runtime runtime;
    const varnela::App app = varnela::make_app(states, platform, runtime);

    auto started = varnela::LoopbackListener::start(app);
    if (!started) die("listener: " + started.error());
    auto& listener = **started;
    listener.register_invoke_key(kKey, "main");
    // As the shell does, minus the hop to its main thread.
    listener.set_ipc_handler([app](varnela::LoopbackIpcCall c) {
        varnela::Invocation inv;
        inv.name = c.call.command;
        inv.payload = std::move(c.call.payload);
        inv.headers = std::move(c.call.headers);
        inv.app = app;
        inv.window_label = c.label;
        // Copied, not moved: inv is moved into the dispatch below, and c.responder is still needed
        // to answer when that returns false.
        inv.responder = c.responder;
        if (!varnela::dispatch_command(std::move(inv))) c.responder->respond(varnela::Reply::error("not found"));
    });
    const std::string base = listener.ipc_base_url();
    Page page(listener.port(), base.substr(base.find('/', 7)));

    // A trivial command: through the route, and handed to the dispatch directly.
    for (int i = 0; i < 100; ++i) page.call("os_lock_state", "");
    const int trivial_n = small_n * 4;
    auto t0 = Clock::now();
    for (int i = 0; i < trivial_n; ++i)
        if (page.call("os_lock_state", "") != "false") die("os_lock_state");
    const double route = seconds_since(t0);
    t0 = Clock::now();
    for (int i = 0; i < trivial_n; ++i) {
        std::promise<varnela::Reply> answer;
        varnela::Invocation inv;
        inv.name = "os_lock_state";
        inv.app = app;
        // The callback holds answer by reference; that works because get() below blocks until the
        // reply is set, before the iteration's promise goes out of scope.
        inv.responder = std::make_shared<varnela::Responder>([&](varnela::Reply r) { answer.set_value(std::move(r)); });
        varnela::dispatch_command(std::move(inv));
        if (answer.get_future().get().text != "false") die("os_lock_state");
    }
    report("os_lock_state", "route", route, "direct", seconds_since(t0), trivial_n);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init();
    struct Case {
        const char* name;
        std::size_t bytes;
        int count;
    };
    // 10u << 20 is 10485760 bytes. With the default argument, four rounds make 2000 small fetches
    // per side but only 80 large ones.
    for (const Case& k : {Case{"api_fetch 1 KiB", 1024, small_n}, Case{"api_fetch 10 MiB", 10u << 20, 20}}) {
        const std::string url = server.url("acme.varnela.test", "/bytes?cl=1&n=" + std::to_string(k.bytes));
        route_fetch_run(page, url, 3, k.bytes);  // warm both pools and the server
        curl_run(easy, url, 3, k.bytes);
        double ours = 0, direct = 0, curl = 0;
        // Interleaved rounds, so that a slow spell of the machine hits every side alike.
        for (int round = 0; round < 4; ++round) {
            ours += route_fetch_run(page, url, k.count, k.bytes);
            direct += direct_fetch_run(app, url, k.count, k.bytes);
            curl += curl_run(easy, url, k.count, k.bytes);
        }
        report(k.name, "route", ours, "libcurl", curl, 4 * k.count);
        // Shares its libcurl total with the row above, so the gap between the two rows is what the
        // route adds.
        report(k.name, "direct", direct, "libcurl", curl, 4 * k.count);
    }
    curl_easy_cleanup(easy);
    std::fflush(stdout);
    // _Exit runs no destructors and need not flush stdio, hence the explicit flush just before it.
    std::_Exit(0);
}
