// The loopback listener over real sockets: the media route, the IPC route with its checks,
// bodies and replies, and a crowd of idle strangers that must not keep pages from being served.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "commands/dispatch.h"
#include "fixture.h"
#include "loopback/log_budget.h"
#include "loopback/loopback.h"
#include "store_standin.h"

using namespace media_test;
using nlohmann::json;

namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    int status = 0;
    HeaderList headers;
    std::string body;
    const std::string* header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return &v;
        return nullptr;
    }
};

// One connection to the listener speaking plain HTTP/1.1.
class Conn {
public:
    explicit Conn(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
        timeval limit{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Conn() { ::close(fd_); }

    // Sends the request and reads one reply; status 0 when the connection ended first.
    HttpReply request(const std::string& bytes, bool head_only = false) {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        while (buf_.find("\r\n\r\n") == std::string::npos && fill()) {}
        HttpReply r;
        auto end = buf_.find("\r\n\r\n");
        if (end == std::string::npos) return r;
        std::string h = buf_.substr(0, end);
        buf_.erase(0, end + 4);
        r.status = std::stoi(h.substr(9, 3));
        std::size_t pos = h.find("\r\n");
        std::uint64_t length = 0;
        while (pos != std::string::npos) {
            auto next = h.find("\r\n", pos + 2);
            std::string field = h.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            auto colon = field.find(": ");
            r.headers.emplace_back(field.substr(0, colon), field.substr(colon + 2));
            if (r.headers.back().first == "Content-Length") length = std::stoull(r.headers.back().second);
            pos = next;
        }
        if (head_only) return r;
        while (buf_.size() < length && fill()) {}
        r.body = buf_.substr(0, length);
        buf_.erase(0, length);
        return r;
    }

    // Whether the listener closed the connection (within the receive time-out).
    bool closed_by_peer() {
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

private:
    bool fill() {
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int fd_ = -1;
    std::string buf_;
};

std::string path_of(const std::string& base_url) { return base_url.substr(base_url.find('/', 7)); }

std::string register_object(std::uint64_t size, const std::string& mime = "") {
    const std::string id = fresh_id("obj" + std::to_string(size));
    put_stream(id, store().origin() + "/obj" + std::to_string(size) + "/" + id, "", mime);
    return id;
}

// A stand-in for the shell's main thread: calls are dispatched one at a time on a thread of
// its own, as the shell posts them to its event loop.
class MainThread {
public:
    MainThread() : thread_([this] { run(); }) {}
    ~MainThread() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lk(mu_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// The shell's handling of a call: dispatched on the main thread, an unknown name rejected.
void dispatch_on(MainThread& main, varnela::LoopbackIpcCall c) {
    main.post([c = std::move(c)]() mutable {
        varnela::Invocation inv;
        inv.name = c.call.command;
        inv.payload = std::move(c.call.payload);
        inv.headers = std::move(c.call.headers);
        inv.app = app();
        inv.window_label = c.label;
        inv.responder = c.responder;
        if (!varnela::dispatch_command(std::move(inv)))
            c.responder->respond(varnela::Reply::error("Command " + c.call.command + " not found"));
    });
}

constexpr const char* kMainKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kSettingsKey = "fedcba9876543210fedcba9876543210";

}  // namespace

class Loopback : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        store().clear_requests();
        // The object's size is the number after "obj" in its fileId.
        store().set_handler([](const StoreRequest& r) {
            if (!r.target.starts_with("/obj")) return StoreReply{404, {}, ""};
            std::string digits = r.target.substr(4, r.target.find('/', 1) - 4);
            return ranged_reply(r, std::stoull(digits));
        });
        auto started = varnela::LoopbackListener::start(app());
        ASSERT_TRUE(started.ok()) << started.error();
        listener = std::move(*started);
        host = "127.0.0.1:" + std::to_string(listener->port());
        prefix = path_of(listener->media_base_url());
        ipc = path_of(listener->ipc_base_url());
        listener->register_invoke_key(kMainKey, "main");
        listener->register_invoke_key(kSettingsKey, "settings");
    }
    std::string get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
        return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }
    // A POST of the page: app origin and the main window's key unless `fields` replaces them.
    std::string post(const std::string& command, const std::string& body, const std::string& type = "application/json",
                     const std::string& fields = "Origin: varnela-app://localhost\r\nVarnela-Invoke-Key: " +
                                                 std::string(kMainKey) + "\r\n") {
        return "POST " + ipc + command + " HTTP/1.1\r\nHost: " + host + "\r\n" + fields + "Content-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Handler that answers every call with what it received.
    void echo_calls() {
        listener->set_ipc_handler([this](varnela::LoopbackIpcCall c) {
            calls += 1;
            if (c.call.payload.index() == 1)
                return c.responder->respond(varnela::Reply::bytes(std::get<1>(std::move(c.call.payload))));
            json headers = json::object();
            for (const auto& [k, v] : c.call.headers.items) headers[k] = v;
            c.responder->respond(varnela::Reply::json(json{{"label", c.label},
                                                           {"command", c.call.command},
                                                           {"payload", std::get<0>(c.call.payload)},
                                                           {"headers", headers}}));
        });
    }
    std::unique_ptr<varnela::LoopbackListener> listener;
    std::string host, prefix, ipc;
    std::atomic<int> calls{0};
};

// ---- media route

TEST_F(Loopback, MediaRangedReplyHasTheSchemeHeadersInOrderWithThePageOrigin) {
    EXPECT_TRUE(listener->media_base_url().starts_with("http://127.0.0.1:"));
    EXPECT_EQ(prefix.size(), 1 + 32 + 1);
    EXPECT_EQ(ipc, prefix + "ipc/");
    const std::string id = register_object(5000000, "video/mp4");
    Conn c(listener->port());
    auto r = c.request(get(prefix + id, "Range: bytes=100-199\r\n"));
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.headers, (HeaderList{{"Access-Control-Allow-Origin", "varnela-app://localhost"},
                                     {"Accept-Ranges", "bytes"},
                                     {"Content-Type", "video/mp4"},
                                     {"Content-Length", "100"},
                                     {"Content-Range", "bytes 100-199/5000000"}}));
    EXPECT_EQ(r.body, object_bytes(100, 200));

    // HEAD on the same connection: the same head, no body.
    auto h = c.request(get(prefix + id, "Range: bytes=100-199\r\n", "HEAD"), true);
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.headers, r.headers);
    auto after = c.request(get(prefix + "unknown"));
    EXPECT_EQ(after.status, 404);
    EXPECT_EQ(after.body, "kayıtsız medya");
}

TEST_F(Loopback, MediaFullReadReturnsExactlyTheObject) {
    const std::uint64_t size = 9 * 1048576 + 12345;
    const std::string id = register_object(size);
    Conn c(listener->port());
    std::string all;
    while (all.size() < size) {
        auto r = c.request(get(prefix + id, "Range: bytes=" + std::to_string(all.size()) + "-\r\n"));
        ASSERT_EQ(r.status, 206);
        ASSERT_FALSE(r.body.empty());
        all += r.body;
    }
    EXPECT_EQ(all.size(), size);
    EXPECT_TRUE(all == object_bytes(0, size));
}

TEST_F(Loopback, MediaRefusesOtherHostsMethodsAndSecrets) {
    const std::string id = register_object(1000);
    struct Case {
        std::string request;
        int status;
    };
    const std::string wrong_secret = "/" + std::string(32, '0') + "/" + id;
    const Case cases[] = {
        {"GET " + prefix + id + " HTTP/1.1\r\nHost: evil.example:80\r\n\r\n", 400},
        {"GET " + prefix + id + " HTTP/1.1\r\nHost: localhost:" + std::to_string(listener->port()) + "\r\n\r\n", 400},
        {"GET " + prefix + id + " HTTP/1.1\r\n\r\n", 400},
        {get(prefix + id, "", "POST"), 405},
        {get(prefix + id, "", "OPTIONS"), 405},
        {get(wrong_secret), 404},
        {get("/" + id), 404},
        {"garbage\r\n\r\n", 400},
        {get(prefix + id, "X-Long: " + std::string(20000, 'x') + "\r\n"), 431},
        {get(prefix + id), 200},
    };
    for (const auto& c : cases) {
        Conn conn(listener->port());
        EXPECT_EQ(conn.request(c.request).status, c.status) << c.request.substr(0, 200);
    }
}

// ---- IPC route

TEST_F(Loopback, PreflightIsAnsweredForTheAppOriginOnly) {
    Conn c(listener->port());
    auto ok = c.request(get(ipc + "settings_get",
                            "Origin: varnela-app://localhost\r\nAccess-Control-Request-Method: POST\r\n"
                            "Access-Control-Request-Headers: content-type,varnela-invoke-key\r\n"
                            "Access-Control-Request-Private-Network: true\r\n",
                            "OPTIONS"));
    EXPECT_EQ(ok.status, 204);
    EXPECT_EQ(ok.headers, (HeaderList{{"Access-Control-Allow-Origin", "varnela-app://localhost"},
                                      {"Access-Control-Allow-Methods", "POST"},
                                      {"Access-Control-Allow-Headers", "content-type,varnela-invoke-key"},
                                      {"Access-Control-Max-Age", "600"},
                                      {"Access-Control-Allow-Private-Network", "true"},
                                      {"Content-Length", "0"}}));
    // Without the private-network question the answer does not volunteer it.
    auto plain = c.request(get(ipc + "x", "Origin: varnela-app://localhost\r\n", "OPTIONS"));
    EXPECT_EQ(plain.status, 204);
    EXPECT_EQ(plain.header("Access-Control-Allow-Private-Network"), nullptr);

    for (const std::string origin : {"Origin: https://evil.example.test\r\n", "Origin: null\r\n", ""}) {
        Conn other(listener->port());
        auto r =
            other.request(get(ipc + "settings_get", origin + "Access-Control-Request-Method: POST\r\n", "OPTIONS"));
        EXPECT_EQ(r.status, 403) << origin;
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), nullptr);
    }
}

