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
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "commands/dispatch.h"
#include "core/held_bytes.h"
#include "fixture.h"
#include "loopback/calls.h"
#include "loopback/http.h"
#include "loopback/log_budget.h"
#include "loopback/loopback.h"
#include "net/net.h"
#include "store_standin.h"

using namespace media_test;
using nlohmann::json;
using varnela::kBlockSize;

namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One parsed reply. The headers stay a list in arrival order, since some tests compare the whole
// list and so also catch a header that is extra or out of place.
struct HttpReply {
    int status = 0;
    HeaderList headers;
    std::string body;
    // Matches the exact spelling and returns the first hit. The pointer leads into this reply and
    // is valid only as long as it lives; a missing header gives null, so tests that dereference
    // the result directly count on the header being there.
    const std::string* header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return &v;
        return nullptr;
    }
};

// One connection to the listener on loopback, with what it has read so far.
class Stream {
public:
    // The time-out applies to each recv, not to a whole reply, and turns a listener that stays
    // silent into a failed check instead of a hanging test. A failed connect is recorded and the
    // object still exists; its reads then find nothing.
    Stream(std::uint16_t port, int timeout_s) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
        timeval limit{timeout_s, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Stream() { ::close(fd_); }
    int fd() const { return fd_; }
    // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
    // the number has gone to another socket.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a connection closed
    // by the peer into an error instead of a SIGPIPE that would end the test process. An error
    // just stops the writing: the listener may refuse a request before reading it to its end, and
    // what is read afterwards tells the outcome.
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Whether the listener closed the connection (within the receive time-out).
    bool closed_by_peer() {
        // Bytes still in the buffer mean that something came which has not been read, and that
        // counts as not closed. recv gives 0 for an orderly end; a time-out or a reset gives -1
        // and so also false. A byte that does arrive here is lost, so this belongs at the end of
        // an exchange.
        if (!buf_.empty()) return false;
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

protected:
    // Adds what one recv delivers, up to 64 KiB. An end, an error and a time-out look the same to
    // the callers: they get false and work with what is in the buffer.
    bool fill() {
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int fd_ = -1;
    // Bytes received and not yet used. Readers erase just what they consume, so the start of a
    // body that came along with its head, or of the next message, is still there for the next
    // read.
    std::string buf_;
};

// One connection to the listener speaking plain HTTP/1.1.
class Conn : public Stream {
public:
    explicit Conn(std::uint16_t port) : Stream(port, 20) {}

    // Sends the request and reads one reply; status 0 when the connection ended first.
    HttpReply request(const std::string& bytes, bool head_only = false) {
        write(bytes);
        std::uint64_t length = 0;
        HttpReply r = read_head(length);
        // A reply to HEAD names the length of a body that does not follow; waiting for it would
        // last until the time-out.
        if (head_only || r.status == 0) return r;
        r.body = read_body(length);
        return r;
    }
    // Reads the head of a reply (status 0 when the connection ended first) and its Content-Length.
    HttpReply read_head(std::uint64_t& length) {
        while (buf_.find("\r\n\r\n") == std::string::npos && fill()) {}
        HttpReply r;
        auto end = buf_.find("\r\n\r\n");
        if (end == std::string::npos) return r;
        std::string h = buf_.substr(0, end);
        buf_.erase(0, end + 4);
        // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
        r.status = std::stoi(h.substr(9, 3));
        std::size_t pos = h.find("\r\n");
        length = 0;
        while (pos != std::string::npos) {
            // `pos` is at the line break before a field. The blank line was cut off with the end
            // of the head, so the last field has no break after it: `next` is then npos, the
            // substring runs to the end, and the loop stops.
            auto next = h.find("\r\n", pos + 2);
            std::string field = h.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            auto colon = field.find(": ");
            r.headers.emplace_back(field.substr(0, colon), field.substr(colon + 2));
            if (r.headers.back().first == "Content-Length") length = std::stoull(r.headers.back().second);
            pos = next;
        }
        return r;
    }
    // Reads a chunked body to its last chunk; `whole` says whether the last chunk came before
    // the connection ended.
    std::string read_chunked(bool& whole) {
        // A chunk is its size in hex, a line break, the data and another line break, which is why
        // n + 2 bytes are awaited. A chunk of 5 with "hello" and then a chunk of 0 give "hello"
        // with `whole` true; without the chunk of 0 the result is the same text with `whole`
        // false. A chunk cut off in the middle is left out.
        std::string body;
        whole = false;
        for (;;) {
            while (buf_.find("\r\n") == std::string::npos && fill()) {}
            auto eol = buf_.find("\r\n");
            if (eol == std::string::npos) return body;
            const std::size_t n = std::stoull(buf_.substr(0, eol), nullptr, 16);
            buf_.erase(0, eol + 2);
            while (buf_.size() < n + 2 && fill()) {}
            if (buf_.size() < n + 2) return body;
            if (n == 0) {
                whole = buf_.compare(0, 2, "\r\n") == 0;
                buf_.erase(0, 2);
                return body;
            }
            body += buf_.substr(0, n);
            buf_.erase(0, n + 2);
        }
    }
    // Reads up to `n` body bytes: fewer when the connection ends or nothing comes in time.
    std::string read_body(std::uint64_t n) {
        while (buf_.size() < n && fill()) {}
        std::string body = buf_.substr(0, n);
        buf_.erase(0, body.size());
        return body;
    }
};

std::string path_of(const std::string& base_url) { return base_url.substr(base_url.find('/', 7)); }

// The size goes into the store's URL, as in "/obj1000/", where the fixture's handler reads it
// back, so a test can have an object of a given size without setting up the store. What comes back
// is the id to put after `prefix`.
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
                // The queue is empty here only when stopping. Jobs posted before the destructor
                // ran are still carried out, since `stop_` takes effect only once the queue has
                // run dry.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock, so other threads can post while a call is being dispatched.
            job();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    // Declared last: members are set up in this order, and the thread uses the mutex, the queue
    // and the flag as soon as it starts.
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
        // Copied and not moved, as is the command name: when dispatch_command turns the name down,
        // the rejection below still needs both.
        inv.responder = c.responder;
        if (!varnela::dispatch_command(std::move(inv)))
            c.responder->respond(varnela::Reply::error("Command " + c.call.command + " not found"));
    });
}

constexpr const char* kMainKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kSettingsKey = "fedcba9876543210fedcba9876543210";

}  // namespace

// Answers a call with what it carried: a raw body as it came, else its label, command, payload
// and headers.
void echo(varnela::LoopbackIpcCall& c) {
    // Index 1 of the payload is raw bytes, index 0 JSON. Raw calls come back without their label
    // or headers, so tests that look at those send JSON.
    if (c.call.payload.index() == 1)
        return c.responder->respond(varnela::Reply::bytes(std::get<1>(std::move(c.call.payload))));
    json headers = json::object();
    for (const auto& [k, v] : c.call.headers.items) headers[k] = v;
    c.responder->respond(varnela::Reply::json(json{{"label", c.label},
                                                   {"command", c.call.command},
                                                   {"payload", std::get<0>(c.call.payload)},
                                                   {"headers", headers}}));
}

// Starts a listener for each test and keeps the pieces that requests are made of: `host` with its
// port, `prefix` with the secret, and `ipc` below it. Two keys are registered, one for each of two
// window labels, and the label a call carries follows from its key. A class that overrides SetUp
// has to call this one first.
class Loopback : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        store().clear_requests();
        // The object's size is the number after "obj" in its fileId.
        store().set_handler([](const StoreRequest& r) {
            if (!r.target.starts_with("/obj")) return StoreReply{404, {}, ""};
            // For "/obj5000000/x" the search from index 1 finds the slash at 11, and substr(4, 7)
            // is "5000000".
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
    // `extra` brings its own line breaks; the break added after it is the blank line that ends the
    // head. `method` lets the same helper make HEAD, OPTIONS and POST requests without a body.
    std::string get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
        return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }
    // A POST of the page: app origin and the main window's key unless `fields` replaces them.
    std::string post(const std::string& command, const std::string& body, const std::string& type = "application/json",
                     const std::string& fields = "Origin: varnela-app://localhost\r\nVarnela-Invoke-Key: " +
                                                 std::string(kMainKey) + "\r\n") {
        // `fields` stands for the origin and the key together, so a test that changes one of them
        // has to pass the other again.
        return "POST " + ipc + command + " HTTP/1.1\r\nHost: " + host + "\r\n" + fields + "Content-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Handler that answers every call with what it received.
    void echo_calls() {
        listener->set_ipc_handler([this](varnela::LoopbackIpcCall c) {
            calls += 1;
            echo(c);
        });
    }
    std::unique_ptr<varnela::LoopbackListener> listener;
    std::string host, prefix, ipc;
    // Counts the calls that reached the handler, so a refused request must leave it alone. Atomic
    // because the handler does not run on the test's thread.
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
    // Doubles as a check on HEAD: body bytes sent by mistake would stand before this reply and
    // spoil its status line.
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
        // Asks from the first byte still lacking. A reply may hold less than the rest, hence the
        // loop; the check for an empty body keeps it from running for ever.
        auto r = c.request(get(prefix + id, "Range: bytes=" + std::to_string(all.size()) + "-\r\n"));
        ASSERT_EQ(r.status, 206);
        ASSERT_FALSE(r.body.empty());
        all += r.body;
    }
    EXPECT_EQ(all.size(), size);
    // EXPECT_TRUE and not EXPECT_EQ: on a mismatch the latter would print both bodies, megabytes
    // each.
    EXPECT_TRUE(all == object_bytes(0, size));
}

