/*
 * Exercises the shell core's free functions and its listener registry directly, with no window or
 * router in between: values go in, and the returned text, flag or set is compared. The script
 * tests check how outside strings become JavaScript source, and the origin and event-name tables
 * pair accepted inputs with near misses. The autostart and placement tests write real files, so
 * each works in a temp folder named with a fresh random_key and removes it at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shellcore/autostart.h"
#include "shellcore/events.h"
#include "shellcore/bridge.h"
#include "shellcore/placement.h"
#include "store/store.h"

using namespace varnela;
using namespace varnela::shell;

TEST(AppOrigin, OnlyTheAppSchemeAndHost) {
    struct Case {
        const char* uri;
        bool app;
    };
    // The host has to match as a whole and stand alone: a longer host that starts with localhost,
    // a port or user info each turn the answer to false, while a missing path, a query or a
    // fragment makes no difference.
    const Case cases[] = {
        {"varnela-app://localhost/", true},
        {"varnela-app://localhost", true},
        {"varnela-app://localhost/index.html?x#y", true},
        {"varnela-app://localhost.evil.test/", false},
        {"varnela-app://localhost:8080/", false},
        {"varnela-app://user@localhost/", false},
        {"http://localhost/", false},
        {"data:text/html,x", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_origin_uri(c.uri), c.app) << c.uri;
}

TEST(IpcKey, RandomPerRun) {
    auto a = random_key(), b = random_key();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BridgeScript, PlaceholdersBecomeJsonStrings) {
    // A placeholder is replaced by a whole JSON string, quotes included, so the template uses the
    // bare name. In the label, the quote gains a backslash while </script> passes through
    // unchanged.
    std::string s = render_bridge_script(
        "var l = __VARNELA_LABEL__; var k = __VARNELA_KEY__; var i = __VARNELA_IPC_BASE__; var w = __VARNELA_SOCKET__; "
        "var m = __VARNELA_MEDIA__;",
        {"a\"b</script>", "k", "http://127.0.0.1:1/s/ipc/", "ws://127.0.0.1:1/s/ipc-socket/", "http://127.0.0.1:1/s/"});
    EXPECT_EQ(s, R"(var l = "a\"b</script>"; var k = "k"; var i = "http://127.0.0.1:1/s/ipc/"; )"
                 R"(var w = "ws://127.0.0.1:1/s/ipc-socket/"; var m = "http://127.0.0.1:1/s/";)");
    // The fixture text above is its own, so the built-in template is checked separately for the
    // names that rendering replaces.
    auto embedded = bridge_script_template();
    EXPECT_NE(embedded.find("__VARNELA_KEY__"), std::string_view::npos);
    EXPECT_NE(embedded.find("__VARNELA_IPC_BASE__"), std::string_view::npos);
    EXPECT_NE(embedded.find("__VARNELA_SOCKET__"), std::string_view::npos);
    EXPECT_NE(embedded.find("plugin:opener|open_url"), std::string_view::npos);
}

TEST(EventScript, CarriesSourceAndSurvivesOddPayloads) {
    // The payload is U+2028 as bytes e2 80 a8, a space, and a lone 0xff, which is never valid
    // UTF-8. The JSON library's default dump throws on such a byte.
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
    // main listens twice yet appears once, and login sorts first although it registered later.
    EXPECT_EQ(hub.receivers("a", std::nullopt), (std::vector<std::string>{"login", "main"}));
    EXPECT_EQ(hub.receivers("a", std::string("main")), std::vector<std::string>{"main"});
    EXPECT_TRUE(hub.receivers("a", std::string("settings")).empty());
    hub.unlisten("main", "a", 1);
    EXPECT_EQ(hub.receivers("a", std::string("main")).size(), 1u) << "one of two listeners left";
    hub.unlisten("main", "a", 2);
    hub.unlisten("main", "a", 2);
    EXPECT_TRUE(hub.receivers("a", std::string("main")).empty());
    // login still holds id 3 for b, so the empty result comes from forget_window alone.
    hub.forget_window("login");
    EXPECT_TRUE(hub.receivers("b", std::nullopt).empty());
}

TEST(EventName, Charset) {
    for (const char* ok : {"tray:action", "deep-link", "varnela://close-requested", "a_b"})
        EXPECT_TRUE(is_event_name(ok)) << ok;
    for (const char* bad : {"", "a b", "a\"b", "a;b", "ä"}) EXPECT_FALSE(is_event_name(bad)) << bad;
}

TEST(Autostart, EntryQuotesThePath) {
    auto text = autostart_entry("Varnela", "/opt/my apps/va\"r$n`e\\la%1");
    // Two layers of escaping: quoting puts a backslash before the quote, $, backtick and
    // backslash, then the file format doubles each backslash. One backslash in the path thus ends
    // as four, and % is written %%.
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
        // write_atomic goes round write_placement, so the reader alone has to refuse these texts.
        ASSERT_TRUE(write_atomic(file, bad).ok());
        EXPECT_FALSE(read_placement(file).has_value()) << bad;
    }
    std::filesystem::remove_all(dir);
}