TEST_F(Loopback, CallsWithoutSecretHostOriginOrKeyAreRefused) {
    echo_calls();
    const std::string app_origin = "Origin: varnela-app://localhost\r\n";
    const std::string main_key = "Varnela-Invoke-Key: " + std::string(kMainKey) + "\r\n";
    listener->register_invoke_key("forgotten-key-forgotten-key-0000", "call-video");
    listener->forget_invoke_key("forgotten-key-forgotten-key-0000");
    const std::string wrong_secret_path = "/" + std::string(32, '0') + "/ipc/idle_ms";
    struct Case {
        std::string what, request;
    };
    const Case cases[] = {
        {"wrong secret", "POST " + wrong_secret_path + " HTTP/1.1\r\nHost: " + host + "\r\n" + app_origin + main_key +
                             "Content-Length: 0\r\n\r\n"},
        {"wrong host", "POST " + ipc + "idle_ms HTTP/1.1\r\nHost: localhost:" + std::to_string(listener->port()) +
                           "\r\n" + app_origin + main_key + "Content-Length: 0\r\n\r\n"},
        {"no host", "POST " + ipc + "idle_ms HTTP/1.1\r\n" + app_origin + main_key + "Content-Length: 0\r\n\r\n"},
        {"two hosts", "POST " + ipc + "idle_ms HTTP/1.1\r\nHost: " + host + "\r\nHost: " + host + "\r\n" + app_origin +
                          main_key + "Content-Length: 0\r\n\r\n"},
        {"no origin", post("idle_ms", "", "application/json", main_key)},
        {"other origin", post("idle_ms", "", "application/json", "Origin: https://evil.example.test\r\n" + main_key)},
        {"origin with path",
         post("idle_ms", "", "application/json", "Origin: varnela-app://localhost/\r\n" + main_key)},
        {"no key", post("idle_ms", "", "application/json", app_origin)},
        {"unknown key", post("idle_ms", "", "application/json",
                             app_origin + "Varnela-Invoke-Key: 0123456789abcdef0123456789abcdee\r\n")},
        {"forgotten key", post("idle_ms", "", "application/json",
                               app_origin + "Varnela-Invoke-Key: forgotten-key-forgotten-key-0000\r\n")},
        {"GET", get(ipc + "idle_ms", app_origin + main_key)},
    };
    for (const auto& c : cases) {
        Conn conn(listener->port());
        auto r = conn.request(c.request);
        EXPECT_EQ(r.status, 403) << c.what;
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), nullptr) << c.what;
        EXPECT_EQ(r.body, "") << c.what;
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST(LogBudget, WritesAFewLinesPerWindowAndCountsTheRest) {
    using namespace std::chrono_literals;
    varnela::loopback::LogBudget budget(2, 10s);
    const auto t0 = varnela::loopback::LogBudget::Clock::time_point{} + 1h;
    struct Step {
        std::chrono::milliseconds at;
        bool write;
        std::uint64_t dropped_before;
    };
    const Step steps[] = {
        {0ms, true, 0},     {1ms, true, 0},     {2ms, false, 0},  {9999ms, false, 0},
        {10000ms, true, 2}, {10001ms, true, 0}, {10002ms, false, 0},
        {60000ms, true, 1},  // a quiet spell in between changes nothing but the window
    };
    for (const auto& s : steps) {
        auto v = budget.admit(t0 + s.at);
        EXPECT_EQ(v.write, s.write) << s.at.count();
        EXPECT_EQ(v.dropped_before, s.dropped_before) << s.at.count();
    }
}

