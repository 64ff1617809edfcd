#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/autostart.h"
#include "shell/events.h"
#include "shell/ipc.h"
#include "shell/placement.h"
#include "store/store.h"

using namespace varnela;
using namespace varnela::shell;

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

IpcRequest post(std::string cmd, std::string type, std::string body) {
    IpcRequest r;
    r.uri = "varnela-ipc://localhost/" + cmd;
    r.method = "POST";
    r.headers.items = {{"Content-Type", type}, {"Varnela-Invoke-Key", kKey}, {"Origin", "varnela-app://localhost"}};
    r.body.assign(body.begin(), body.end());
    return r;
}

}  // namespace

TEST(AppOrigin, OnlyTheAppSchemeAndHost) {
    struct Case {
        const char* uri;
        bool app;
    };
    const Case cases[] = {
        {"varnela-app://localhost/", true},         {"varnela-app://localhost", true},
        {"varnela-app://localhost/index.html?x#y", true}, {"varnela-app://localhost.evil.test/", false},
        {"varnela-app://localhost:8080/", false},   {"varnela-app://user@localhost/", false},
        {"http://localhost/", false},               {"data:text/html,x", false},
        {"about:blank", false},                     {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_origin_uri(c.uri), c.app) << c.uri;
}

TEST(IpcCall, ReadsJsonAndRawCalls) {
    auto json_call = read_ipc_call(post("api_fetch", "application/json; charset=utf-8", R"({"a":1})"), kKey);
    ASSERT_TRUE(json_call.ok()) << json_call.error();
    EXPECT_EQ(json_call->command, "api_fetch");
    EXPECT_EQ(std::get<0>(json_call->payload), nlohmann::json({{"a", 1}}));

    auto empty = read_ipc_call(post("quit_app", "application/json", ""), kKey);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(std::get<0>(empty->payload), nlohmann::json::object());

    auto plugin = read_ipc_call(post("plugin%3Awindow%7Cshow", "application/json", "{}"), kKey);
    ASSERT_TRUE(plugin.ok());
    EXPECT_EQ(plugin->command, "plugin:window|show");

    auto req = post("media_cache_put", "application/octet-stream", std::string("\0\x01\xff", 3));
    req.headers.items.emplace_back("x-file-id", "abc");
    auto raw = read_ipc_call(req, kKey);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(std::get<1>(raw->payload), (Bytes{0, 1, 255}));
    ASSERT_NE(raw->headers.find("X-File-Id"), nullptr);
    EXPECT_EQ(*raw->headers.find("X-File-Id"), "abc");
    EXPECT_EQ(raw->headers.find("Varnela-Invoke-Key"), nullptr) << "the key is not handed to commands";
}

TEST(IpcCall, DropsWhatIsNotOurs) {
    struct Case {
        const char* what;
        IpcRequest req;
    };
    auto wrong_key = post("x", "application/json", "{}");
    wrong_key.headers.items[1].second = "ffffffffffffffffffffffffffffffff";
    auto short_key = post("x", "application/json", "{}");
    short_key.headers.items[1].second = kKey.substr(0, 31);
    auto no_key = post("x", "application/json", "{}");
    no_key.headers.items.erase(no_key.headers.items.begin() + 1);
    auto foreign = post("x", "application/json", "{}");
    foreign.headers.items[2].second = "null";
    auto other_site = post("x", "application/json", "{}");
    other_site.headers.items[2].second = "https://evil.test";
    auto get = post("x", "application/json", "{}");
    get.method = "GET";
    auto other_scheme = post("x", "application/json", "{}");
    other_scheme.uri = "varnela-app://localhost/x";
    const Case cases[] = {
        {"wrong key", wrong_key},
        {"shortened key", short_key},
        {"no key", no_key},
        {"opaque origin", foreign},
        {"other origin", other_site},
        {"GET", get},
        {"not the IPC address", other_scheme},
        {"no command", post("", "application/json", "{}")},
        {"bad JSON", post("x", "application/json", "{")},
        {"other body type", post("x", "text/plain", "{}")},
    };
    for (const auto& c : cases) EXPECT_FALSE(read_ipc_call(c.req, kKey).ok()) << c.what;
    EXPECT_FALSE(read_ipc_call(post("x", "application/json", "{}"), "").ok()) << "no key set";
}

TEST(IpcReply, Encodings) {
    auto ok = encode_reply(varnela::Reply::json(nlohmann::json{{"a", 1}}));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "application/json");
    EXPECT_EQ(ok.body, R"({"a":1})");
    auto raw = encode_reply(varnela::Reply::bytes({1, 2}));
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.content_type, "application/octet-stream");
    EXPECT_EQ(raw.body, std::string("\x01\x02", 2));
    auto err = encode_reply(varnela::Reply::error("Command \"x\" not found"));
    EXPECT_EQ(err.status, 400);
    EXPECT_EQ(err.body, R"("Command \"x\" not found")");
    auto bad_utf8 = encode_reply(varnela::Reply::error("\xff"));
    EXPECT_EQ(bad_utf8.status, 400) << "invalid UTF-8 in an error text still answers";
}