// A stream of kObjectSize bytes whose first reply through the listener spans blocks 0 to 2.
class StreamedReply : public Loopback {
protected:
    // Blocks are 2 MiB, 2,097,152 bytes: 5,000,000 bytes are two full blocks and a third of
    // 805,696.
    static constexpr std::uint64_t kObjectSize = 5000000;
    static bool asks_for_block_one(const StoreRequest& r) {
        const std::string* range = r.header("range");
        // Block 1 begins at 2,097,152. The dash keeps a longer number with the same leading digits
        // from matching.
        return range && range->starts_with("bytes=2097152-");
    }
    // Registers a fresh stream, asks for its first reply on `c` and reads the reply's head.
    HttpReply ask_for_first_reply(Conn& c, std::uint64_t& length) {
        const std::string id = fresh_id("streamed");
        put_stream(id, store().origin() + "/s/" + id);
        c.write(get(prefix + id, "Range: bytes=0-\r\n"));
        return c.read_head(length);
    }
};

TEST_F(StreamedReply, GoesOutAsItsBlocksArrive) {
    // The reply covers blocks 0 to 2; the store answers block 1 only once released. The head
    // and block 0 reach the page meanwhile, the rest follows when it comes.
    auto hold = Hold::make();
    store().set_handler([hold](const StoreRequest& r) {
        if (asks_for_block_one(r)) hold->wait();
        return ranged_reply(r, kObjectSize);
    });
    Conn c(listener->port());
    std::uint64_t length = 0;
    auto r = ask_for_first_reply(c, length);
    const std::string first = r.status ? c.read_body(kBlockSize) : "";
    // Released before the first ASSERT: a failing one leaves the test at once, and the store's
    // handler could be left waiting.
    hold->release();
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(*r.header("Content-Range"), "bytes 0-4999999/5000000");
    EXPECT_TRUE(first == object_bytes(0, kBlockSize));
    EXPECT_TRUE(c.read_body(length - kBlockSize) == object_bytes(kBlockSize, kObjectSize));
}

TEST_F(StreamedReply, EndsItsConnectionWhenALaterBlockFails) {
    // Its head has gone out with the whole length: the page sees a body cut short, and asks again.
    store().set_handler([](const StoreRequest& r) {
        return asks_for_block_one(r) ? StoreReply{500, {}, ""} : ranged_reply(r, kObjectSize);
    });
    Conn c(listener->port());
    std::uint64_t length = 0;
    auto r = ask_for_first_reply(c, length);
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(length, kObjectSize);
    // Block 0 arrives whole and then the connection ends, so read_body comes back early, with
    // fewer bytes than `length`.
    EXPECT_TRUE(c.read_body(length) == object_bytes(0, kBlockSize));
    EXPECT_TRUE(c.closed_by_peer());
}

// A media element reads one open-ended reply as far as it needs; the reply goes on block after
// block, each fetched once the connection has taken the ones before it.
TEST_F(Loopback, AnOpenEndedReplyGoesOnToTheEndOfTheStreamFromTheSourceMemoryOrDisk) {
    const std::uint64_t size = 9 * 1048576 + 12345;  // five blocks, the last one short
    const std::string id = register_object(size);
    struct Case {
        const char* label;
        std::function<void()> before;  // what the stream's blocks are in when the reply is asked for
        const char* counter;           // where its blocks come from
    };
    // The order matters: the first case fills the memory the second reads from, and the third lets
    // those blocks reach the disk, drops the memory state and registers the stream again under the
    // same id.
    const Case cases[] = {
        {"cold", [] {}, "upstreamRequests"},
        {"in memory", [] {}, "ramHits"},
        {"on disk",
         [&] {
             flush_disk_writes();
             varnela::media::reset_media_state(app());
             put_stream(id, store().origin() + "/obj" + std::to_string(size) + "/" + id);
         },
         "diskHits"},
    };
    for (const auto& k : cases) {
        k.before();
        // The counters run on through the test, so each case compares the growth since this point.
        // It is taken after before(), whose own work must not count.
        const auto upstream = stat("upstreamRequests"), from = stat(k.counter);
        Conn c(listener->port());
        auto r = c.request(get(prefix + id, "Range: bytes=1000-\r\n"));
        ASSERT_EQ(r.status, 206) << k.label;
        EXPECT_EQ(*r.header("Content-Range"), "bytes 1000-" + std::to_string(size - 1) + "/" + std::to_string(size))
            << k.label;
        EXPECT_TRUE(r.body == object_bytes(1000, size)) << k.label << ": " << r.body.size() << " bytes";
        EXPECT_EQ(stat(k.counter) - from, 5u) << k.label;
        if (k.counter != std::string("upstreamRequests")) {
            EXPECT_EQ(stat("upstreamRequests"), upstream) << k.label;
        }
        // A closed range across block boundaries ends where it was asked to, on the same connection.
        auto part = c.request(get(prefix + id, "Range: bytes=2097000-6291500\r\n"));
        // Byte 2,097,000 is in block 0 and byte 6,291,500 in block 3, which begins at 6,291,456,
        // so four blocks take part. The end of a range is inclusive, that of object_bytes is not:
        // hence 6,291,501 below.
        EXPECT_EQ(*part.header("Content-Range"), "bytes 2097000-6291500/" + std::to_string(size)) << k.label;
        EXPECT_TRUE(part.body == object_bytes(2097000, 6291501)) << k.label;
    }
}

// A stream whose block `kSlowBlock` the store answers only after a long delay.
class UnreadReply : public Loopback {
protected:
    static constexpr std::uint64_t kObjectSize = 40 * 1048576;
    // The stream has 20 blocks of 2 MiB; this one starts at 24 MiB, far enough in for a reply to
    // be well under way.
    static constexpr std::uint64_t kSlowBlock = 12;
    void SetUp() override {
        Loopback::SetUp();
        store().set_handler([](const StoreRequest& r) {
            StoreReply reply = ranged_reply(r, kObjectSize);
            const std::string* range = r.header("range");
            // Only a request for exactly this block is slow, so the ones before it come without
            // delay and a reply stands still at a known place.
            if (range && *range == "bytes=" + std::to_string(kSlowBlock * kBlockSize) + "-" +
                                       std::to_string((kSlowBlock + 1) * kBlockSize - 1))
                reply.delay_ms = 30000;
            return reply;
        });
    }
    // The blocks of the stream the store has been asked for.
    static std::set<std::string> asked() {
        std::set<std::string> ranges;
        for (const auto& r : store().requests())
            if (const std::string* range = r.header("range")) ranges.insert(*range);
        return ranges;
    }
    // Waits until the store has been asked for nothing new for a while.
    static std::size_t settled_asks() {
        std::size_t n = asked().size();
        // Ten samples in a row without a change, 100 ms apart, count as settled: about a second of
        // quiet. A change starts the count again.
        for (int still = 0; still < 10;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::size_t now = asked().size();
            still = now == n ? still + 1 : 0;
            n = now;
        }
        return n;
    }
};