TEST_F(Loopback, AFloodOfRefusedRequestsWritesAFewLogLines) {
    // stderr goes to a file while 200 requests with a wrong secret are refused.
    char path[] = "/tmp/varnela-refusals-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    const std::string wrong = "POST /" + std::string(32, '0') + "/ipc/idle_ms HTTP/1.1\r\nHost: " + host +
                              "\r\nContent-Length: 0\r\n\r\n";
    int refused = 0;
    for (int i = 0; i < 200; ++i) refused += Conn(listener->port()).request(wrong).status == 403;
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string logged;
    char buf[4096];
    ::lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file, buf, sizeof buf)) > 0;) logged.append(buf, static_cast<std::size_t>(n));
    ::close(file);
    ::unlink(path);
    EXPECT_EQ(refused, 200);
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = logged.find("[ipc] refused", at)) != std::string::npos; ++at) ++lines;
    EXPECT_LE(lines, 12u) << logged;
}

TEST_F(Loopback, CallsCarryTheLabelOfTheirKeyAndTheirPayload) {
    echo_calls();
    Conn c(listener->port());
    // JSON call from the main window; the command name is percent-decoded.
    auto r = c.request(post("settings%5Fget?ignored", R"({"a":[1,2,{"b":"ç"}]})"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(*r.header("Content-Type"), "application/json");
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "varnela-app://localhost");
    auto got = json::parse(r.body);
    EXPECT_EQ(got["label"], "main");
    EXPECT_EQ(got["command"], "settings_get");
    EXPECT_EQ(got["payload"], json::parse(R"({"a":[1,2,{"b":"ç"}]})"));
    EXPECT_FALSE(got["headers"].contains("Varnela-Invoke-Key"));
    EXPECT_EQ(got["headers"]["Origin"], "varnela-app://localhost");

    // An empty JSON body is an empty object; the settings window's key gives its label.
    const std::string settings_fields =
        "Origin: varnela-app://localhost\r\nvarnela-invoke-key: " + std::string(kSettingsKey) + "\r\nx-up-id: 7\r\n";
    auto empty = c.request(post("idle_ms", "", "application/json; charset=utf-8", settings_fields));
    ASSERT_EQ(empty.status, 200) << empty.body;
    got = json::parse(empty.body);
    EXPECT_EQ(got["label"], "settings");
    EXPECT_EQ(got["payload"], json::object());
    EXPECT_EQ(got["headers"]["x-up-id"], "7");
    EXPECT_FALSE(got["headers"].contains("varnela-invoke-key"));

    // Raw bytes, every byte value, come back as octet-stream.
    std::string bytes;
    for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>(i & 255));
    auto raw = c.request(post("media_cache_put", bytes, "application/octet-stream"));
    ASSERT_EQ(raw.status, 200);
    EXPECT_EQ(*raw.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(*raw.header("Access-Control-Allow-Origin"), "varnela-app://localhost");
    EXPECT_TRUE(raw.body == bytes);
    EXPECT_EQ(calls.load(), 3);
}

TEST_F(Loopback, ARawBodyOf64MiBArrivesByteExact) {
    std::atomic<bool> exact{false};
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) {
        const auto& body = std::get<1>(c.call.payload);
        bool same = body.size() == (64u << 20);
        for (std::size_t i = 0; same && i < body.size(); ++i)
            same = body[i] == static_cast<std::uint8_t>(object_byte(i));
        exact = same;
        c.responder->respond(varnela::Reply::bytes(std::get<1>(std::move(c.call.payload))));
    });
    const std::string body = object_bytes(0, 64u << 20);
    Conn c(listener->port());
    auto r = c.request(post("upload_to_url", body, "application/octet-stream"));
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(exact.load());
    EXPECT_EQ(r.body.size(), body.size());
    EXPECT_TRUE(r.body == body);
}