TEST(IpcKey, RandomPerRun) {
    auto a = random_key(), b = random_key();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BridgeScript, PlaceholdersBecomeJsonStrings) {
    std::string s = render_bridge_script("var l = __VARNELA_LABEL__; var k = __VARNELA_KEY__; var m = __VARNELA_MEDIA__;",
                                         "a\"b</script>", "k", "varnela-media://localhost/");
    EXPECT_EQ(s, R"(var l = "a\"b</script>"; var k = "k"; var m = "varnela-media://localhost/";)");
    auto embedded = bridge_script_template();
    EXPECT_NE(embedded.find("__VARNELA_KEY__"), std::string_view::npos);
    EXPECT_NE(embedded.find("plugin:opener|open_url"), std::string_view::npos);
}

TEST(EventScript, CarriesSourceAndSurvivesOddPayloads) {
    auto s = event_delivery_script("call:state", nlohmann::json{{"t", "\xe2\x80\xa8 \xff"}}, "main", 7);
    EXPECT_EQ(s.rfind("window.__VARNELA_IPC__&&window.__VARNELA_IPC__.events.deliver({", 0), 0u);
    EXPECT_NE(s.find(R"("source":"main")"), std::string::npos);
    EXPECT_NE(s.find(R"("id":7)"), std::string::npos);
    EXPECT_NE(s.find("\\u2028"), std::string::npos) << "line separators are escaped";
    EXPECT_EQ(s.find('\xff'), std::string::npos) << "invalid UTF-8 is replaced";
}

TEST(EventHub, ReceiversAndForgetting) {
    EventHub hub;
    hub.listen("main", "a", 1);
    hub.listen("main", "a", 2);
    hub.listen("login", "a", 1);
    hub.listen("login", "b", 3);
    EXPECT_EQ(hub.receivers("a", std::nullopt), (std::vector<std::string>{"login", "main"}));
    EXPECT_EQ(hub.receivers("a", std::string("main")), std::vector<std::string>{"main"});
    EXPECT_TRUE(hub.receivers("a", std::string("settings")).empty());
    hub.unlisten("main", "a", 1);
    EXPECT_EQ(hub.receivers("a", std::string("main")).size(), 1u) << "one of two listeners left";
    hub.unlisten("main", "a", 2);
    hub.unlisten("main", "a", 2);
    EXPECT_TRUE(hub.receivers("a", std::string("main")).empty());
    hub.forget_window("login");
    EXPECT_TRUE(hub.receivers("b", std::nullopt).empty());
}

TEST(EventName, Charset) {
    for (const char* ok : {"tray:action", "deep-link", "varnela://close-requested", "a_b"}) EXPECT_TRUE(is_event_name(ok)) << ok;
    for (const char* bad : {"", "a b", "a\"b", "a;b", "ä"}) EXPECT_FALSE(is_event_name(bad)) << bad;
}

TEST(Autostart, EntryQuotesThePath) {
    auto text = autostart_entry("Varnela", "/opt/my apps/va\"r$n`e\\la%1");
    EXPECT_NE(text.find("Exec=\"/opt/my apps/va\\\\\"r\\\\$n\\\\`e\\\\\\\\la%%1\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
}

TEST(Autostart, EnableDisableRoundTrip) {
    auto dir = std::filesystem::temp_directory_path() / ("varnela-autostart-" + random_key());
    auto entry = dir / "autostart" / "varnela.desktop";
    EXPECT_FALSE(*autostart_is_enabled(entry));
    ASSERT_TRUE(autostart_set(entry, "Varnela", "/usr/bin/varnela", true).ok());
    EXPECT_TRUE(*autostart_is_enabled(entry));
    ASSERT_TRUE(autostart_set(entry, "Varnela", "/usr/bin/varnela", false).ok());
    EXPECT_FALSE(*autostart_is_enabled(entry));
    ASSERT_TRUE(autostart_set(entry, "Varnela", "/usr/bin/varnela", false).ok()) << "disabling twice is fine";
    std::filesystem::remove_all(dir);
}

TEST(Placement, ReadsOnlyWhatItWrote) {
    auto dir = std::filesystem::temp_directory_path() / ("varnela-placement-" + random_key());
    auto file = dir / "app" / kPlacementFile;
    EXPECT_FALSE(read_placement(file).has_value()) << "no file";
    ASSERT_TRUE(write_placement(file, {-1910, 20, 1300, 820}).ok());
    auto p = read_placement(file);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, -1910);
    EXPECT_EQ(p->y, 20);
    EXPECT_EQ(p->width, 1300);
    EXPECT_EQ(p->height, 820);
    for (const char* bad : {"", "[]", R"({"x":1,"y":2,"width":3})", R"({"x":1,"y":2,"width":0,"height":5})",
                            R"({"x":1.5,"y":2,"width":3,"height":5})", R"({"x":"1","y":2,"width":3,"height":5})",
                            R"({"x":1e12,"y":2,"width":3,"height":5})"}) {
        ASSERT_TRUE(write_atomic(file, bad).ok());
        EXPECT_FALSE(read_placement(file).has_value()) << bad;
    }
    std::filesystem::remove_all(dir);
}
