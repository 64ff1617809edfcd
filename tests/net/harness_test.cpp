// The request path driven through the real dispatch of the headless harness.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "net/client.h"
#include "support.h"
#include "support/invoke_client.h"

namespace {

using nlohmann::json;
using varnela::testing::InvokeClient;
using varnela::testing::TestServer;

std::vector<std::pair<std::string, std::string>> test_env() {
    return {{"VARNELA_SERVICE_DOMAINS", ".varnela.test,.store.test"}, {"NO_PROXY", "*"}, {"no_proxy", "*"}};
}

nlohmann::ordered_json frame_meta(const std::string& frame, std::string* body = nullptr) {
    std::uint32_t n = static_cast<unsigned char>(frame[0]) | (static_cast<unsigned char>(frame[1]) << 8) |
                      (static_cast<unsigned char>(frame[2]) << 16) |
                      (static_cast<std::uint32_t>(static_cast<unsigned char>(frame[3])) << 24);
    if (body) *body = frame.substr(4 + n);
    return nlohmann::ordered_json::parse(frame.substr(4, n));
}

class Harness : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new TestServer(); }
    static void TearDownTestSuite() { delete server; }
    void SetUp() override {
        client = std::make_unique<InvokeClient>("", test_env());
        std::filesystem::create_directories(std::filesystem::path(client->home()) / "Downloads");
        server->clear_log();
    }
    json fetch_args(const std::string& url) {
        return {{"method", "GET"}, {"url", url}, {"headers", json::object()}, {"followRedirects", false}};
    }
    static TestServer* server;
    std::unique_ptr<InvokeClient> client;
};
TestServer* Harness::server = nullptr;

TEST_F(Harness, ApiFetchFrameMetadataInOrder) {
    auto r = client->call("api_fetch", fetch_args(server->url("acme.varnela.test", "/status/404")));
    ASSERT_TRUE(r.ok) << r.err;
    ASSERT_TRUE(r.raw);
    std::string body;
    auto meta = frame_meta(r.bytes, &body);
    std::vector<std::string> keys;
    for (auto& [k, v] : meta.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "statusText", "headers", "url"}));
    EXPECT_EQ(meta["status"], 404);
    EXPECT_EQ(meta["statusText"], "Not Found");
    EXPECT_EQ(body, "body 404");
}

TEST_F(Harness, OutOfScopeSendsNothing) {
    const std::string port = std::to_string(server->port());
    for (const std::string& u :
         {"http://acme.varnela.test:" + port + "/echo", server->url("outside.example.test", "/echo")}) {
        auto r = client->call("api_fetch", fetch_args(u));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, "URL kapsam dışı: " + u);
    }
    EXPECT_TRUE(server->log().empty());
}

TEST_F(Harness, SessionPinSurvivesRestartUntilCleared) {
    // A home of our own, so that it outlives each harness.
    std::string home = (std::filesystem::temp_directory_path() / "varnela-pin-XXXXXX").string();
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    client = std::make_unique<InvokeClient>(home, test_env());
    const std::string pinned = server->url("outside.example.test", "/status/200");
    auto set =
        client->call("host_pin_session_set", {{"host", "Outside.Example.TEST:" + std::to_string(server->port())}});
    ASSERT_TRUE(set.ok) << set.err;
    EXPECT_EQ(set.value, "outside.example.test:" + std::to_string(server->port()));
    EXPECT_TRUE(client->call("api_fetch", fetch_args(pinned)).ok);
    client->close();

    client = std::make_unique<InvokeClient>(home, test_env());
    auto again = client->call("api_fetch", fetch_args(pinned));
    EXPECT_TRUE(again.ok) << again.err;
    EXPECT_TRUE(client->call("host_pin_clear").ok);
    client->close();

    client = std::make_unique<InvokeClient>(home, test_env());
    auto gone = client->call("api_fetch", fetch_args(pinned));
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.err, "URL kapsam dışı: " + pinned);
    client->close();
    std::filesystem::remove_all(home);
}

TEST_F(Harness, DownloadReportsProgressAndTakesAFreeName) {
    const auto downloads = std::filesystem::path(client->home()) / "Downloads";
    std::ofstream(downloads / "data.bin") << "taken";
    auto r = client->call("download_to_file", {{"id", "d1"},
                                               {"url", server->url("files.store.test", "/bytes?n=700000&cl=1")},
                                               {"name", "data.bin"},
                                               {"headers", {{"Authorization", "Bearer t"}}}});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.value, (downloads / "data (1).bin").string());
    EXPECT_EQ(std::filesystem::file_size(downloads / "data (1).bin"), 700000u);
    EXPECT_TRUE(client->wait_event("download:progress", [](const json& p) {
        return p["id"] == "d1" && p["loaded"] == 700000 && p["total"] == 700000;
    }));
    EXPECT_GE(client->events("download:progress").size(), 2u);
}