TEST_F(Loopback, UnreadableBodiesAreRejectedWithTheReason) {
    echo_calls();
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    struct Case {
        std::string body, type, reason;
    };
    const Case cases[] = {
        {"{not json", "application/json", "invalid JSON"},
        {deep, "application/json", "JSON nested deeper than 512 levels"},
        {"{}", "text/plain", "content type text/plain is neither JSON nor raw bytes"},
    };
    Conn c(listener->port());
    for (const auto& k : cases) {
        auto r = c.request(post("plugin:event|emit", k.body, k.type));
        EXPECT_EQ(r.status, 400) << k.reason;
        EXPECT_EQ(*r.header("Content-Type"), "application/json");
        EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "varnela-app://localhost");
        EXPECT_EQ(json::parse(r.body), k.reason);
    }
    // The same connection, and the listener, still serve.
    EXPECT_EQ(c.request(post("idle_ms", "{}")).status, 200);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(Loopback, CallsReachDispatchAndItsAnswersComeBack) {
    MainThread main;
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) { dispatch_on(main, std::move(c)); });
    Conn c(listener->port());
    auto set = c.request(post("settings_set", R"({"value":"{\"theme\":\"dark\"}"})"));
    EXPECT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.body, "null");
    auto get = c.request(post("settings_get", ""));
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(json::parse(get.body), "{\"theme\":\"dark\"}");
    auto bad = c.request(post("settings_set", "{}"));
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(
        json::parse(bad.body).get<std::string>().starts_with("invalid args `value` for command `settings_set`"));
    auto unknown = c.request(post("Settings_get", "{}"));
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(json::parse(unknown.body), "Command Settings_get not found");
}