TEST_F(UnreadReply, APageThatReadsNothingHoldsAFewBlocksAndTheSessionsEndCutsIt) {
    const std::string id = fresh_id("unread");
    put_stream(id, store().origin() + "/u/" + id);
    Conn c(listener->port());
    // A small receive buffer keeps the kernel from taking much of the stream on the page's behalf,
    // which would let the listener fetch on.
    int small = 65536;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    c.write(get(prefix + id, "Range: bytes=0-\r\n"));
    std::uint64_t length = 0;
    auto r = c.read_head(length);
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(length, kObjectSize);
    // Reading nothing more, the page has the store asked for a few blocks, not for the stream.
    EXPECT_LE(settled_asks(), 8u);
    EXPECT_LE(varnela::held_answer_bytes(), 3 * kBlockSize);
    ASSERT_TRUE(varnela::media_cache_wipe(app()).ok());
    const std::string body = c.read_body(length);
    // What was on its way still arrives. The body is shorter than the promised length but correct
    // up to where it stops, and the memory held for the answer is given back.
    EXPECT_LT(body.size(), length);
    EXPECT_TRUE(body == object_bytes(0, body.size()));
    EXPECT_TRUE(wait_until([] { return varnela::held_answer_bytes() == 0; }));
}

TEST_F(UnreadReply, ClosingTheConnectionCancelsTheFetchUnderWay) {
    const std::string id = fresh_id("closed");
    put_stream(id, store().origin() + "/u/" + id);
    const int abandoned = store().abandoned();
    {
        Conn c(listener->port());
        c.write(get(prefix + id, "Range: bytes=0-\r\n"));
        std::uint64_t length = 0;
        ASSERT_EQ(c.read_head(length).status, 206);
        // Everything before the slow block, read as it comes.
        const std::string body = c.read_body(kSlowBlock * kBlockSize);
        ASSERT_TRUE(body == object_bytes(0, kSlowBlock * kBlockSize)) << body.size() << " bytes";
        // Blocks 0 to 12 make 13 ranges. Waiting for the thirteenth makes sure the slow fetch has
        // begun before the end of this scope closes the connection; without it there might be
        // nothing to cancel.
        ASSERT_TRUE(wait_until([&] { return asked().size() == kSlowBlock + 1; }));
    }
    EXPECT_TRUE(wait_until([&] { return store().abandoned() > abandoned; }));
    EXPECT_TRUE(wait_until([] { return varnela::held_answer_bytes() == 0; }));
    // Still 13: no block after the slow one is fetched for a page that has gone.
    EXPECT_EQ(settled_asks(), kSlowBlock + 1);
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
    // A connection of its own for each case, as a refusal may end the one it came on. The last
    // case asks properly for the same object and gets 200, which shows that the others fail for
    // what is wrong in them and not for a missing object.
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

    // The empty string stands for a request with no Origin line at all. Without the allow header
    // in the reply a browser keeps the answer from the page.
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
    // Registered and then withdrawn: the key was valid for a moment and must be refused like one
    // that was not registered.
    listener->register_invoke_key("forgotten-key-forgotten-key-0000", "call-video");
    listener->forget_invoke_key("forgotten-key-forgotten-key-0000");
    const std::string wrong_secret_path = "/" + std::string(32, '0') + "/ipc/idle_ms";
    struct Case {
        std::string what, request;
    };
    // Each request has one thing wrong and the rest right, so that a check that stopped working
    // shows up in its own case.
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
        // Status, empty body and missing allow header are the same for each reason, so the caller
        // cannot tell from the reply which check it failed.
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
    // Two lines are allowed per window of 10 s. 0 and 1 ms are written, 2 and 9999 ms dropped.
    // 10000 ms opens a new window and reports those 2; 10002 ms is dropped and reported as 1 by
    // the next written line, at 60000 ms. A dropped line has 0 in `dropped_before`.
    const Step steps[] = {
        {0ms, true, 0},     {1ms, true, 0},      {2ms, false, 0},    {9999ms, false, 0}, {10000ms, true, 2},
        {10001ms, true, 0}, {10002ms, false, 0}, {60000ms, true, 1},  // a quiet spell in between changes nothing but
                                                                      // the window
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
    const std::string wrong =
        "POST /" + std::string(32, '0') + "/ipc/idle_ms HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n";
    int refused = 0;
    // Adds up instead of asserting: a failed ASSERT would leave the test here with stderr still
    // pointing to the file. Each request has a connection of its own, closed at the end of the
    // statement.
    for (int i = 0; i < 200; ++i) refused += Conn(listener->port()).request(wrong).status == 403;
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string logged;
    char buf[4096];
    ::lseek(file, 0, SEEK_SET);
    // The duplicated descriptor shares its file position with `file`, so the position stood at the
    // end of the log until the lseek set it back.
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
    // %5F stands for an underscore and the part from the question mark on is dropped, so
    // "settings%5Fget?ignored" is the command settings_get.
    EXPECT_EQ(got["command"], "settings_get");
    EXPECT_EQ(got["payload"], json::parse(R"({"a":[1,2,{"b":"ç"}]})"));
    // The key is taken out before the handler sees the headers, while others, such as Origin, are
    // passed on.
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
    // This call spelled the key's header in lower case: it was found all the same, and removed all
    // the same.
    EXPECT_FALSE(got["headers"].contains("varnela-invoke-key"));

    // Raw bytes, every byte value, come back as octet-stream.
    std::string bytes;
    // 512 bytes hold each value twice, zero included, so a body handled as text somewhere on the
    // way would come back changed.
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
        // Compared here in the handler as well as after the echo, so a failure shows which
        // direction spoilt the bytes. The size is checked first, and `same` ends the loop at the
        // first difference.
        for (std::size_t i = 0; same && i < body.size(); ++i)
            same = body[i] == static_cast<std::uint8_t>(object_byte(i));
        exact = same;
        // Moves the body away, so it has to come after the comparison that reads it through
        // `body`.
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
    // Valid JSON, but 100,000 arrays deep, enough to exhaust the stack of a parser that calls
    // itself for each level. It has to be refused for its depth and must not end the process.
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    struct Case {
        std::string body, type, reason;
    };
    const Case cases[] = {
        {"{not json", "application/json", "invalid JSON"},
        {deep, "application/json", "JSON nested deeper than 512 levels"},
        {"{}", "text/plain", "content type text/plain is neither JSON nor raw bytes"},
    };
    // One connection for all the cases: a rejected body has to be read to its end, or the next
    // request would start in the middle of it.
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
    // Rejected bodies stop before the handler; the one call counted is the last, good one.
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
    // The setting is text that happens to be JSON. One parse of the reply gives that text back,
    // quotes and all, not an object.
    EXPECT_EQ(json::parse(get.body), "{\"theme\":\"dark\"}");
    auto bad = c.request(post("settings_set", "{}"));
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(
        json::parse(bad.body).get<std::string>().starts_with("invalid args `value` for command `settings_set`"));
    // Names are matched with their case, and an unknown command is a rejection with 400 like one
    // with bad arguments, not a 404.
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
    // The frame begins with the length of the metadata in four bytes, lowest first: 2C 01 00 00
    // would be 0x012C, 300, with the JSON in bytes 4 to 303 and the body from 304 on. The cast
    // through unsigned char keeps bytes from 0x80 up from turning negative.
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
    // Non-blocking, so connect returns at once and the kernel finishes the handshake by itself.
    // The result of connect is ignored: callers want a connection that just lies there, and a
    // descriptor to close later.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Includes the descriptor that reads the directory itself. Both counts of a before-and-after
// comparison have it, so it cancels out.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

TEST_F(Loopback, TwoThousandIdleStrangersDoNotKeepPagesFromBeingServed) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // Listener and strangers live in one process and share its limit, and an accepted connection
    // takes a second descriptor in it. The soft limit goes up as far as the hard one allows, at
    // most to 8192.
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
    // Both connections get a 404, but this path carries the secret and the other does not. That
    // alone sets the two apart afterwards.
    ASSERT_TRUE(page.request(get(prefix + "unknown")).status == 404);
    ASSERT_EQ(stranger.request("GET /" + std::string(32, '0') + "/x HTTP/1.1\r\nHost: " + host + "\r\n\r\n").status,
              404);
    // The stranger, even after a well-formed request, is closed; the page is not.
    EXPECT_TRUE(stranger.closed_by_peer());
    // closed_by_peer waited in recv until the end came, so this is how long the listener let the
    // stranger stay. The bounds of 4 and 10 s leave room for a slow machine.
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
    // dup gives the lowest free number. A limit equal to it rules out a new descriptor, because
    // that would need this number or a higher one, while descriptors already open stay open.
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    rusage r0{}, r1{};
    ::getrusage(RUSAGE_SELF, &r0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::getrusage(RUSAGE_SELF, &r1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    // User and system time in microseconds, of the whole process. The bound of 400,000 over a
    // second thus covers the listener together with the other threads, and is still far from one
    // thread spinning.
    auto cpu_us = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    // A loop that retried at once would burn the whole second.
    EXPECT_LT(cpu_us(r1) - cpu_us(r0), 400000L);

    // The limit is back by now, which this socket and the listener's accept both need. A reply
    // shows that the listener came out of its pause.
    Conn page(listener->port());
    EXPECT_EQ(page.request(get(prefix + "unknown")).status, 404);
    for (int fd : strangers) ::close(fd);
}

// ---- the views' sockets

namespace {

// One view's socket to the listener: the handshake, masked frames out, whole messages in.
class Socket : public Stream {
public:
    struct Message {
        std::uint8_t opcode = 0;  // 0 when the connection ended first
        std::string data;
    };

    Socket(std::uint16_t port, const std::string& handshake) : Stream(port, 10) {
        write(handshake);
        while (buf_.find("\r\n\r\n") == std::string::npos && fill()) {}
        auto end = buf_.find("\r\n\r\n");
        if (end == std::string::npos) return;
        head = buf_.substr(0, end);
        // Frames may arrive together with the head; they stay in the buffer for next().
        buf_.erase(0, end + 4);
        status = std::stoi(head.substr(9, 3));
    }

    // One frame as a page sends it: masked, `fin` and opcode as given.
    static std::string frame(std::uint8_t opcode, std::string_view payload, bool fin = true, bool masked = true) {
        std::string f = varnela::loopback::ws_frame_head(opcode, payload.size());
        // ws_frame_head builds a final, unmasked head. The top bit of the first byte says final:
        // text is 0x81, and 0x01 once the bit is cleared. The top bit of the second byte says
        // masked.
        if (!fin) f[0] = static_cast<char>(f[0] & 0x7F);
        if (!masked) return f + std::string(payload);
        f[1] = static_cast<char>(f[1] | 0x80);
        const std::array<std::uint8_t, 4> mask{0x37, 0xfa, 0x21, 0x3d};
        f.append(reinterpret_cast<const char*>(mask.data()), 4);
        std::string body(payload);
        // Masking is an exclusive or with four repeating bytes, and doing it twice undoes it, so
        // the listener's unmasking function serves to mask as well.
        varnela::loopback::ws_unmask(body.data(), body.size(), mask, 0);
        return f + body;
    }
    void call(std::uint64_t id, const std::string& command, const std::string& payload = "") {
        // A call is one text message: id, space, command, line break, payload. Without a payload
        // the line break is still there and ends the message.
        write(frame(1, std::to_string(id) + " " + command + "\n" + payload));
    }
    // The next whole message (control frames included).
    Message next() {
        Message m;
        for (;;) {
            std::variant<varnela::loopback::WsFrameHead, varnela::loopback::WsHeadError> parsed;
            // A head that is still incomplete also parses as an error, so an error means to read
            // on. The loop gives up when the stream has nothing more.
            while (std::holds_alternative<varnela::loopback::WsHeadError>(
                       parsed = varnela::loopback::parse_ws_frame_head(buf_)) &&
                   fill()) {}
            const auto* f = std::get_if<varnela::loopback::WsFrameHead>(&parsed);
            if (!f) return {};
            // `f` points into `parsed`, which holds its own copy of the numbers, so growing `buf_`
            // here does not disturb it.
            while (buf_.size() < f->size + f->length && fill()) {}
            if (buf_.size() < f->size + f->length) return {};
            // A continuation frame has opcode 0; the message keeps the opcode of its first frame.
            if (f->opcode != 0) m.opcode = f->opcode;
            m.data += buf_.substr(f->size, static_cast<std::size_t>(f->length));
            buf_.erase(0, f->size + static_cast<std::size_t>(f->length));
            if (f->fin) return m;
        }
    }

    int status = 0;
    std::string head;
};

}  // namespace

class Sockets : public Loopback {
protected:
    std::string handshake(const std::string& key, const std::string& fields = "Origin: varnela-app://localhost\r\n",
                          const std::string& secret_path = "") {
        const std::string path = secret_path.empty() ? path_of(listener->socket_base_url()) : secret_path;
        // The handshake key is a constant, so the accept value that answers it can be compared as
        // a constant too.
        return "GET " + path + key + " HTTP/1.1\r\nHost: " + host + "\r\n" + fields +
               "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    }
    // An open socket of the key, past its handshake; its token in `token`.
    std::unique_ptr<Socket> open(const std::string& key, std::string* token = nullptr) {
        auto s = std::make_unique<Socket>(listener->port(), handshake(key));
        EXPECT_EQ(s->status, 101) << s->head;
        // The listener speaks first: "0 socket", a line break and the token as a JSON string. It
        // has to be read here, or a test would take it for the answer to its first call. The text
        // before the token is nine characters long.
        auto hello = s->next();
        EXPECT_TRUE(hello.data.starts_with("0 socket\n")) << hello.data;
        if (token) *token = json::parse(hello.data.substr(9)).get<std::string>();
        return s;
    }
    // A handler that echoes as echo_calls does, but holds calls named "hold" until released.
    void echo_holding() {
        listener->set_ipc_handler([this](varnela::LoopbackIpcCall c) {
            calls += 1;
            // Held calls count as well. Their responders are kept under the lock, as the handler
            // does not run on the test's thread.
            if (c.call.command == "hold") {
                std::lock_guard lk(mu);
                held.push_back(c.responder);
                return;
            }
            echo(c);
        });
    }
    void release_held() {
        std::vector<std::shared_ptr<varnela::Responder>> out;
        {
            std::lock_guard lk(mu);
            // Taken out under the lock and answered without it, so a call arriving meanwhile is
            // not held up by the answers.
            out.swap(held);
        }
        for (auto& r : out) r->respond(varnela::Reply::json(json("released")));
    }
    std::mutex mu;
    std::vector<std::shared_ptr<varnela::Responder>> held;
};

// Raw bodies are posted to a port of their own that serves nothing else: the engine pools its
// connections apart from those of media streams, which therefore cannot hold them all.
TEST_F(Sockets, RawBodiesHaveAPortThatServesNothingElse) {
    echo_calls();
    const std::string base = listener->ipc_base_url();
    const std::string raw_host = base.substr(7, base.find('/', 7) - 7);
    ASSERT_TRUE(raw_host.starts_with("127.0.0.1:"));
    const auto raw_port = static_cast<std::uint16_t>(std::stoi(raw_host.substr(10)));
    ASSERT_NE(raw_port, listener->port());
    // Rewrites the Host line alone: 6 is the length of "Host: ". Without this a request would be
    // refused for its host, whatever its route.
    const auto on_raw_host = [&](std::string request) {
        return request.replace(request.find("Host: " + host), 6 + host.size(), "Host: " + raw_host);
    };
    const std::string id = register_object(5000, "video/mp4");
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"a raw body", on_raw_host(post("media_cache_put", "\x07", "application/octet-stream")), 200},
        {"a raw body naming the other port", post("media_cache_put", "\x07", "application/octet-stream"), 403},
        {"a media stream", on_raw_host(get(prefix + id)), 403},
        {"a view's socket", on_raw_host(handshake(kMainKey)), 403},
    };
    // The requests all go to the raw port. The first and second differ just in the Host line, and
    // the last two name the raw host properly, so their 403 comes from what they ask for.
    for (const auto& k : cases) {
        Conn c(raw_port);
        EXPECT_EQ(c.request(k.request).status, k.status) << k.what;
    }
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(Sockets, TheHandshakeNeedsTheSecretHostAppOriginAndARegisteredKey) {
    echo_holding();
    struct Case {
        const char* what;
        std::string request;
    };
    const std::string other_host = "GET " + path_of(listener->socket_base_url()) + kMainKey +
                                   " HTTP/1.1\r\nHost: localhost\r\nOrigin: varnela-app://localhost\r\n"
                                   "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // One thing is wrong in each request. The lookalike origin begins with the right one, so a
    // comparison of the beginning alone would let it through.
    const Case refused[] = {
        {"wrong secret",
         handshake(kMainKey, "Origin: varnela-app://localhost\r\n", "/" + std::string(32, '0') + "/ipc-socket/")},
        {"wrong host", other_host},
        {"no origin", handshake(kMainKey, "")},
        {"another origin", handshake(kMainKey, "Origin: null\r\n")},
        {"a lookalike origin", handshake(kMainKey, "Origin: varnela-app://localhost.evil\r\n")},
        {"unknown key", handshake("0123456789abcdef0123456789abcdee")},
        {"no key", handshake("")},
        {"a plain GET", "GET " + path_of(listener->socket_base_url()) + kMainKey + " HTTP/1.1\r\nHost: " + host +
                            "\r\nOrigin: varnela-app://localhost\r\n\r\n"},
    };
    for (const auto& k : refused) {
        Socket s(listener->port(), k.request);
        EXPECT_EQ(s.status, 403) << k.what;
        EXPECT_TRUE(s.closed_by_peer()) << k.what;
    }
    // The accepted handshake answers with the accept value of its key, then the socket's token.
    Socket ok(listener->port(), handshake(kMainKey));
    ASSERT_EQ(ok.status, 101) << ok.head;
    EXPECT_NE(ok.head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << ok.head;
    auto hello = ok.next();
    EXPECT_EQ(hello.opcode, 1);
    EXPECT_EQ(json::parse(hello.data.substr(hello.data.find('\n') + 1)).get<std::string>().size(), 32u);
    EXPECT_EQ(calls.load(), 0);

    // A key forgotten while its socket is open: the next call closes the socket.
    listener->forget_invoke_key(kMainKey);
    ok.call(1, "idle_ms");
    auto closing = ok.next();
    EXPECT_EQ(closing.opcode, 8);
    // The code in a close frame is two bytes, the high one first: 3 * 256 + 240 = 1008.
    EXPECT_EQ(closing.data, std::string("\x03\xf0", 2));  // 1008
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(Sockets, CallsCarryTheirLabelAndAWaitingCallHoldsUpNoOther) {
    echo_holding();
    auto main = open(kMainKey);
    auto settings = open(kSettingsKey);
    // Twelve calls of main wait on the native side; settings' call and main's next call answer.
    for (int i = 1; i <= 12; ++i) main->call(static_cast<std::uint64_t>(i), "hold");
    settings->call(7, "plugin:event|emit", R"({"event":"x","payload":{"a":"ç"}})");
    auto got = settings->next();
    ASSERT_TRUE(got.data.starts_with("7 ok\n")) << got.data;
    auto value = json::parse(got.data.substr(5));
    EXPECT_EQ(value["label"], "settings");
    EXPECT_EQ(value["command"], "plugin:event|emit");
    EXPECT_EQ(value["payload"], json::parse(R"({"event":"x","payload":{"a":"ç"}})"));
    EXPECT_EQ(value["headers"], json::object());

    // A message in three fragments, with a ping between them; an empty payload is `{}`.
    main->write(Socket::frame(1, "13 idl", false) + Socket::frame(9, "are you there") + Socket::frame(0, "e_m", false) +
                Socket::frame(0, "s\n"));
    // The pong comes first, since the ping was sent before the last fragment and the call is
    // complete only with that one. The fragments join to "13 idle_ms" and a line break.
    auto pong = main->next();
    EXPECT_EQ(pong.opcode, 10);
    EXPECT_EQ(pong.data, "are you there");
    got = main->next();
    ASSERT_TRUE(got.data.starts_with("13 ok\n")) << got.data;
    value = json::parse(got.data.substr(6));
    EXPECT_EQ(value["label"], "main");
    EXPECT_EQ(value["command"], "idle_ms");
    EXPECT_EQ(value["payload"], json::object());

    // Unreadable payloads are rejected with the reason, on the call's id.
    main->call(14, "plugin:event|emit", "{not json");
    EXPECT_EQ(main->next().data, "14 err\n\"invalid JSON\"");

    // The held calls answer in the order they are released, each on its own id.
    release_held();
    std::set<std::string> answers;
    for (int i = 1; i <= 12; ++i) answers.insert(main->next().data);
    for (int i = 1; i <= 12; ++i) EXPECT_TRUE(answers.count(std::to_string(i) + " ok\n\"released\"")) << i;
    // Twelve held calls, the one of settings and idle_ms; the unreadable one did not get this far.
    EXPECT_EQ(calls.load(), 14);
}

TEST_F(Sockets, ARawCallPostedBesideTheSocketHasItsConnectionBackAtOnce) {
    std::atomic<bool> arrived{false};
    std::shared_ptr<varnela::Responder> upload;
    std::mutex m;
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) {
        if (c.call.command != "upload_to_url") return c.responder->respond(varnela::Reply::json(json(c.label)));
        EXPECT_FALSE(c.call.headers.find("Varnela-Socket"));
        EXPECT_FALSE(c.call.headers.find("Varnela-Call-Id"));
        EXPECT_EQ(*c.call.headers.find("x-up-id"), "u1");
        // The responder is stored before `arrived` is set, and the test takes the lock again to
        // use it.
        std::lock_guard lk(m);
        upload = c.responder;
        arrived = true;
    });
    std::string token, settings_token;
    auto main = open(kMainKey, &token);
    // Stays open for the whole test, so that its token further down belongs to a live socket of
    // another window and is not just unknown.
    auto settings = open(kSettingsKey, &settings_token);
    const std::string body = object_bytes(0, 3u << 20);
    const std::string beside = "Origin: varnela-app://localhost\r\nVarnela-Invoke-Key: " + std::string(kMainKey) +
                               "\r\nVarnela-Socket: " + token + "\r\nVarnela-Call-Id: 41\r\nx-up-id: u1\r\n";
    Conn c(listener->port());
    auto r = c.request(post("upload_to_url", body, "application/octet-stream", beside));
    // The post is answered while the upload still runs, and its connection serves the next call.
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "varnela-app://localhost");
    EXPECT_EQ(c.request(post("idle_ms", "{}")).status, 200);
    // The 204 can come before the handler has run, so the test waits for it, up to about 2 s.
    for (int i = 0; i < 100 && !arrived; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(arrived.load());
    {
        std::lock_guard lk(m);
        upload->respond(varnela::Reply::bytes(varnela::Bytes(body.begin(), body.end())));
    }
    // A byte reply is two messages: a text line with the id, then the bytes as a binary message.
    EXPECT_EQ(main->next().data, "41 bytes");
    auto bytes = main->next();
    EXPECT_EQ(bytes.opcode, 2);
    EXPECT_TRUE(bytes.data == body);

    // Another window's socket, an unknown token, or no call id: refused before the body is read.
    const std::string key_fields = "Origin: varnela-app://localhost\r\nVarnela-Invoke-Key: " + std::string(kMainKey);
    Conn other(listener->port());
    EXPECT_EQ(other
                  .request(post("upload_to_url", "x", "application/octet-stream",
                                key_fields + "\r\nVarnela-Socket: " + settings_token + "\r\nVarnela-Call-Id: 1\r\n"))
                  .status,
              403);
    Conn unknown(listener->port());
    EXPECT_EQ(
        unknown
            .request(post("upload_to_url", "x", "application/octet-stream",
                          key_fields + "\r\nVarnela-Socket: " + std::string(32, 'a') + "\r\nVarnela-Call-Id: 1\r\n"))
            .status,
        403);
    // Key and token are right here, so this is an incomplete request, 400, and not a refused one,
    // 403.
    Conn no_id(listener->port());
    EXPECT_EQ(no_id
                  .request(post("upload_to_url", "x", "application/octet-stream",
                                key_fields + "\r\nVarnela-Socket: " + token + "\r\n"))
                  .status,
              400);
}

// A large body comes in slices, each posted once the one before is across; the listener puts
// them together and hands over one call, whose reply comes over the socket.
TEST_F(Sockets, ARawBodyPostedInSlicesIsOneCallOfTheWholeBody) {
    echo_calls();
    std::string token;
    auto main = open(kMainKey, &token);
    const auto beside = [&](int call, const std::string& slice) {
        return "Origin: varnela-app://localhost\r\nVarnela-Invoke-Key: " + std::string(kMainKey) +
               "\r\nVarnela-Socket: " + token + "\r\nVarnela-Call-Id: " + std::to_string(call) +
               "\r\nVarnela-Body-Slice: " + slice + "\r\n";
    };
    const std::size_t size = (5u << 20) + 3, slice = 2u << 20;
    const std::string body = object_bytes(0, size);
    Conn c(listener->port());
    // Slices of 2 MiB start at 0, 2,097,152 and 4,194,304; the last is 1,048,579 bytes, as substr
    // stops at the end. The header of a slice names its offset and the size of the whole.
    for (std::size_t at = 0; at < size; at += slice) {
        const std::string part = body.substr(at, slice);
        auto r = c.request(post("media_cache_put", part, "application/octet-stream",
                                beside(7, std::to_string(at) + "/" + std::to_string(size))));
        // The last slice gets a 204 like the others; the answer to the call comes over the socket.
        ASSERT_EQ(r.status, 204) << at;
    }
    EXPECT_EQ(main->next().data, "7 bytes");
    auto whole = main->next();
    EXPECT_EQ(whole.opcode, 2);
    EXPECT_TRUE(whole.data == body);
    EXPECT_EQ(calls.load(), 1);

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> slices;  // Varnela-Body-Slice, body
        int last_status;
    };
    const std::string over = std::to_string(varnela::loopback::kMaxIpcBody + 1);
    const Case refused[] = {
        {"a slice past its total", {{"0/1", "ab"}}, 400},
        {"a total over the body limit", {{"0/" + over, "ab"}}, 400},
        {"a slice that is not the next", {{"0/4", "ab"}, {"3/4", "d"}}, 400},
        {"a first slice that does not begin the body", {{"2/4", "cd"}}, 400},
        {"an unreadable slice", {{"x/4", "ab"}}, 400},
    };
    int call = 100;
    for (const auto& k : refused) {
        // A new id for each case, so slices left from one case cannot join those of the next.
        call += 1;
        int status = 0;
        for (const auto& [range, part] : k.slices) {
            Conn one(listener->port());
            // Keeps the status of the last slice. In the third case the two bytes of "0/4" make 2
            // the next offset, so "3/4" leaves a gap and is the one refused.
            status = one.request(post("media_cache_put", part, "application/octet-stream", beside(call, range))).status;
        }
        EXPECT_EQ(status, k.last_status) << k.what;
    }
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(Sockets, FramesOutsideTheProtocolOrOverTheBodyLimitCloseTheSocket) {
    echo_holding();
    std::string too_long = varnela::loopback::ws_frame_head(1, varnela::loopback::kMaxIpcBody + 1);
    // Sets the mask bit, and the four bytes added next fill the mask's place. None of the payload
    // follows, so the listener has to close on the announced length alone.
    too_long[1] = static_cast<char>(too_long[1] | 0x80);
    too_long += "abcd";
    struct Case {
        const char* what;
        std::string bytes;
        std::uint16_t code;
    };
    // In the last case 0xC1 is 0x81, a final text frame, with one reserved bit set; 0x80 and four
    // zeros make it a masked frame with nothing in it.
    const Case cases[] = {
        {"a message over the body limit", too_long, 1009},
        {"an unmasked frame", Socket::frame(1, "1 idle_ms\n", true, false), 1002},
        {"a binary message", Socket::frame(2, "1 idle_ms\n"), 1003},
        {"a continuation without a start", Socket::frame(0, "1 idle_ms\n"), 1002},
        {"a message without a call id", Socket::frame(1, "idle_ms\n{}"), 1002},
        {"reserved bits", std::string("\xc1\x80\0\0\0\0", 6), 1002},
    };
    for (const auto& k : cases) {
        auto s = open(kMainKey);
        s->write(k.bytes);
        auto closing = s->next();
        EXPECT_EQ(closing.opcode, 8) << k.what;
        ASSERT_EQ(closing.data.size(), 2u) << k.what;
        EXPECT_EQ((static_cast<std::uint8_t>(closing.data[0]) << 8) | static_cast<std::uint8_t>(closing.data[1]),
                  k.code)
            << k.what;
        EXPECT_TRUE(s->closed_by_peer()) << k.what;
    }
    EXPECT_EQ(calls.load(), 0);
    // A page's close is answered with a close.
    auto s = open(kMainKey);
    s->write(Socket::frame(8, std::string("\x03\xe8", 2)));
    EXPECT_EQ(s->next().opcode, 8);
    EXPECT_TRUE(s->closed_by_peer());
}

TEST_F(Sockets, AByteReplyInPiecesLetsShortRepliesPassAndEndsWithItsBytes) {
    // The handler keeps the calls; the test answers them: a large reply in pieces (more than
    // the kernel's buffers hold while the page does not read), a short reply posted after all
    // of them, and a call whose pieces end in an error.
    std::mutex m;
    std::map<std::string, std::shared_ptr<varnela::Responder>> kept;
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) {
        EXPECT_TRUE(c.responder->takes_pieces()) << c.call.command;
        std::lock_guard lk(m);
        kept[c.call.command] = c.responder;
    });
    auto main = open(kMainKey);
    main->call(1, "large");
    main->call(2, "short");
    main->call(3, "broken");
    // Waits up to about 5 s for a call to reach the handler; a null pointer means that it did not,
    // and the ASSERT below stops there.
    auto responder = [&](const std::string& name) {
        for (int i = 0; i < 250; ++i) {
            {
                std::lock_guard lk(m);
                if (kept.count(name)) return kept[name];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::shared_ptr<varnela::Responder>();
    };
    auto large = responder("large"), short_one = responder("short"), broken = responder("broken");
    ASSERT_TRUE(large && short_one && broken);
    constexpr int kPieces = 16;
    const std::string whole = object_bytes(0, kPieces * (4u << 20) + 5);
    for (int i = 0; i < kPieces; ++i) {
        // Sixteen pieces of 4 MiB; the last 5 bytes are kept for the answer that ends the reply.
        const auto at = whole.begin() + static_cast<std::ptrdiff_t>(i) * (4 << 20);
        large->piece(varnela::Bytes(at, at + (4 << 20)));
    }
    // Three bytes of value 7. A piece already sent does not rule out an error as the end of the
    // call.
    broken->piece(varnela::Bytes(3, 7));
    short_one->respond(varnela::Reply::json(json("short")));
    broken->respond(varnela::Reply::error("cut short"));
    large->respond(varnela::Reply::bytes(varnela::Bytes(whole.end() - 5, whole.end())));
    large->piece(varnela::Bytes(1, 1));  // after the answer: nothing more goes out

    std::string got;
    int large_pieces = 0, short_at = -1, broken_at = -1;
    for (int n = 0;; ++n) {
        auto line = main->next();
        ASSERT_EQ(line.opcode, 1) << n;
        if (line.data == "2 ok\n\"short\"") {
            // Notes how many large pieces came before the short reply. It was posted after all of
            // them, so a plain queue would give 16.
            short_at = large_pieces;
            continue;
        }
        if (line.data == "3 err\n\"cut short\"") {
            broken_at = n;
            continue;
        }
        ASSERT_TRUE(line.data == "1 part" || line.data == "1 bytes" || line.data == "3 part") << line.data;
        auto bytes = main->next();
        ASSERT_EQ(bytes.opcode, 2) << line.data;
        if (line.data == "3 part") {
            EXPECT_EQ(bytes.data, std::string(3, '\7'));
            continue;
        }
        got += bytes.data;
        // The last part is marked "bytes" and is not counted as a piece. A reply that has not come
        // by now leaves its index at -1 and fails below.
        if (line.data == "1 bytes") break;
        ++large_pieces;
    }
    EXPECT_EQ(large_pieces, kPieces);
    EXPECT_TRUE(got == whole);
    // The short replies went out while pieces of the large one still waited.
    EXPECT_GE(short_at, 0);
    EXPECT_LT(short_at, kPieces);
    EXPECT_GE(broken_at, 0);
}

TEST_F(Sockets, AnApiFetchOverTheSocketArrivesInPiecesThatMakeTheFrame) {
    MainThread main_thread;
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) { dispatch_on(main_thread, std::move(c)); });
    const std::uint64_t size = (10u << 20) + 3;
    const std::string url = store().origin() + "/obj" + std::to_string(size) + "/x";
    auto main = open(kMainKey);
    main->call(5, "api_fetch",
               json{{"method", "GET"}, {"url", url}, {"headers", json::object()}, {"followRedirects", false}}.dump());
    std::string frame;
    int pieces = 0;
    for (;;) {
        auto line = main->next();
        ASSERT_TRUE(line.data == "5 part" || line.data == "5 bytes") << line.data.substr(0, 200);
        auto bytes = main->next();
        ASSERT_EQ(bytes.opcode, 2);
        frame += bytes.data;
        if (line.data == "5 bytes") break;
        // Comes after the break, so the closing part may be shorter than kApiPiece.
        EXPECT_GE(bytes.data.size(), varnela::kApiPiece);
        ++pieces;
    }
    EXPECT_GE(pieces, 5);
    // Put together, the parts are the same frame that a posted api_fetch gives in one body: four
    // length bytes, lowest first, the metadata, then the downloaded bytes.
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(frame[i])) << (8 * i);
    ASSERT_LE(4 + n, frame.size());
    auto meta = json::parse(frame.substr(4, n));
    EXPECT_EQ(meta["status"], 200);
    EXPECT_EQ(meta["url"], url);
    EXPECT_EQ(frame.size() - 4 - n, size);
    EXPECT_TRUE(frame.substr(4 + n) == object_bytes(0, size));
}