TEST_F(Harness, SecretsAreProtectedWhileASecretServiceRuns) {
    // This binary runs inside a D-Bus session with an unlocked keyring.
    auto set = client->call("secret_set", {{"key", "session"}, {"value", "tok-1234567890"}});
    ASSERT_TRUE(set.ok) << set.err;
    std::ifstream in(std::filesystem::path(client->home()) / ".config/com.tiskaro.varnela.desktop/secrets/session",
                     std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("tok-1234567890"), std::string::npos);
    EXPECT_EQ(client->call("secret_get", {{"key", "session"}}).value, "tok-1234567890");
}

TEST_F(Harness, OneCancelStopsOnlyTheLaterRequestCarryingTheId) {
    // Both take about a second; the cancel comes while both run.
    json args = fetch_args(server->url("acme.varnela.test", "/bytes?n=200000&chunk=20000&delay=100"));
    args["cancelId"] = "shared";
    auto earlier = client->send("api_fetch", args);
    for (int i = 0; i < 500 && server->log().size() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto later = client->send("api_fetch", args);
    for (int i = 0; i < 500 && server->log().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->log().size(), 2u);
    EXPECT_TRUE(client->call("api_fetch_cancel", {{"cancelId", "shared"}}).ok);
    auto late = client->wait(later);
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.err, "istek iptal edildi");
    auto early = client->wait(earlier);
    ASSERT_TRUE(early.ok) << early.err;
    std::string body;
    EXPECT_EQ(frame_meta(early.bytes, &body)["status"], 200);
    EXPECT_EQ(body.size(), 200000u);
}

TEST_F(Harness, HeadAnswersAtOnceWithAndWithoutABody) {
    for (bool with_body : {false, true}) {
        json args = fetch_args(server->url("acme.varnela.test", "/bytes?n=5000&cl=1"));
        args["method"] = "HEAD";
        if (with_body) args["body"] = "ignored";
        // A client that waited for the announced body would get it only when the server closes
        // the idle connection, after 60 s: the call's own limit, well short of that, catches it
        // without a clock of the test's own.
        auto r = client->call("api_fetch", args, 30000);
        ASSERT_TRUE(r.ok) << with_body << ": " << r.err;
        std::string body;
        auto meta = frame_meta(r.bytes, &body);
        EXPECT_EQ(meta["status"], 200);
        EXPECT_EQ(body, "");
    }
    // The server saw no body on either.
    for (const auto& entry : server->log()) EXPECT_EQ(entry["bodyLength"], 0) << entry;
}

TEST_F(Harness, CancelledDownloadAnswersNullAndLeavesNoFile) {
    const auto downloads = std::filesystem::path(client->home()) / "Downloads";
    auto id = client->send("download_to_file", {{"id", "d2"},
                                                {"url", server->url("acme.varnela.test", "/stall-body?n=300000")},
                                                {"name", "stalled.bin"},
                                                {"headers", json::object()}});
    for (int i = 0; i < 500 && std::filesystem::is_empty(downloads); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(std::filesystem::is_empty(downloads));
    EXPECT_TRUE(client->call("download_cancel", {{"id", "d2"}}).ok);
    auto r = client->wait(id);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.value.is_null());
    EXPECT_TRUE(std::filesystem::is_empty(downloads));
}

