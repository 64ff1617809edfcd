/*
 * Runs API fetches, downloads and uploads against a local TestServer and checks both sides: the
 * Result the caller gets and the server's log of what it received. One server serves the whole
 * suite, while app, registries, home and event recorder are new for each test, so SetUp must empty
 * the server's log before a test counts requests. An API answer comes back as one binary frame,
 * which decode splits into metadata and body before the checks. Tests of cancelling and of broken
 * connections start the transfer with std::async, wait until the log or the Downloads folder shows
 * that it has begun, and only then interrupt it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/held_bytes.h"
#include "net/client.h"
#include "net/hostpin.h"
#include "net/net.h"
#include "support.h"

namespace varnela {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using varnela::testing::TestServer;

// One API answer taken apart by decode: the metadata as JSON and the body as raw bytes.
struct Frame {
    json meta;
    // Kept beside the parsed form because nlohmann::json sorts object keys, so the order in which
    // the keys were written can be checked only on this text.
    std::string meta_text;
    std::string body;
};

// Splits a frame into a four-byte little-endian length n, n bytes of JSON metadata, and the body,
// which is whatever follows. The frame must hold at least 4 + n bytes.
Frame decode(const Bytes& frame) {
    // The lowest byte comes first: 05 01 00 00 gives 5 + 256 = 261. The last byte is widened
    // before its shift because 0x80 or more moved up by 24 bits does not fit in an int.
    std::uint32_t n = frame[0] | (frame[1] << 8) | (frame[2] << 16) | (static_cast<std::uint32_t>(frame[3]) << 24);
    Frame f;
    f.meta_text.assign(frame.begin() + 4, frame.begin() + 4 + n);
    f.meta = json::parse(f.meta_text);
    f.body.assign(frame.begin() + 4 + n, frame.end());
    return f;
}

// The value of the named request header as the server saw it, or "" when absent.
std::string seen_header(const json& entry, const std::string& name) {
    // The log keeps headers as one flat array of name, value, name, value, unlike the frame's
    // metadata, where each header is a pair of its own.
    const auto& raw = entry["headers"];
    // Steps over whole pairs; the i + 1 bound keeps raw[i + 1] inside the array. The first match
    // wins, so of a repeated header only the first value is returned.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
        if (ascii_iequals(raw[i].get<std::string>(), name)) return raw[i + 1];
    // An absent header and one with an empty value look the same to the caller, so a check against
    // "" accepts both.
    return "";
}

// Percent-encodes a URL for use inside a query value.
std::string enc(const std::string& s) {
    std::string out;
    // Read as unsigned because std::isalnum is undefined for negative values, which bytes from
    // 0x80 up would be where char is signed.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else {
            // Room for the percent sign, two hex digits and the terminating NUL: '/' becomes %2F.
            // A '%' becomes %25, so a URL that is already encoded can be encoded again and each
            // decoding takes off one layer.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Fixture for all tests here. GoogleTest builds a new object of it for each test, so only the
// static server carries over from one test to the next.
class Http : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new TestServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // The recorder must be in place before a transfer starts, since the progress tests read its
    // events. Without the log clearing, checks such as "three requests were sent" would count
    // those of earlier tests.
    void SetUp() override {
        app.platform = &recorder;
        host_pin_clear(app);
        server->clear_log();
    }
    // Builds an address on the current server. Transfers that run while the server is replaced
    // need their URL built beforehand.
    std::string url(const std::string& path, const std::string& host = "acme.varnela.test") {
        return server->url(host, path);
    }
    // Calls api_fetch, which returns only when the answer, failure or cancel is there; tests that
    // cancel therefore run it on another thread. By default there is no body, no redirect is
    // followed and no cancel id is given.
    Result<Bytes> fetch(const std::string& method, const std::string& u, const HeaderMap& h = {},
                        std::optional<std::string> body = std::nullopt, bool follow = false,
                        std::optional<std::string> cancel = std::nullopt) {
        return api_fetch(app, inflight, method, u, h, body, follow, cancel);
    }

    // Static because SetUpTestSuite runs before a fixture object exists.
    // BrokenBodyRemovesThePartialFile swaps the pointer for a new server, so read it afresh
    // instead of keeping a copy across tests.
    static TestServer* server;
    // Declared first, so it is built before the app and the registries and destroyed after them.
    varnela::testing::TempHome home;
    // The app holds a plain pointer to this recorder; being declared before app, it outlives it.
    varnela::testing::Recorder recorder;
    App app;
    ApiInflight inflight;
    Downloads downloads;
    Uploads uploads;
};
TestServer* Http::server = nullptr;

// A failing status such as 404 or 500 is still an answer for the API: the Result is ok and the
// status stands in the metadata.
TEST_F(Http, FrameCarriesStatusHeadersUrlAndBody) {
    struct Case {
        std::string path;
        long status;
        std::string status_text;
        std::string body;
    };
    // 299 is a status without a standard reason phrase and must give an empty statusText; 204 has
    // a phrase but no body.
    for (const Case& c : std::vector<Case>{{"/status/200", 200, "OK", "body 200"},
                                           {"/status/404", 404, "Not Found", "body 404"},
                                           {"/status/500", 500, "Internal Server Error", "body 500"},
                                           {"/status/299", 299, "", "body 299"},
                                           {"/status/204", 204, "No Content", ""}}) {
        auto r = fetch("GET", url(c.path));
        ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
        Frame f = decode(*r);
        EXPECT_EQ(f.meta["status"], c.status);
        EXPECT_EQ(f.meta["statusText"], c.status_text);
        EXPECT_EQ(f.meta["url"], url(c.path));
        EXPECT_EQ(f.body, c.body);
        // These three checks look at the raw text, as the parsed JSON would not show the order:
        // status comes first, and headers come before url.
        EXPECT_TRUE(f.meta_text.starts_with("{\"status\":")) << f.meta_text;
        EXPECT_NE(f.meta_text.find("\"statusText\":"), std::string::npos);
        EXPECT_LT(f.meta_text.find("\"headers\":"), f.meta_text.find("\"url\":"));
    }
}

// The method is given in lower case here on purpose of no other check than that it is accepted;
// the headers are the subject.
TEST_F(Http, HeadersKeepRepeatsAndDropNonAsciiValues) {
    auto r = fetch("get", url("/headers"));
    ASSERT_TRUE(r.ok()) << r.error();
    Frame f = decode(*r);
    std::vector<std::string> cookies;
    bool bin = false, plain = false;
    // Each header is a [name, value] pair with its name in lower case, and a repeated name gives
    // several pairs.
    for (const auto& pair : f.meta["headers"]) {
        if (pair[0] == "set-cookie") cookies.push_back(pair[1]);
        if (pair[0] == "x-bin") bin = true;
        if (pair[0] == "x-plain") plain = pair[1] == "visible";
    }
    // Two Set-Cookie headers must stay two entries in the order sent; joined into one value they
    // could not be split again reliably, since cookies may contain commas.
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_FALSE(bin);
    EXPECT_TRUE(plain);
}

TEST_F(Http, MethodsAndBodies) {
    // A POST without body sends an empty one; a body goes out byte for byte with no
    // Content-Type added; a HEAD has an empty body part.
    auto post = fetch("post", url("/echo"), {{"X-Test", "1"}});
    ASSERT_TRUE(post.ok()) << post.error();
    json echo = json::parse(decode(*post).body);
    // The method was given as "post", so it is turned to upper case before it is sent.
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"], "");
    // The length is stated even though there is no body, so the server knows at once that nothing
    // follows.
    EXPECT_EQ(seen_header(echo, "content-length"), "0");
    EXPECT_EQ(seen_header(echo, "x-test"), "1");

    auto put = fetch("PATCH", url("/echo"), {}, std::string("{\"a\":1}"));
    ASSERT_TRUE(put.ok());
    echo = json::parse(decode(*put).body);
    EXPECT_EQ(echo["method"], "PATCH");
    EXPECT_EQ(echo["body"], "{\"a\":1}");
    EXPECT_EQ(seen_header(echo, "content-type"), "");

    auto head = fetch("HEAD", url("/echo"));
    ASSERT_TRUE(head.ok());
    // The server's /echo answers other methods with a JSON text, but a HEAD answer carries headers
    // only, so the frame ends right after its metadata.
    EXPECT_EQ(decode(*head).body, "");
    EXPECT_EQ(decode(*head).meta["status"], 200);

    // An empty method, one with a space and one with a line break: none is a valid token, and the
    // last two would change the request line.
    for (std::string bad : {"", "GE T", "G\r\nX"}) {
        auto r = fetch(bad, url("/echo"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "invalid HTTP method") << bad;
    }
    // A header that would split the request is refused before anything is sent.
    auto split = fetch("GET", url("/echo"), {{"X-A", "1\r\nX-Injected: 2"}});
    ASSERT_FALSE(split.ok());
    // The count covers the whole test, so it also shows that the three bad methods sent nothing.
    EXPECT_EQ(server->log().size(), 3u);  // POST, PATCH, HEAD
}

TEST_F(Http, OutOfScopeFailsAndSendsNothing) {
    // One URL for each reason to be out of scope: plain http, a host that is neither in the
    // allowed domain nor pinned, and an IP literal. Host and port are otherwise those of the
    // running server, so a request let through by mistake would appear in its log.
    const std::vector<std::string> urls = {
        "http://acme.varnela.test:" + std::to_string(server->port()) + "/echo",
        url("/echo", "outside.example.test"),
        "https://127.0.0.1:" + std::to_string(server->port()) + "/echo",
    };
    for (const auto& u : urls) {
        auto r = fetch("GET", u);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "URL kapsam dışı: " + u);
    }
    // A URL that cannot be parsed fails with a text of its own, before the question of scope
    // arises.
    auto bad = fetch("GET", "/relative");
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().starts_with("geçersiz URL: ")) << bad.error();
    EXPECT_EQ(server->log().size(), 0u);

    // A pinned host with its port is in scope.
    ASSERT_TRUE(host_pin_session_set(app, "outside.example.test:" + std::to_string(server->port())).ok());
    // The same host was refused above; only the pin, which names host and port, has changed.
    auto pinned = fetch("GET", url("/status/200", "outside.example.test"));
    ASSERT_TRUE(pinned.ok()) << pinned.error();
}

TEST_F(Http, RedirectsFollowedOnlyForGetWhenAsked) {
    // The target needs no percent-encoding inside the redirect's query because it holds no '&' and
    // no '%'. Targets with a query of their own go through enc.
    const std::string to = url("/echo", "beta.varnela.test");
    const std::string redirect = url("/redirect?code=302&location=" + to);
    // The body given to a followed GET is dropped, as the echo below shows, and the credentials
    // stay behind because beta is another host and so another origin.
    auto followed = fetch("GET", redirect, {{"Authorization", "Bearer t"}}, std::string("ignored"), true);
    ASSERT_TRUE(followed.ok()) << followed.error();
    Frame f = decode(*followed);
    EXPECT_EQ(f.meta["status"], 200);
    EXPECT_EQ(f.meta["url"], to);
    json echo = json::parse(f.body);
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["body"], "");
    EXPECT_EQ(seen_header(echo, "authorization"), "");  // another origin

    // The two cases that must not follow: a GET that did not ask for it, and a POST that did. Both
    // get the 302 itself, with its Location left for the caller.
    for (std::string method : {"GET", "POST"}) {
        auto r = fetch(method, redirect, {}, std::nullopt, method == "POST");
        ASSERT_TRUE(r.ok());
        Frame g = decode(*r);
        EXPECT_EQ(g.meta["status"], 302);
        bool has_location = false;
        // The result gathers over all pairs, as the position of the Location header among them is
        // not fixed.
        for (const auto& p : g.meta["headers"]) has_location |= p[0] == "location" && p[1] == to;
        EXPECT_TRUE(has_location) << g.meta_text;
    }
}

// Checks the redirect follower directly, below api_fetch, by folding each outcome into one text:
// the error, or the final status.
TEST_F(Http, RedirectFollowerRules) {
    struct Case {
        std::string start;
        std::string expect;  // error text, or "status N"
        std::uint32_t requests;
    };
    const std::string port = std::to_string(server->port());
    // The limit is five redirects, thus six requests: /chain/5 just ends, /chain/6 does not. An
    // empty Location points back at the same URL and so runs into the same limit, while a missing
    // one is an error of its own. A relative Location such as /status/404 is resolved against the
    // URL that sent it.
    const std::vector<Case> cases = {
        {"/chain/5", "status 200", 6},
        {"/chain/6", "çok fazla yönlendirme", 6},
        {"/redirect?code=301&location=https://127.0.0.1:" + port + "/echo",
         "yönlendirme hedefi kapsam dışı: https://127.0.0.1:" + port + "/echo", 1},
        {"/redirect?code=301&location=https://intranet:" + port + "/echo",
         "yönlendirme hedefi kapsam dışı: https://intranet:" + port + "/echo", 1},
        {"/redirect?code=301&location=http://beta.varnela.test:" + port + "/echo",
         "yönlendirme hedefi kapsam dışı: http://beta.varnela.test:" + port + "/echo", 1},
        {"/redirect?code=302&nolocation=1", "yönlendirme Location'sız", 1},
        {"/redirect?code=302&location=", "çok fazla yönlendirme", 6},
        {"/redirect?code=303&location=/status/404", "status 404", 2},
        {"/status/304", "status 304", 1},  // an answer, not a redirect
    };
    for (const auto& c : cases) {
        Sink sink;
        FollowResult r = get_with_redirects(url(c.start), {}, std::nullopt, sink);
        std::string got = r.end == TransferEnd::Complete ? "status " + std::to_string(r.outcome.head.status) : r.error;
        EXPECT_EQ(got, c.expect) << c.start;
        // The outcome's request count is compared only for a transfer that completed.
        if (r.end == TransferEnd::Complete) {
            EXPECT_EQ(r.outcome.request_count, c.requests) << c.start;
        }
    }
}

TEST_F(Http, RedirectHopsCarryCredentialsOnlyAtTheOriginalOrigin) {
    // Same origin, then another origin, then back: Authorization reaches only the first two.
    const std::string back = url("/echo");
    // The chain is built from its end: this hop's target is the last URL. Each target is encoded
    // because it carries a query, and its '&' would otherwise end the location value early.
    const std::string away = url("/redirect?code=302&location=" + enc(back), "beta.varnela.test");
    // The second hop sits inside the first one's query, so away is encoded twice here. Each server
    // answer takes off one layer, and the requests go to acme, acme, beta and acme again.
    const std::string start =
        url("/redirect?code=302&location=" + enc(url("/redirect?code=307&location=" + enc(away))));
    Sink sink;
    FollowResult r = get_with_redirects(start, {{"Authorization", "Bearer secret"}}, std::string("bytes=0-9"), sink);
    ASSERT_EQ(r.end, TransferEnd::Complete) << r.error;
    EXPECT_EQ(r.outcome.final_url, back);
    EXPECT_EQ(r.outcome.request_count, 4u);
    json log = server->log();
    ASSERT_EQ(log.size(), 4u);
    // The last hop is at the original origin again and still gets no Authorization: once dropped,
    // the header is not restored. Range, by contrast, goes to each hop, or the answer would cover
    // the wrong bytes.
    const std::vector<std::string> auth = {"Bearer secret", "Bearer secret", "", ""};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen_header(log[i], "authorization"), auth[i]) << i;
        EXPECT_EQ(seen_header(log[i], "range"), "bytes=0-9") << i;
    }
}

// The /stall path accepts a request and never answers it, so only the cancel can end the fetch.
TEST_F(Http, CancelStopsARequestThatNeverAnswers) {
    auto started = std::chrono::steady_clock::now();
    auto pending =
        std::async(std::launch::async, [&] { return fetch("GET", url("/stall"), {}, {}, false, "refresh"); });
    while (server->log().empty()) std::this_thread::sleep_for(10ms);
    // Called only after the request is in the server's log, so it meets a transfer in flight and
    // not an id that has yet to be registered.
    api_fetch_cancel(inflight, "refresh");
    auto r = pending.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "istek iptal edildi");
    // The time runs from before the request was started, so the limit covers connecting as well as
    // the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // The ended request must have removed its own entry, or the registry would grow with each
    // fetch that has a cancel id.
    EXPECT_TRUE(inflight.by_id.empty());
}

TEST_F(Http, SameCancelIdTwice) {
    // The newer request is cancelled; the older stays registered and cancellable after the
    // newer one has ended.
    auto older = std::async(std::launch::async, [&] { return fetch("GET", url("/stall"), {}, {}, false, "id"); });
    while (server->log().size() < 1) std::this_thread::sleep_for(10ms);
    // Started only after the first request has reached the server, which fixes which of the two is
    // the older one.
    auto newer = std::async(std::launch::async, [&] { return fetch("GET", url("/stall"), {}, {}, false, "id"); });
    while (server->log().size() < 2) std::this_thread::sleep_for(10ms);
    api_fetch_cancel(inflight, "id");
    EXPECT_EQ(newer.get().error(), "istek iptal edildi");
    // The older request must still be running 200 ms after the cancel; a registry that cancelled
    // both, or lost the older entry, would show here or at the second cancel.
    EXPECT_EQ(older.wait_for(200ms), std::future_status::timeout);
    api_fetch_cancel(inflight, "id");
    EXPECT_EQ(older.get().error(), "istek iptal edildi");
}

TEST_F(Http, ApiFetchRefusesABodyPastItsCap) {
    // An announced length past the cap is refused at the head, also one too long to read as a
    // number; an endless body when the cap is reached, not when it ends.
    const std::string too_large = "yanıt gövdesi 256 MiB sınırını aşıyor";
    // The cap is 268435456 bytes. The first announces 10000000000, the second a number beyond 64
    // bits, and the third announces nothing and simply sends 600000000. All three must give the
    // same text.
    for (const std::string path :
         {"/endless?cl=10000000000&n=100000", "/endless?cl=99999999999999999999&n=1", "/endless?n=600000000"}) {
        auto r = fetch("GET", url(path));
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error(), too_large) << path;
    }
    // The endless one was cut off: the connection closed before the server had sent its whole
    // body (however slow the machine, not by a clock).
    nlohmann::json endless;
    // The entry is logged when the request arrives and gains sentAtClose only later, so the log is
    // read again until that field is there.
    while (endless.is_null()) {
        for (const auto& entry : server->log())
            if (entry["path"] == "/endless?n=600000000" && entry.contains("sentAtClose")) endless = entry;
        if (endless.is_null()) std::this_thread::sleep_for(10ms);
    }
    EXPECT_LT(endless["sentAtClose"].get<std::uint64_t>(), 600000000u) << endless.dump();
    // Just under the cap is an answer.
    auto fits = fetch("GET", url("/endless?n=" + std::to_string(kMaxApiBody)));
    // A body of exactly kMaxApiBody bytes is accepted; the cap is the largest size allowed, not
    // the first one refused.
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(decode(*fits).body.size(), kMaxApiBody);
}

// The bodies of all answers being read hold at most kHeldAnswersCap together: two that announce
// 200 MB each take their room; a third fails at its head with the shared cap's text, while an
// answer read in pieces, which holds two pieces at most, still comes; ended answers give
// their room back.
TEST_F(Http, ApiFetchBodiesTogetherStayUnderTheSharedCap) {
    // One byte is sent and 200000000 are announced, so the room is taken by the announcement and
    // not by bytes received. Each answer alone is below the 268435456 of a single body, but three
    // make 600000000, above the shared 536870912.
    const std::string announced = url("/stall-body?n=1&cl=200000000");
    // The counter is not tied to this test's app or registry, so the checks are made relative to
    // its value at the start.
    const std::uint64_t before = held_answer_bytes();
    std::vector<std::future<Result<Bytes>>> held;
    // A future from std::async waits in its destructor until its task has ended. This guard is
    // declared after held and so destroyed before it; when an ASSERT leaves the test early, the
    // stalled fetches are cancelled first and the test does not hang.
    struct CancelAtEnd {
        ApiInflight& inflight;
        ~CancelAtEnd() {
            for (const char* id : {"held-1", "held-2", "third"}) api_fetch_cancel(inflight, id);
        }
    } cancel_at_end{inflight};
    for (const char* id : {"held-1", "held-2"})
        held.push_back(std::async(std::launch::async, [&, id] { return fetch("GET", announced, {}, {}, false, id); }));
    // Waits at most 30 seconds for both reservations. The third fetch must not start earlier, or
    // it could take the room of one of the first two.
    for (int i = 0; i < 3000 && held_answer_bytes() < before + 400000000; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(held_answer_bytes(), before + 400000000) << "the announced bodies took no room";

    auto third = std::async(std::launch::async, [&] { return fetch("GET", announced, {}, {}, false, "third"); });
    const bool third_ended = third.wait_for(60s) == std::future_status::ready;
    // If the third was not refused in time, the cancel lets get() return, and the test then fails
    // on the error text instead of hanging.
    if (!third_ended) api_fetch_cancel(inflight, "third");
    auto refused = third.get();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "yanıt gövdeleri birlikte 512 MiB sınırını aşıyor");

    // api_fetch_start reports through callbacks; the promise turns the final one into something
    // this thread can wait for. Both callbacks write to locals, so the test must not leave before
    // the answer is there.
    std::promise<Result<Bytes>> answered;
    std::size_t pieces = 0;
    api_fetch_start(
        app, inflight, "GET", url("/bytes?n=" + std::to_string(4 * kApiPiece) + "&cl=1"), {}, std::nullopt, true,
        std::nullopt, [&](Result<Bytes> r) { answered.set_value(std::move(r)); }, [&](Bytes) { ++pieces; });
    auto in_pieces = answered.get_future().get();
    EXPECT_TRUE(in_pieces.ok()) << in_pieces.error();
    // Four pieces' worth is sent, but the last part may come as the answer's rest instead of a
    // piece, so at least three are certain.
    EXPECT_GE(pieces, 3u);

    for (const char* id : {"held-1", "held-2"}) api_fetch_cancel(inflight, id);
    for (auto& f : held) EXPECT_EQ(f.get().error(), "istek iptal edildi");
    // Back at the starting value: the cancelled, the refused and the completed answers have all
    // returned their room.
    EXPECT_EQ(held_answer_bytes(), before);
}

TEST_F(Http, ApiFetchInPiecesSendsTheFrameItWouldAnswerWhole) {
    // With a taker of pieces, the pieces and then the answer's rest are the frame answered
    // whole: the metadata (naming the URL that answered) goes out with the first piece, every
    // piece but the rest holds at least kApiPiece bytes, and a failure after pieces still fails.
    const std::string big = "/bytes?n=" + std::to_string(3 * kApiPiece + 17);
    struct Case {
        std::string url;
        std::size_t min_pieces;
        std::string error;
    };
    // Covers a known and an unknown length, an answer from another URL after a redirect, a body
    // smaller than one piece, and one that fails only after many pieces have gone out.
    const std::vector<Case> cases = {
        {url(big + "&cl=1"), 3, ""},
        {url(big), 3, ""},
        {url("/redirect?code=302&location=" + enc(url(big + "&cl=1", "beta.varnela.test"))), 3, ""},
        {url("/bytes?n=1000&cl=1"), 0, ""},
        {url("/endless?n=600000000"), 200, kApiBodyTooLarge},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> pieces;
        std::promise<Result<Bytes>> answered;
        api_fetch_start(
            app, inflight, "GET", c.url, {}, std::nullopt, true, std::nullopt,
            [&](Result<Bytes> r) { answered.set_value(std::move(r)); },
            [&](Bytes piece) { pieces.push_back(std::move(piece)); });
        // The wait ends with the final callback, and pieces is read only after that; before it,
        // the vector may still be written from another thread.
        auto rest = answered.get_future().get();
        EXPECT_GE(pieces.size(), c.min_pieces) << c.url;
        // Only the rest, which arrives with the answer, may be shorter than kApiPiece.
        for (const auto& p : pieces) EXPECT_GE(p.size(), kApiPiece) << c.url;
        if (!c.error.empty()) {
            ASSERT_FALSE(rest.ok()) << c.url;
            EXPECT_EQ(rest.error(), c.error) << c.url;
            continue;
        }
        ASSERT_TRUE(rest.ok()) << c.url << ": " << rest.error();
        // The pieces carry no numbering, so the order in which they were handed over must already
        // be the order of the frame.
        Bytes joined;
        for (const auto& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
        joined.insert(joined.end(), rest->begin(), rest->end());
        auto whole = fetch("GET", c.url, {}, std::nullopt, true);
        ASSERT_TRUE(whole.ok()) << c.url << ": " << whole.error();
        // The two answers may come in different seconds: their Date headers are left out.
        auto undated = [](const Bytes& frame) {
            Frame f = decode(frame);
            auto& headers = f.meta["headers"];
            // erase returns the element after the removed one, so the iterator advances by hand
            // only when nothing was removed. The reference above makes the change in f.meta
            // itself.
            for (auto it = headers.begin(); it != headers.end();)
                it = ascii_iequals((*it)[0].get<std::string>(), "date") ? headers.erase(it) : it + 1;
            return std::make_pair(f.meta, f.body);
        };
        EXPECT_TRUE(undated(joined) == undated(*whole)) << c.url;
    }
}

TEST_F(Http, Http2WhenOfferedWithConcurrentRequests) {
    // A server of its own, as the suite's shared one is not the one set up for HTTP/2 here.
    // Declared before the futures, it is destroyed after they have finished.
    TestServer h2(true);
    std::vector<std::future<Result<Bytes>>> running;
    // Each request asks for a different size, 100000 to 100007 bytes, so answers mixed up between
    // parallel streams would be noticed. The index is captured by value because the loop changes
    // it while the tasks run.
    for (int i = 0; i < 8; ++i)
        running.push_back(std::async(std::launch::async, [&, i] {
            return api_fetch(app, inflight, "GET",
                             h2.url("acme.varnela.test", "/bytes?cl=1&n=" + std::to_string(100000 + i)), {},
                             std::nullopt, false, std::nullopt);
        }));
    for (int i = 0; i < 8; ++i) {
        auto r = running[static_cast<std::size_t>(i)].get();
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(decode(*r).body.size(), static_cast<std::size_t>(100000 + i));
    }
    for (const auto& entry : h2.log()) EXPECT_EQ(entry["httpVersion"], "2.0");
}

// Downloads.

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // Matches the bytes that /bytes sends. 251 is prime, so the pattern does not line up with
    // chunks of a power of two: offset 65536 holds 25 and not 0, and a lost, repeated or swapped
    // chunk changes the content.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// Saves the same name three times, which tests the progress events and the choice of free names
// together.
TEST_F(Http, DownloadProgressAndFreeNames) {
    struct Case {
        std::string query;
        std::size_t n;
        std::vector<std::pair<std::uint64_t, json>> events;  // loaded, total
    };
    // An event goes out at each further 262144 bytes, and one more at the end. With chunks of
    // 65536 that is after the 4th and the 8th, then 600000. Without an announced length the total
    // is null until the last event, which gives the size received. A body of exactly 262144
    // reports that value twice, once from each rule.
    const std::vector<Case> cases = {
        {"n=100000&cl=1", 100000, {{100000, 100000}}},
        {"n=600000&chunk=65536", 600000, {{262144, nullptr}, {524288, nullptr}, {600000, 600000}}},
        {"n=262144&cl=1&chunk=262144", 262144, {{262144, 262144}, {262144, 262144}}},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        const std::string id = "dl-" + c.query;
        auto r = download_to_file(app, downloads, id, url("/bytes?" + c.query), "report.pdf", {});
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ(varnela::testing::read_file(**r), pattern(c.n));
        paths.push_back(**r);
        auto events = recorder.events("download:progress");
        std::vector<std::pair<std::uint64_t, json>> got;
        for (const auto& e : events)
            if (e["id"] == id) got.emplace_back(e["loaded"].get<std::uint64_t>(), e["total"]);
        // Chunks arrive as the transport delivers them; only the throttle rule is fixed.
        ASSERT_FALSE(got.empty());
        // The last event does not depend on how the data was split on its way, so it is compared
        // in every case.
        EXPECT_EQ(got.back(), c.events.back()) << c.query;
        if (c.query.find("chunk=65536") != std::string::npos) {
            EXPECT_EQ(got, c.events) << c.query;
        }
        if (c.n == 100000) {
            // 100000 bytes stay below the first step of 262144, so only the closing event is sent.
            EXPECT_EQ(got.size(), 1u);
        }
    }
    const auto dir = home.downloads().string();
    // The number goes before the extension, so the file keeps its type, and counting starts at 1
    // for the first name already taken.
    EXPECT_EQ(paths, (std::vector<std::string>{dir + "/report.pdf", dir + "/report (1).pdf", dir + "/report (2).pdf"}));
    EXPECT_TRUE(downloads.by_id.empty());
}

TEST_F(Http, FirstDownloadMakesAMissingDownloadsFolder) {
    // The folder is taken away first, so the download can only succeed by creating it.
    std::filesystem::remove_all(home.downloads());
    auto r = download_to_file(app, downloads, "fresh", url("/bytes?n=1000"), "notes.txt", {});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, (home.downloads() / "notes.txt").string());
    EXPECT_EQ(varnela::testing::read_file(**r), pattern(1000));
}

TEST_F(Http, DownloadFailuresLeaveNoFile) {
    const std::string port = std::to_string(server->port());
    // Unlike an API fetch, a download treats a 404 as a failure, since the error page must not be
    // saved as the file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {url("/status/404"), "indirme başarısız (HTTP 404)"},
        {"http://acme.varnela.test:" + port + "/bytes?n=10",
         "URL kapsam dışı: http://acme.varnela.test:" + port + "/bytes?n=10"},
        {url("/redirect?code=302&nolocation=1"), "yönlendirme Location'sız"},
        {"relative", "geçersiz URL: relative URL without a base"},
    };
    for (const auto& [u, error] : cases) {
        auto r = download_to_file(app, downloads, "x", u, "f.bin", {});
        ASSERT_FALSE(r.ok()) << u;
        EXPECT_EQ(r.error(), error);
    }
    EXPECT_TRUE(std::filesystem::is_empty(home.downloads()));
}

TEST_F(Http, CancelledDownloadAnswersNullAndLeavesNoFile) {
    auto pending = std::async(std::launch::async, [&] {
        return download_to_file(app, downloads, "big", url("/stall-body?n=300000"), "big.bin", {});
    });
    // Wait until the file exists (the body has begun), then cancel.
    while (std::filesystem::is_empty(home.downloads())) std::this_thread::sleep_for(10ms);
    // By now the body has begun but, as /stall-body does not finish, cannot complete, so the
    // cancel is sure to meet a running download.
    download_cancel(downloads, "big");
    auto r = pending.get();
    ASSERT_TRUE(r.ok()) << r.error();
    // A cancel is neither a failure nor a path: the Result is ok and holds an empty optional.
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(std::filesystem::is_empty(home.downloads()));
    EXPECT_TRUE(downloads.by_id.empty());
    for (const auto& e : recorder.events("download:progress")) EXPECT_NE(e["loaded"], 1200000);
}

TEST_F(Http, BrokenBodyRemovesThePartialFile) {
    // The server closes the connection after part of the announced length. Its address is
    // read here, before the server is replaced under the download.
    const std::string cut = url("/stall-body?n=1000");
    auto pending =
        std::async(std::launch::async, [&] { return download_to_file(app, downloads, "cut", cut, "cut.bin", {}); });
    while (std::filesystem::is_empty(home.downloads())) std::this_thread::sleep_for(10ms);
    delete server;  // drops every connection
    // Later tests and TearDownTestSuite use this pointer, so a new server must take the old one's
    // place at once.
    server = new TestServer();
    auto r = pending.get();
    ASSERT_FALSE(r.ok());
    // Only the presence of a text is checked, as its wording depends on how the broken connection
    // is noticed.
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(std::filesystem::is_empty(home.downloads()));
}

TEST_F(Http, ADownloadIsUnderItsNameOnlyOnceComplete) {
    // While the body arrives the Downloads folder holds a temporary file beside the target,
    // never the target's name; a cancel removes it.
    auto pending = std::async(std::launch::async, [&] {
        return download_to_file(app, downloads, "tmp", url("/stall-body?n=300000"), "movie.mp4", {});
    });
    while (std::filesystem::is_empty(home.downloads())) std::this_thread::sleep_for(10ms);
    // Gives the download time to write what has arrived, so a file moved to its final name too
    // early would be seen.
    std::this_thread::sleep_for(200ms);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home.downloads()))
        names.push_back(e.path().filename().string());
    // Must hold before names[0] is read, and it also shows that there is just one file for the
    // download.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0], "movie.mp4");
    EXPECT_FALSE(std::filesystem::exists(home.downloads() / "movie.mp4"));
    download_cancel(downloads, "tmp");
    ASSERT_TRUE(pending.get().ok());
    EXPECT_TRUE(std::filesystem::is_empty(home.downloads()));

    // Complete downloads leave their file alone, under the first free name.
    std::ofstream(home.downloads() / "movie.mp4") << "mine";
    auto done = download_to_file(app, downloads, "tmp", url("/bytes?n=5000&cl=1"), "movie.mp4", {});
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(**done, (home.downloads() / "movie (1).mp4").string());
    names.clear();
    for (const auto& e : std::filesystem::directory_iterator(home.downloads()))
        names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order. Once sorted, "movie (1).mp4" comes first because a
    // space sorts before a dot.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"movie (1).mp4", "movie.mp4"}));
    EXPECT_EQ(varnela::testing::read_file(home.downloads() / "movie.mp4"), "mine");
}

TEST_F(Http, ADownloadRemovesTemporariesThatAKilledRunLeftBehind) {
    // What an earlier run left goes; a running download's file and the user's files stay.
    std::filesystem::create_directories(home.downloads());
    // Near misses that belong to the user: one without the sixteen hex digits, one that does not
    // start with the prefix, and one whose last digit is a 'g'. Only the exact form of a temporary
    // name may be removed.
    const std::vector<std::string> kept = {".varnela-notes.part", "a.varnela-0123456789abcdef.part",
                                           ".varnela-0123456789abcdeg.part"};
    for (const auto& name : kept) std::ofstream(home.downloads() / name) << "user";
    std::ofstream(home.downloads() / ".varnela-0123456789abcdef.part") << "left by a killed run";
    auto running = std::async(std::launch::async, [&] {
        return download_to_file(app, downloads, "running", url("/stall-body?n=300000"), "big.bin", {});
    });
    // Lists the files that look like temporaries, without the user's near misses, so what remains
    // is either the stale file or that of a running download.
    auto temps = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home.downloads())) {
            const std::string n = e.path().filename().string();
            const bool users = std::find(kept.begin(), kept.end(), n) != kept.end();
            if (!users && n.starts_with(".varnela-") && n.ends_with(".part")) names.push_back(n);
        }
        return names;
    };
    // The running download's own temporary file appears; the stale one is gone by then.
    const std::string stale = ".varnela-0123456789abcdef.part";
    auto own_temp_seen = [&] {
        auto t = temps();
        return std::any_of(t.begin(), t.end(), [&](const std::string& n) { return n != stale; });
    };
    // Waits up to ten seconds. It looks for a name other than the stale one, because the stale
    // file alone would already make the list non-empty.
    for (int i = 0; i < 1000 && !own_temp_seen(); ++i) std::this_thread::sleep_for(10ms);
    const auto during = temps();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_NE(during[0], stale);

    // A second download cleans up as well and must tell the first one's live file from a leftover;
    // the list has to be the same after it.
    auto other = download_to_file(app, downloads, "other", url("/bytes?n=1000&cl=1"), "small.bin", {});
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_EQ(temps(), during);
    for (const auto& name : kept) EXPECT_EQ(varnela::testing::read_file(home.downloads() / name), "user") << name;
    download_cancel(downloads, "running");
    ASSERT_TRUE(running.get().ok());
    EXPECT_TRUE(temps().empty());
}

TEST_F(Http, DownloadLengthsThatCannotBeTakenAreRefused) {
    struct Case {
        std::string path;
        std::string error;  // empty: the HTTP client's own text
    };
    // The first number does not fit in 64 bits, the second has letters after its digits, and the
    // third is negative. The last is valid and below the largest signed 64-bit value, about
    // 9.22e18, so it gets as far as the check of free space.
    const std::vector<Case> cases = {
        {"/endless?cl=99999999999999999999&n=1", ""},
        {"/endless?cl=12abc&n=1", "indirme başarısız: geçersiz Content-Length"},
        {"/endless?cl=-1&n=1", ""},
        // Far more than any disk here holds.
        {"/endless?cl=9000000000000000000&n=1", "indirme başarısız: diskte yeterli boş alan yok"},
    };
    for (const auto& c : cases) {
        auto r = download_to_file(app, downloads, "len", url(c.path), "f.bin", {});
        ASSERT_FALSE(r.ok()) << c.path;
        if (c.error.empty())
            EXPECT_FALSE(r.error().empty()) << c.path;
        else
            EXPECT_EQ(r.error(), c.error) << c.path;
    }
    EXPECT_TRUE(std::filesystem::is_empty(home.downloads()));
}

// A download given the size it expects (the file's size as its message names it) stops past
// it, with or without a Content-Length, and leaves no file; a body within it completes.
TEST_F(Http, ADownloadStopsPastTheSizeItExpects) {
    const std::string past = "indirme başarısız: bildirilen boyut aşıldı";
    struct Case {
        std::string path;
        std::optional<std::uint64_t> expected;
        std::string error;  // empty: the download completes
    };
    // 5000 bytes against 5000 are allowed, so only the byte after the expected size is too much.
    // The endless row sends 100000000 against 1048576 and must be stopped on the way. Without an
    // expectation there is no such limit.
    const std::vector<Case> cases = {
        {"/bytes?n=5000", 1000, past}, {"/bytes?n=5000&cl=1", 1000, past}, {"/endless?n=100000000", 1u << 20, past},
        {"/bytes?n=5000", 5000, ""},   {"/bytes?n=800", 1000, ""},         {"/bytes?n=5000", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::string where = c.path + " expecting " + (c.expected ? std::to_string(*c.expected) : "nothing");
        auto r = download_to_file(app, downloads, "sized", url(c.path), "f.bin", {}, c.expected);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok()) << where;
            EXPECT_EQ(r.error(), c.error) << where;
            EXPECT_TRUE(std::filesystem::is_empty(home.downloads())) << where;
            continue;
        }
        ASSERT_TRUE(r.ok()) << where << ": " << r.error();
        // Clears the folder for the next case, whose check for an empty folder would otherwise
        // find this file.
        std::filesystem::remove(**r);
    }
}

TEST_F(Http, DiskRoomKeepsAMarginFree) {
    const std::string no_room = "indirme başarısız: diskte yeterli boş alan yok";
    // The check takes a descriptor of the folder and not a path, so it asks about the file system
    // which that open folder is on.
    int fd = ::open(home.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // One byte with no margin must fit. The next two calls give a huge value to one argument at a
    // time, so each of them alone can cause the refusal.
    EXPECT_TRUE(check_disk_room(fd, 1, 0).ok());
    EXPECT_EQ(check_disk_room(fd, 0, std::uint64_t(1) << 62).error(), no_room);
    EXPECT_EQ(check_disk_room(fd, std::uint64_t(1) << 62, 0).error(), no_room);
    // 2^63 + 2^63 is 2^64, which wraps to 0 in 64 bits. A plain sum would look like no need at all
    // and pass, so the check has to withstand the overflow.
    EXPECT_EQ(check_disk_room(fd, std::uint64_t(1) << 63, std::uint64_t(1) << 63).error(), no_room);
    ::close(fd);
}

TEST_F(Http, ATransferBelowTheSpeedFloorEnds) {
    // Ten bytes a second, against a floor of 64 bytes a second over two seconds.
    Client slow({.stall_timeout_s = 2, .low_speed_bytes_per_s = 64});
    Sink sink;
    // Counts what arrived, to show below that the transfer was cut before its end.
    std::size_t got = 0;
    sink.on_data = [&](std::string_view d) {
        got += d.size();
        return true;
    };
    const auto started = std::chrono::steady_clock::now();
    FollowResult r = get_with_redirects_on(slow, url("/drip?every=100&n=300"), {}, std::nullopt, sink);
    EXPECT_EQ(r.end, TransferEnd::Failed);
    EXPECT_FALSE(r.error.empty());
    // At ten bytes a second the 300 bytes would take about 30 seconds, so ending within 10 means
    // that the floor stopped it and not the end of the body.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_LT(got, 300u);
}

// Uploads.

RawRequest upload_request(std::map<std::string, std::string> headers, std::size_t size, bool raw = true) {
    // Builds the request as upload_to_url takes it, with everything but the content in headers.
    // Passing raw as false gives a body that the upload must refuse.
    RawRequest r;
    r.is_raw = raw;
    r.body.resize(size, 'u');
    for (auto& [k, v] : headers) r.headers.items.emplace_back(k, v);
    return r;
}

// The process's descriptors of connections to `port` and whether each closes on exec.
std::vector<bool> closes_on_exec_of_connections_to(int port) {
    std::vector<bool> out;
    // On Linux this folder has one entry for each open descriptor, named by its number.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // getpeername fails for files and for sockets that are not connected, which skips them,
        // including the descriptor used to read this folder. The port is stored in network byte
        // order and must be converted before the comparison.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        out.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return out;
}

TEST_F(Http, TransferConnectionsCloseOnExec) {
    // A program started from this one (the updater's restart) must not inherit the connections
    // of requests, downloads and uploads in flight.
    std::stop_source page;
    // The callbacks set these promises by reference, so the test has to wait for all three before
    // it returns.
    std::promise<void> fetched, downloaded, uploaded;
    api_fetch_start(
        app, inflight, "GET", url("/stall"), {}, std::nullopt, false, std::nullopt,
        [&](Result<Bytes>) { fetched.set_value(); }, {}, page.get_token());
    download_start(
        app, downloads, "d", url("/stall-body?n=1000"), "d.bin", {},
        [&](Result<std::optional<std::string>>) { downloaded.set_value(); }, page.get_token());
    upload_start(
        app, uploads, upload_request({{"X-Up-Id", "u"}, {"X-Up-Url", url("/stall")}, {"X-Up-Method", "PUT"}}, 10),
        [&](Result<std::uint64_t>) { uploaded.set_value(); }, page.get_token());
    std::vector<bool> closes;
    // Polls for at most ten seconds until there are three connections. The stalled paths keep them
    // open, so they can be inspected at leisure.
    for (int i = 0; i < 1000 && (closes = closes_on_exec_of_connections_to(server->port())).size() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    // Connections an earlier test left in the pools count as well: every one must close on exec.
    EXPECT_GE(closes.size(), 3u);
    EXPECT_EQ(std::count(closes.begin(), closes.end(), false), 0);
    // The page that started them goes: all three end.
    page.request_stop();
    // One stop request must reach all three kinds of transfer, each of which was given the same
    // token.
    for (auto* ended : {&fetched, &downloaded, &uploaded})
        EXPECT_EQ(ended->get_future().wait_for(10s), std::future_status::ready);
}

// The header names are given in mixed case, so their lookup must ignore case.
TEST_F(Http, UploadSendsPiecesAndAnswersTheStatus) {
    auto r = upload_to_url(
        app, uploads,
        upload_request(
            {{"X-Up-Id", "u1"}, {"x-up-url", url("/upload?status=403")}, {"x-up-headers", R"({"x-amz-meta":"v"})"}},
            150000));
    ASSERT_TRUE(r.ok()) << r.error();
    // A 403 from the target is not an error here: the upload answers with whatever status it got
    // and leaves the judgement to the caller.
    EXPECT_EQ(*r, 403u);
    std::vector<std::uint64_t> loaded;
    for (const auto& e : recorder.events("upload:progress")) {
        EXPECT_EQ(e["id"], "u1");
        EXPECT_EQ(e["total"], 150000);
        loaded.push_back(e["loaded"]);
    }
    // The body goes out in pieces of 65536 bytes: two full ones make 131072, the last 18928 bring
    // it to 150000, and a closing event repeats the final value.
    EXPECT_EQ(loaded, (std::vector<std::uint64_t>{65536, 131072, 150000, 150000}));
    json entry = server->log().back();
    // No x-up-method was given, so PUT is the default.
    EXPECT_EQ(entry["method"], "PUT");
    EXPECT_EQ(entry["bodyLength"], 150000);
    // The whole length is known and must be stated, with no chunked encoding beside it.
    EXPECT_EQ(seen_header(entry, "content-length"), "150000");
    EXPECT_EQ(seen_header(entry, "transfer-encoding"), "");
    EXPECT_EQ(seen_header(entry, "x-amz-meta"), "v");
}

// A redirect that takes the body again (a 307) sends it from its start, but the progress the
// page shows only rises: what was reported of the first hop is not reported again lower.
TEST_F(Http, UploadProgressNeverGoesBackWhenARedirectSendsTheBodyAgain) {
    const std::string again = url("/upload?status=201");
    auto r = upload_to_url(
        app, uploads,
        upload_request({{"x-up-id", "back"}, {"x-up-url", url("/redirect?code=307&location=" + enc(again))}}, 200000));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, 201u);
    // Shows that the redirect really led to a second request, without which rising progress would
    // prove nothing.
    ASSERT_EQ(server->log().size(), 2u);
    std::vector<std::uint64_t> loaded;
    for (const auto& e : recorder.events("upload:progress")) loaded.push_back(e["loaded"]);
    ASSERT_FALSE(loaded.empty());
    // Equal neighbours are allowed, so the closing event may repeat the full size.
    EXPECT_TRUE(std::is_sorted(loaded.begin(), loaded.end())) << ::testing::PrintToString(loaded);
    EXPECT_EQ(loaded.back(), 200000u);
}

TEST_F(Http, UploadRedirectsFollowTheScopeOfEveryTransfer) {
    // Inside the scope: the body goes again (the headers too, at the same origin).
    const std::string again = url("/upload?status=201");
    auto r = upload_to_url(app, uploads,
                           upload_request({{"x-up-id", "r"},
                                           {"x-up-url", url("/redirect?code=307&location=" + enc(again))},
                                           {"x-up-headers", R"({"x-amz-meta":"v"})"}},
                                          70000));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, 201u);
    json log = server->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["method"], "PUT");
    // The full length again: the second request starts the body over instead of continuing where
    // the first one stopped.
    EXPECT_EQ(log[1]["bodyLength"], 70000);
    EXPECT_EQ(seen_header(log[1], "x-amz-meta"), "v");

    // IP literals and local names are never a redirect target.
    const std::string port = std::to_string(server->port());
    for (std::string target : {"https://127.0.0.1:" + port + "/upload", "https://[::1]:" + port + "/upload",
                               "https://localhost:" + port + "/upload"}) {
        // Cleared for each target so that the count below is that of one upload: the redirecting
        // request and nothing after it.
        server->clear_log();
        auto refused = upload_to_url(
            app, uploads,
            upload_request({{"x-up-id", "r"}, {"x-up-url", url("/redirect?code=307&location=" + enc(target))}}, 10));
        ASSERT_FALSE(refused.ok()) << target;
        EXPECT_EQ(refused.error(), "yönlendirme hedefi kapsam dışı: " + target);
        EXPECT_EQ(server->log().size(), 1u) << target;
    }
}

// With no bytes there is no piece to report, so the single event is the closing one, and the page
// still learns that the upload ended.
TEST_F(Http, EmptyUploadSendsOneEvent) {
    auto r = upload_to_url(
        app, uploads, upload_request({{"x-up-id", "e"}, {"x-up-url", url("/upload")}, {"x-up-method", "POST"}}, 0));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, 200u);
    auto events = recorder.events("upload:progress");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (json{{"id", "e"}, {"loaded", 0}, {"total", 0}}));
    EXPECT_EQ(server->log().back()["method"], "POST");
    EXPECT_EQ(seen_header(server->log().back(), "content-length"), "0");
}

TEST_F(Http, UploadRefusals) {
    const std::string out = url("/upload", "outside.example.test");
    struct Case {
        std::map<std::string, std::string> headers;
        bool raw;
        std::string error;
    };
    // Each row breaks one condition. An id that is not ASCII counts as missing, so it gives the
    // same text as no id at all.
    const std::vector<Case> cases = {
        {{{"x-up-url", url("/upload")}}, true, "x-up-id header yok"},
        {{{"x-up-id", "caf\xc3\xa9"}, {"x-up-url", url("/upload")}}, true, "x-up-id header yok"},
        {{{"x-up-id", "a"}}, true, "x-up-url header yok"},
        {{{"x-up-id", "a"}, {"x-up-url", url("/upload")}}, false, "yükleme gövdesi raw (ArrayBuffer) bekleniyor"},
        {{{"x-up-id", "a"}, {"x-up-url", out}}, true, "URL kapsam dışı: " + out},
        {{{"x-up-id", "a"}, {"x-up-url", url("/upload")}, {"x-up-method", "P UT"}}, true, "invalid HTTP method"},
    };
    for (const auto& c : cases) {
        auto r = upload_to_url(app, uploads, upload_request(c.headers, 10, c.raw));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // The headers' JSON is read before the URL is looked at.
    for (std::string bad : {"[1]", R"({"a":1})", "{", R"({"a":"b"} x)"}) {
        // The values are an array, a map whose value is not a string, an unfinished object, and an
        // object with text after it. The URL is out of scope too, so an error other than the scope
        // one shows which check ran first.
        auto r = upload_to_url(app, uploads,
                               upload_request({{"x-up-id", "a"}, {"x-up-url", out}, {"x-up-headers", bad}}, 1));
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().starts_with("URL kapsam dışı")) << bad << ": " << r.error();
    }
    // Holds for all cases above together: each refusal happened before anything was sent.
    EXPECT_TRUE(server->log().empty());
}

}  // namespace
}  // namespace varnela