// An api_fetch posted beside the socket with a streamed reply: the body comes on the post's own
// connection while it downloads (chunked once it goes in pieces, whole with its length when it
// is short), and the metadata over the socket; a failure after the bytes began cuts the
// connection short of its last chunk and the socket names it, and one before them is a
// rejection with the text.
TEST_F(Sockets, AnApiFetchWithAStreamedReplyGoesOnItsOwnConnection) {
    MainThread main_thread;
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) { dispatch_on(main_thread, std::move(c)); });
    // "/cut" announces 8 MiB and sends 3, a download that breaks off; "/endless" sends 4 MiB more
    // than kMaxApiBody, so the limit is met in the middle of the body; other paths give an object
    // of the size in their name.
    store().set_handler([](const StoreRequest& r) {
        if (r.target.starts_with("/cut")) {
            StoreReply cut = ranged_reply(r, 8u << 20);
            cut.send_only = 3u << 20;
            return cut;
        }
        if (r.target.starts_with("/endless")) {
            StoreReply endless{200, {}, ""};
            endless.stream_bytes = varnela::kMaxApiBody + (4u << 20);
            return endless;
        }
        std::string digits = r.target.substr(4, r.target.find('/', 1) - 4);
        return ranged_reply(r, std::stoull(digits));
    });
    std::string token;
    auto main = open(kMainKey, &token);
    struct Case {
        std::string path;
        std::uint64_t size;  // of the body, when it comes whole
        bool chunked;
        // Empty for a success; "*" for a failure whose wording is left open; otherwise the exact
        // text.
        std::string error;  // over the socket
    };
    const std::uint64_t large = (5u << 20) + 3;
    const std::vector<Case> cases = {
        {"/obj" + std::to_string(large) + "/x", large, true, ""},
        {"/obj1000/x", 1000, false, ""},
        {"/cut/x", 0, true, "*"},
        {"/endless/x", 0, true, varnela::kApiBodyTooLarge},
        {"/obj1000/x", 0, false, "URL kapsam dışı: http://127.0.0.1:1/x"},
    };
    std::uint64_t id = 60;
    for (const auto& c : cases) {
        ++id;
        // The last case is told apart by its error text and asks for a URL outside the allowed
        // scope, so it fails before there are bytes to send.
        const std::string url = c.error.starts_with("URL") ? "http://127.0.0.1:1/x" : store().origin() + c.path;
        const std::string fields = "Origin: varnela-app://localhost\r\nVarnela-Invoke-Key: " + std::string(kMainKey) +
                                   "\r\nVarnela-Socket: " + token + "\r\nVarnela-Call-Id: " + std::to_string(id) +
                                   "\r\nVarnela-Reply-Stream: 1\r\n";
        const std::string args =
            json{{"method", "GET"}, {"url", url}, {"headers", json::object()}, {"followRedirects", false}}.dump();
        Conn post_conn(listener->port());
        std::uint64_t length = 0;
        post_conn.write(post("api_fetch", args, "application/json", fields));
        auto head = post_conn.read_head(length);
        std::string body;
        bool whole = false;
        if (c.chunked) {
            // The 200 goes out before the end of the download is known, so a later failure cannot
            // change it: the connection breaks off and the socket carries the reason.
            ASSERT_EQ(head.status, 200) << c.path;
            ASSERT_TRUE(head.header("Transfer-Encoding")) << c.path;
            EXPECT_EQ(*head.header("Access-Control-Allow-Origin"), "varnela-app://localhost");
            body = post_conn.read_chunked(whole);
        } else {
            EXPECT_FALSE(head.header("Transfer-Encoding")) << c.path;
            body = post_conn.read_body(length);
            whole = body.size() == length;
        }
        auto outcome = main->next();
        if (!c.error.empty()) {
            ASSERT_TRUE(outcome.data.starts_with(std::to_string(id) + " err\n")) << outcome.data;
            const auto text = json::parse(outcome.data.substr(outcome.data.find('\n') + 1)).get<std::string>();
            if (c.error == "*")
                EXPECT_FALSE(text.empty());
            else
                EXPECT_EQ(text, c.error);
            if (c.chunked) {
                EXPECT_FALSE(whole) << c.path;
            } else {
                // A failure before the first byte still has the status to use: 400, with the same
                // text in the body as over the socket.
                EXPECT_EQ(head.status, 400) << c.path;
                EXPECT_EQ(json::parse(body).get<std::string>(), text);
            }
            continue;
        }
        // The metadata comes over the socket; the connection carries the body alone.
        ASSERT_TRUE(outcome.data.starts_with(std::to_string(id) + " ok\n")) << outcome.data;
        auto meta = json::parse(outcome.data.substr(outcome.data.find('\n') + 1));
        EXPECT_EQ(meta["status"], 200);
        EXPECT_EQ(meta["url"], url);
        ASSERT_TRUE(whole) << c.path;
        EXPECT_EQ(body.size(), c.size);
        EXPECT_TRUE(body == object_bytes(0, c.size)) << c.path;
        // The connection serves the next call.
        EXPECT_EQ(post_conn.request(post("os_lock_state", "{}")).status, 200);
    }

    // Not beside a socket there is nowhere for the outcome to go.
    Conn alone(listener->port());
    EXPECT_EQ(alone
                  .request(post("api_fetch", "{}", "application/json",
                                "Origin: varnela-app://localhost\r\nVarnela-Invoke-Key: " + std::string(kMainKey) +
                                    "\r\nVarnela-Reply-Stream: 1\r\n"))
                  .status,
              400);
}