// A cancel stops the upload under its id at once, whether its body is still going out or all
// sent and the answer awaited: it answers "yükleme iptal edildi" while an upload under another id
// still waits for the server.
TEST_F(Harness, CancelStopsOnlyTheUploadUnderItsId) {
    const std::string stall = server->url("files.store.test", "/stall");
    for (std::size_t size : {std::size_t{300000}, std::size_t{1}}) {
        server->clear_log();
        auto cancelled =
            client->send_raw("upload_to_url", std::string(size, 'a'), {{"x-up-id", "u-gone"}, {"x-up-url", stall}});
        auto kept = client->send_raw("upload_to_url", "b", {{"x-up-id", "u-kept"}, {"x-up-url", stall}});
        for (int i = 0; i < 1000 && server->log().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(server->log().size(), 2u);
        EXPECT_TRUE(client->call("upload_cancel", {{"id", "u-gone"}}).ok);
        EXPECT_EQ(client->wait(cancelled, 20000).err, "yükleme iptal edildi") << size;
        // A cancel of an id with no upload changes nothing.
        EXPECT_TRUE(client->call("upload_cancel", {{"id", "u-none"}}).ok);
        ASSERT_TRUE(varnela::get_buffered(server->url("acme.varnela.test", "/stall/release"), {}, std::nullopt));
        EXPECT_EQ(client->wait(kept, 20000).value, 503) << size;
    }
}

// A cancel that comes while the upload's body is still on its way to the native side (before the
// upload exists under its id) is kept: the upload fails at once with the cancel's text and sends
// nothing. It is kept for one upload only; the next one under the id goes out.
TEST_F(Harness, ACancelBeforeTheUploadArrivesIsKeptForIt) {
    const std::string stall = server->url("files.store.test", "/stall");
    EXPECT_TRUE(client->call("upload_cancel", {{"id", "u-early"}}).ok);
    auto early =
        client->call_raw("upload_to_url", std::string(300000, 'a'), {{"x-up-id", "u-early"}, {"x-up-url", stall}});
    EXPECT_EQ(early.err, "yükleme iptal edildi");
    EXPECT_EQ(server->log().size(), 0u);
    auto next = client->send_raw("upload_to_url", "b", {{"x-up-id", "u-early"}, {"x-up-url", stall}});
    for (int i = 0; i < 1000 && server->log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->log().size(), 1u);
    ASSERT_TRUE(varnela::get_buffered(server->url("acme.varnela.test", "/stall/release"), {}, std::nullopt));
    EXPECT_EQ(client->wait(next, 20000).value, 503);
}

TEST_F(Harness, RequestsToAServerThatNeverAnswersDoNotHoldBackOthers) {
    // More stalled requests than the runtime has workers; each costs a connection, not a thread.
    std::vector<std::uint64_t> stalled;
    for (int i = 0; i < 130; ++i) {
        json args = fetch_args(server->url("acme.varnela.test", "/stall"));
        args["cancelId"] = "stalled";
        stalled.push_back(client->send("api_fetch", args));
    }
    // Generous waits: the point is that the answer comes at all, on a machine that may be busy.
    for (int i = 0; i < 1200 && server->log().size() < 130; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(server->log().size(), 130u);
    auto healthy = client->call("api_fetch", fetch_args(server->url("acme.varnela.test", "/status/200")), 20000);
    ASSERT_TRUE(healthy.ok) << healthy.err;
    EXPECT_EQ(frame_meta(healthy.bytes)["status"], 200);
    // Each stalled request still ends by its cancel.
    for (std::size_t i = 0; i < stalled.size(); ++i)
        EXPECT_TRUE(client->call("api_fetch_cancel", {{"cancelId", "stalled"}}).ok);
    for (auto id : stalled) EXPECT_EQ(client->wait(id, 20000).err, "istek iptal edildi");
}

}  // namespace

TEST_F(Harness, StalledDownloadsAndUploadsDoNotHoldBackOthers) {
    // More stalled transfers of each kind than the runtime has workers.
    const std::string stall = server->url("files.store.test", "/stall");
    std::vector<std::uint64_t> downloads, uploads;
    for (int i = 0; i < 130; ++i) {
        downloads.push_back(
            client->send("download_to_file",
                         {{"id", "stalled"}, {"url", stall}, {"name", "stalled.bin"}, {"headers", json::object()}}));
        uploads.push_back(
            client->send_raw("upload_to_url", "x", {{"x-up-id", "u" + std::to_string(i)}, {"x-up-url", stall}}));
    }
    // Generous waits: the point is that the answers come at all, on a machine that may be busy.
    for (int i = 0; i < 1200 && server->log().size() < 260; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(server->log().size(), 260u);
    auto file = client->call("download_to_file",
                             {{"id", "healthy"},
                              {"url", server->url("files.store.test", "/bytes?n=1000&cl=1")},
                              {"name", "healthy.bin"},
                              {"headers", json::object()}},
                             20000);
    ASSERT_TRUE(file.ok) << file.err;
    EXPECT_EQ(std::filesystem::file_size(file.value.get<std::string>()), 1000u);
    auto fetched = client->call("api_fetch", fetch_args(server->url("acme.varnela.test", "/status/200")), 20000);
    ASSERT_TRUE(fetched.ok) << fetched.err;
    EXPECT_EQ(frame_meta(fetched.bytes)["status"], 200);
    // Each stalled download still ends by its cancel.
    for (std::size_t i = 0; i < downloads.size(); ++i)
        EXPECT_TRUE(client->call("download_cancel", {{"id", "stalled"}}).ok);
    for (auto id : downloads) {
        auto r = client->wait(id, 20000);
        EXPECT_TRUE(r.ok && r.value.is_null()) << r.err;
    }
    // The uploads, not cancelled here, answer once the server does.
    ASSERT_TRUE(varnela::get_buffered(server->url("acme.varnela.test", "/stall/release"), {}, std::nullopt));
    for (auto id : uploads) EXPECT_EQ(client->wait(id, 20000).value, 503);
}