TEST_F(Loopback, ALargeApiFetchFrameArrivesWhole) {
    MainThread main;
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) { dispatch_on(main, std::move(c)); });
    const std::uint64_t size = 10u << 20;
    const std::string url = store().origin() + "/obj" + std::to_string(size) + "/x";
    Conn c(listener->port());
    auto r = c.request(
        post("api_fetch",
             json{{"method", "GET"}, {"url", url}, {"headers", json::object()}, {"followRedirects", false}}.dump()));
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(*r.header("Content-Type"), "application/octet-stream");
    ASSERT_GE(r.body.size(), 4u);
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(r.body[i])) << (8 * i);
    ASSERT_LE(4 + n, r.body.size());
    auto meta = json::parse(r.body.substr(4, n));
    EXPECT_EQ(meta["status"], 200);
    EXPECT_EQ(meta["url"], url);
    EXPECT_EQ(r.body.size() - 4 - n, size);
    EXPECT_TRUE(r.body.substr(4 + n) == object_bytes(0, size));
}

// ---- strangers holding connections

namespace {

// Opens a connection without waiting for the handshake; -1 when no descriptor was left.
int open_idle(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

TEST_F(Loopback, TwoThousandIdleStrangersDoNotKeepPagesFromBeingServed) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    ASSERT_GE(lim.rlim_cur, 2200u) << "the test needs 2,000 descriptors of its own";

    MainThread main;
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) { dispatch_on(main, std::move(c)); });
    const int before = open_descriptors();
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        int fd = open_idle(listener->port());
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // One stranger even sends half a head, without the secret.
    (void)::send(idle[0], "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const std::string id = register_object(1000);
    {
        Conn c(listener->port());
        auto media = c.request(get(prefix + id));
        EXPECT_EQ(media.status, 200);
        EXPECT_EQ(media.body, object_bytes(0, 1000));
        auto set = c.request(post("settings_set", R"({"value":"{\"n\":1}"})"));
        EXPECT_EQ(set.status, 200) << set.body;
        EXPECT_EQ(json::parse(c.request(post("settings_get", "")).body), "{\"n\":1}");
    }
    // A page that keeps its connection after showing the secret keeps it while strangers come.
    Conn page(listener->port());
    ASSERT_EQ(page.request(post("os_lock_state", "")).status, 200);
    std::vector<int> more;
    for (int i = 0; i < 500; ++i) more.push_back(open_idle(listener->port()));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(page.request(post("os_lock_state", "")).status, 200);

    // The listener holds no more than its cap of connections, whatever the strangers open (a
    // few more descriptors belong to the stand-in store and the media fetch's HTTP client).
    EXPECT_LE(open_descriptors() - before - static_cast<int>(idle.size() + more.size()), 1 + 128 + 16);
    for (int fd : idle) ::close(fd);
    for (int fd : more) ::close(fd);
}

TEST_F(Loopback, AConnectionWithoutTheSecretIsClosedAfterAFewSeconds) {
    Conn stranger(listener->port());
    Conn page(listener->port());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(page.request(get(prefix + "unknown")).status == 404);
    ASSERT_EQ(stranger.request("GET /" + std::string(32, '0') + "/x HTTP/1.1\r\nHost: " + host + "\r\n\r\n").status,
              404);
    // The stranger, even after a well-formed request, is closed; the page is not.
    EXPECT_TRUE(stranger.closed_by_peer());
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::seconds(4));
    EXPECT_LE(waited, std::chrono::seconds(10));
    EXPECT_EQ(page.request(get(prefix + "unknown")).status, 404);
}

TEST_F(Loopback, OutOfDescriptorsTheListenerPausesInsteadOfSpinningAndRecovers) {
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    std::vector<int> strangers;
    for (int i = 0; i < 50; ++i) strangers.push_back(open_idle(listener->port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 50; ++i) strangers.push_back(open_idle(listener->port()));
    // No new descriptor can be made now: the listener's accept fails while connections wait.
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    rusage r0{}, r1{};
    ::getrusage(RUSAGE_SELF, &r0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::getrusage(RUSAGE_SELF, &r1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    auto cpu_us = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    // A loop that retried at once would burn the whole second.
    EXPECT_LT(cpu_us(r1) - cpu_us(r0), 400000L);

    Conn page(listener->port());
    EXPECT_EQ(page.request(get(prefix + "unknown")).status, 404);
    for (int fd : strangers) ::close(fd);
}