TEST_F(Sockets, ASocketThatClosesEndsTheTransfersOfItsCalls) {
    // The file server holds every answer; a page starts requests, a download and an upload, then
    // goes away (a reload, a navigation, the renderer's recovery).
    store().set_handler([](const StoreRequest&) {
        StoreReply r{200, {}, "late"};
        r.delay_ms = 60000;
        return r;
    });
    const int abandoned_before = store().abandoned();
    MainThread main_thread;
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) { dispatch_on(main_thread, std::move(c)); });
    std::string token;
    auto page = open(kMainKey, &token);
    const auto fetch = [&](const std::string& path) {
        return json{{"method", "GET"},
                    {"url", store().origin() + path},
                    {"headers", json::object()},
                    {"followRedirects", false}}
            .dump();
    };
    page->call(1, "api_fetch", fetch("/a"));
    page->call(2, "api_fetch", fetch("/b"));
    page->call(
        3, "download_to_file",
        json{{"id", "d1"}, {"url", store().origin() + "/c"}, {"name", "c.bin"}, {"headers", json::object()}}.dump());
    const std::string beside = "Origin: varnela-app://localhost\r\nVarnela-Invoke-Key: " + std::string(kMainKey) +
                               "\r\nVarnela-Socket: " + token +
                               "\r\nVarnela-Call-Id: 4\r\nx-up-id: u1\r\nx-up-url: " + store().origin() + "/d\r\n";
    Conn post_conn(listener->port());
    EXPECT_EQ(post_conn.request(post("upload_to_url", "body", "application/octet-stream", beside)).status, 204);
    // One deadline for both waits. Its 20 s are well below the store's delay of 60 s, so a request
    // that ends in time was given up and not answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (store().requests().size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Two fetches, the download and the upload. All four must have reached the store first; a
    // transfer that had not begun would not show up as abandoned.
    ASSERT_EQ(store().requests().size(), 4u);

    // Closes the socket alone. The connection that posted the upload stays open, so the upload
    // ends because its call belongs to the socket.
    page.reset();
    while (store().abandoned() < abandoned_before + 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(store().abandoned(), abandoned_before + 4);
}

TEST_F(Sockets, PingsThatAreNeverReadHoldOnlyTheLatestPong) {
    echo_holding();
    auto page = open(kMainKey);
    // The page's receive buffer stays small (the kernel would otherwise grow it to tens of MiB and
    // take every pong), so only the listener's send buffer (at most 4 MiB here) holds pongs.
    const int small = 64 * 1024;
    ::setsockopt(page->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Twice as many pongs as those buffers take, while the page reads nothing.
    constexpr int kPings = 80000;
    // Makes a pong about 107 bytes, so 80,000 of them come to some 8.5 million bytes, while the
    // payload stays within the 125 that a control frame may carry.
    const std::string pad(100, 'p');
    std::string pings;
    for (int i = 0; i < kPings; ++i) pings += Socket::frame(9, std::to_string(i) + pad);
    page->write(pings);
    // The write returns once the pings sit in the kernel's buffers, not once the listener has read
    // them: the page starts reading only when the call behind them has reached the handler.
    page->call(1, "hold");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            std::lock_guard lk(mu);
            // This call was sent behind the pings on the same stream, so once it is here the
            // listener has read them.
            if (!held.empty()) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the call behind the pings never arrived";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    release_held();
    int pongs = 0;
    std::string last;
    // The pongs still kept come out ahead of the answer, and the last one must belong to the last
    // ping, number 79,999. Those that a newer one replaced are missing, so there are fewer than
    // there were pings.
    for (;;) {
        auto m = page->next();
        ASSERT_NE(m.opcode, 0) << "the socket ended after " << pongs << " pongs";
        if (m.opcode == 1) {
            EXPECT_EQ(m.data, "1 ok\n\"released\"");
            break;
        }
        ASSERT_EQ(m.opcode, 10);
        ++pongs;
        last = m.data;
    }
    EXPECT_LT(pongs, kPings);
    EXPECT_EQ(last, std::to_string(kPings - 1) + pad);
}

TEST_F(Sockets, APageThatStopsReadingHasItsSocketClosedAndItsCallsStopped) {
    struct Case {
        const char* what;
        const char* command;
        int calls;
        std::uint16_t close_code;  // 0: the connection ends without a close frame
    };
    const Case cases[] = {
        {"short replies queued past their bound", "large-json", 80, 1008},
        {"bytes the page takes none of for a while", "large-bytes", 16, 0},
    };
    // The replies are made once: the listener's thread only copies them.
    const auto large_json = std::make_shared<varnela::Reply>(varnela::Reply::json(json(std::string(1u << 20, 'j'))));
    const auto large_bytes = std::make_shared<varnela::Reply>(varnela::Reply::bytes(varnela::Bytes(4u << 20, 7)));
    listener->set_ipc_handler([this, large_json, large_bytes](varnela::LoopbackIpcCall c) {
        if (c.call.command == "hold") {
            std::lock_guard lk(mu);
            held.push_back(c.responder);
            return;
        }
        c.responder->respond(c.call.command == "large-json" ? *large_json : *large_bytes);
    });
    for (const auto& k : cases) {
        {
            std::lock_guard lk(mu);
            // A responder left from the case before would be taken for this case's held call
            // below.
            held.clear();
        }
        auto page = open(kMainKey);
        // This call is the observer: its responder stays unanswered, and its page_gone() token
        // tells when the listener has given the page up.
        page->call(1, "hold");
        // Ids start at 2, as 1 is the held call. The replies would come to 80 MiB of JSON in the
        // first case and 64 MiB of bytes in the second.
        for (int i = 0; i < k.calls; ++i) page->call(static_cast<std::uint64_t>(i + 2), k.command);
        // The listener gives up on the page: the call it still holds learns that its page has gone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        std::shared_ptr<varnela::Responder> waiting;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lk(mu);
                if (!held.empty()) waiting = held.front();
            }
            if (waiting && waiting->page_gone().stop_requested()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(waiting && waiting->page_gone().stop_requested()) << k.what;
        // What the page reads then is less than it asked for, and the socket ends.
        int replies = 0;
        // Stays 0 when the stream ends without a close frame, which is what the second case
        // expects.
        std::uint16_t code = 0;
        for (;;) {
            auto m = page->next();
            if (m.opcode == 0) break;
            if (m.opcode == 8) {
                ASSERT_EQ(m.data.size(), 2u) << k.what;
                code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(m.data[0]) << 8) |
                                                  static_cast<std::uint8_t>(m.data[1]));
                EXPECT_TRUE(page->closed_by_peer()) << k.what;
                break;
            }
            // A JSON reply is one text message. A byte reply is a line ending in " bytes" and a
            // binary message, so the line is passed over and the binary message counted below, or
            // the reply would count twice.
            if (m.opcode == 1 && m.data.find(" bytes") == std::string::npos) ++replies;
            if (m.opcode == 2) ++replies;
        }
        EXPECT_LT(replies, k.calls) << k.what;
        EXPECT_EQ(code, k.close_code) << k.what;
    }
}

// A lane takes a view's calls in the order the view sent them: a message large enough to be read
// on a worker reaches the handler before the small one sent after it, in every round.
TEST_F(Sockets, ACallSentAfterALargeOneReachesItsLaneAfterIt) {
    std::mutex m;
    std::vector<std::int64_t> order;
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) {
        {
            std::lock_guard lk(m);
            order.push_back(std::get<0>(c.call.payload).value("n", std::int64_t{0}));
        }
        c.responder->respond(varnela::Reply::json(json(nullptr)));
    });
    auto main = open(kMainKey);
    // Takes the message over kReadOnWorker, the size from which a message is read on a worker; the
    // small calls are sent without it.
    const std::string pad(static_cast<std::size_t>(varnela::loopback::kReadOnWorker) + 1000, 'x');
    constexpr int kRounds = 100;
    for (int r = 0; r < kRounds; ++r) {
        // Round r sends the numbers 2r + 1 and 2r + 2, so a handler that gets the calls in order
        // sees 1 to 200 without a gap.
        main->call(2 * r + 1, "msgdb_upsert", R"({"n":)" + std::to_string(2 * r + 1) + R"(,"pad":")" + pad + "\"}");
        main->call(2 * r + 2, "msgdb_search", R"({"n":)" + std::to_string(2 * r + 2) + "}");
    }
    // A call is answered after its number is noted, so with 200 answers in hand `order` is
    // complete.
    for (int i = 0; i < 2 * kRounds; ++i) ASSERT_NE(main->next().opcode, 0) << i;
    std::lock_guard lk(m);
    std::vector<std::int64_t> sent(2 * kRounds);
    for (int i = 0; i < 2 * kRounds; ++i) sent[i] = i + 1;
    int overtaken = 0;
    // Counts neighbours that stand the wrong way round, a number that is easier to read in a
    // failure than the two lists compared below.
    for (std::size_t i = 1; i < order.size(); ++i) overtaken += order[i] < order[i - 1] ? 1 : 0;
    EXPECT_EQ(overtaken, 0) << "calls that reached the handler before one sent earlier";
    EXPECT_EQ(order, sent);
}

// A media cache put still arriving in slices when the folder changes hands (the sign-out's wipe,
// the next account's ensure_owner) is refused when its last slice is in: nothing of it is stored
// in the next account's folder.
TEST_F(Sockets, APutInSlicesWhoseOwnerChangesMeanwhileStoresNothing) {
    MainThread main_thread;
    listener->set_ipc_handler([&](varnela::LoopbackIpcCall c) { dispatch_on(main_thread, std::move(c)); });
    std::string token;
    auto main = open(kMainKey, &token);
    const std::string alice = "acme.varnela.test|acme:u-alice", zeki = "acme.varnela.test|acme:u-zeki";
    // Takes the next message for the answer, which holds only while no other call has one due. The
    // put in slices does not disturb this: it is answered after its last slice.
    const auto ask = [&](std::uint64_t id, const std::string& command, const json& args) {
        main->call(id, command, args.dump());
        return main->next().data;
    };
    ASSERT_EQ(ask(1, "media_cache_ensure_owner", {{"owner", alice}}), "1 ok\nnull");
    const std::size_t size = (6u << 20) + 5, slice = 4u << 20;
    const std::string body = object_bytes(0, size);
    // Each slice has a connection of its own; the token and call id 2 are what join them. The two
    // slices are 4,194,304 and 2,097,157 bytes long.
    const auto post_slice = [&](std::size_t at) {
        const std::string fields = "Origin: varnela-app://localhost\r\nVarnela-Invoke-Key: " + std::string(kMainKey) +
                                   "\r\nVarnela-Socket: " + token +
                                   "\r\nVarnela-Call-Id: 2\r\nVarnela-Body-Slice: " + std::to_string(at) + "/" +
                                   std::to_string(size) + "\r\nfileId: alice-resim\r\nowner: " + alice + "\r\n";
        Conn c(listener->port());
        return c.request(post("media_cache_put", body.substr(at, slice), "application/octet-stream", fields)).status;
    };
    ASSERT_EQ(post_slice(0), 204);
    ASSERT_EQ(ask(3, "media_cache_wipe", json::object()), "3 ok\nnull");
    ASSERT_EQ(ask(4, "media_cache_ensure_owner", {{"owner", zeki}}), "4 ok\nnull");
    // The slice is accepted as a post all the same; the refusal belongs to the call and comes over
    // the socket.
    ASSERT_EQ(post_slice(slice), 204);
    EXPECT_EQ(main->next().data, "2 err\n\"medya önbelleği başka bir hesap için açık\"");
    EXPECT_FALSE(std::filesystem::exists(media_folder() / "alice-resim"));
    // No files at all, and not just none of that name: nothing of the put was counted for the new
    // owner.
    EXPECT_EQ(ask(5, "media_cache_stats", json::object()), "5 ok\n{\"bytes\":0,\"files\":0}");
}
