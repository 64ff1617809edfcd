/*
 * Drives the plugin router with calls as a page would send them and checks the answer, the effect
 * on the desktop and the listener registry. A call goes through the fixture's helper into
 * PluginRouter, which acts on FakeHost and EventHub; FakeHost notes down most changes and answers
 * questions with fixed values. The test framework builds a new fixture for each test, so log,
 * deliveries and listeners start empty, while the embedded app context is built once and shared.
 * The caller's label matters as much as the command, since permission depends on both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shellcore/plugins.h"

using namespace varnela;
using namespace varnela::shell;
using nlohmann::json;

namespace {

// Records what the router asks of the desktop.
class FakeHost : public WindowHost {
public:
    // Window changes and restarts in order of arrival. Deliveries, opened URLs and the badge are
    // kept apart from it.
    std::vector<std::string> log;
    struct Delivery {
        std::string event;
        json payload;
        std::string source;
        // Empty for emit, which names no window; emit_to fills it in.
        std::optional<std::string> target;
    };
    std::vector<Delivery> delivered;
    std::vector<std::string> opened;
    // Starts at a number no test sends, so a badge cleared to nullopt can be told from one that
    // was never touched.
    std::optional<std::int64_t> badge = 99;

    std::vector<std::string> window_labels() const override {
        return {"login", "main", "settings", "call-compact", "call-video", "call-toast"};
    }
    Result<void> act(const std::string& label, Action a) override {
        // The action is logged by its enum number, so the expected texts depend on the order of
        // Action: show gives 0 and hide gives 1.
        log.push_back(label + ":" + std::to_string(static_cast<int>(a)));
        return {};
    }
    Result<void> set_always_on_top(const std::string& l, bool on) override {
        log.push_back(l + ":top=" + (on ? "1" : "0"));
        return {};
    }
    Result<void> set_title(const std::string& l, const std::string& t) override {
        log.push_back(l + ":title=" + t);
        return {};
    }
    Result<void> set_position(const std::string& l, Point p) override {
        log.push_back(l + ":pos=" + std::to_string(p.x) + "," + std::to_string(p.y));
        return {};
    }
    Result<void> set_size(const std::string& l, Size s) override {
        log.push_back(l + ":size=" + std::to_string(s.width) + "x" + std::to_string(s.height));
        return {};
    }
    Result<void> set_badge_count(const std::string&, std::optional<std::int64_t> c) override {
        badge = c;
        return {};
    }
    Result<json> geometry(const std::string&, Geometry) override { return json{{"width", 400}, {"height", 198}}; }
    // Only visibility is true, so a router that mixed up the queries would answer false to
    // is_visible.
    Result<bool> query(const std::string&, Query q) override { return q == Query::Visible; }
    Result<std::string> title(const std::string& l) override { return "title of " + l; }
    std::string theme(const std::string&) override { return "light"; }
    double scale_factor(const std::string&) override { return 1.25; }
    std::optional<MonitorInfo> current_monitor(const std::string&) override {
        // Lies at a negative x, as a monitor to the left of the primary one does, so a lost sign
        // would show in the answer.
        return MonitorInfo{"M", {-1920, 0}, {1920, 1080}, 1.25, {-1920, 0}, {1920, 1040}};
    }
    std::optional<MonitorInfo> primary_monitor() override { return std::nullopt; }
    // The override above returns a value for any label, so it can be dereferenced without a check.
    std::vector<MonitorInfo> monitors() override { return {*current_monitor("main")}; }
    std::optional<MonitorInfo> monitor_at(Point) override { return std::nullopt; }
    Point cursor_position() override { return {5, 6}; }
    void deliver(const std::string& e, const json& p, const std::string& s,
                 const std::optional<std::string>& t) override {
        delivered.push_back({e, p, s, t});
    }
    Result<void> open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }
    void restart() override { log.push_back("restart"); }
    std::optional<std::string> current_deep_link() override { return std::nullopt; }
    Result<bool> autostart_enabled() override { return false; }
    Result<void> set_autostart(bool) override { return {}; }
};

struct RouterTest : ::testing::Test {
    static const AppContext& ctx() {
        // Static, so the embedded context is built on first use and kept for the whole run. The
        // move takes it out of the temporary Result.
        static AppContext c = std::move(*build_embedded_context());
        return c;
    }
    // host and hub must stay declared before router: members are initialised in this order, and
    // the router's initialiser takes both.
    FakeHost host;
    EventHub hub;
    PluginRouter router{ctx(), App{}, host, hub};

    // The defaults stand for main calling with no arguments. The last PluginCall field is fixed to
    // true here, so a test of a remote page has to build its own call.
    Result<json> call(const std::string& key, json args = json::object(), const std::string& caller = "main") {
        return router.call(PluginCall{key, std::move(args), caller, true});
    }
};

}  // namespace

TEST_F(RouterTest, WindowCommandsTargetTheCallerUnlessALabelIsGiven) {
    ASSERT_TRUE(call("plugin:window|show").ok());
    ASSERT_TRUE(call("plugin:window|hide", {{"label", "call-toast"}}, "main").ok());
    // A label argument wins over the caller, so this moves call-toast although main sends it. The
    // y of 23.4 arrives as 23: fractions are accepted and made whole, though this number does not
    // tell rounding from truncation.
    ASSERT_TRUE(call("plugin:window|set_position", {{"label", "call-toast"}, {"x", 1498}, {"y", 23.4}}).ok());
    ASSERT_TRUE(call("plugin:window|set_always_on_top", {{"value", false}}, "call-video").ok());
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"main:0", "call-toast:1", "call-toast:pos=1498,23", "call-video:top=0"}));
}

TEST_F(RouterTest, ArgumentAndLabelErrors) {
    struct Case {
        const char* key;
        json args;
        const char* error;
    };
    // The text shows which check stopped the call. 1e300 passes as a number and needs a range
    // check, because converting a double to an integer type that cannot hold it is undefined in
    // C++. The open_url row fails on its URL, whereas maximize and exit fail on the command
    // itself.
    const Case cases[] = {
        {"plugin:window|show", {{"label", "popup"}}, "window not found: popup"},
        {"plugin:window|show", {{"label", 3}}, "argument label must be a string"},
        {"plugin:window|set_position", {{"x", 1}}, "argument y must be a number"},
        {"plugin:window|set_position", {{"x", 1}, {"y", 1e300}}, "argument y is out of range"},
        {"plugin:window|set_size", {{"width", 0}, {"height", 10}}, "window size must be positive"},
        {"plugin:window|set_always_on_top", {{"value", "yes"}}, "argument value must be a boolean"},
        {"plugin:event|emit", {{"event", "bad name"}}, "invalid event name: bad name"},
        {"plugin:event|listen", {{"event", "a"}}, "argument id must be a number"},
        {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
        {"plugin:window|maximize", json::object(), "plugin:window|maximize not allowed on window \"main\""},
        {"plugin:process|exit", json::object(), "plugin:process|exit not allowed on window \"main\""},
    };
    for (const auto& c : cases) {
        auto r = call(c.key, c.args);
        ASSERT_FALSE(r.ok()) << c.key;
        EXPECT_EQ(r.error(), c.error) << c.key;
    }
    EXPECT_TRUE(host.log.empty()) << "no rejected call reached the desktop";
}

TEST_F(RouterTest, GrantedKeysWithoutMeaningHereRejectClearly) {
    for (const char* key :
         {"plugin:window|activity_name", "plugin:window|scene_identifier", "plugin:menu|set_as_help_menu_for_nsapp",
          "plugin:tray|set_icon_as_template", "plugin:app|register_listener", "plugin:image|new"}) {
        auto r = call(key);
        ASSERT_FALSE(r.ok()) << key;
        // The wording differs from the "not allowed on window" answer, so a page can tell a
        // command with no counterpart here from one its window may not send.
        EXPECT_EQ(r.error(), std::string(key) + " is not available on this platform");
    }
}

TEST_F(RouterTest, RemotePagesCallNothing) {
    // Bypasses the helper to pass false as the last field. AppAndQueries gets an answer to the
    // same command with true.
    auto r = router.call(PluginCall{"plugin:app|version", json::object(), "main", false});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "plugin:app|version not allowed from a remote page");
}

TEST_F(RouterTest, EventsCarryTheCallersLabel) {
    ASSERT_TRUE(call("plugin:event|emit", {{"event", "auth:wiped"}, {"payload", {{"ok", true}}}, {"source", "main"}},
                     "call-toast")
                    .ok());
    // No payload is given; it is delivered as JSON null rather than refused.
    ASSERT_TRUE(call("plugin:event|emit_to", {{"target", "main"}, {"event", "call:cmd"}}, "call-compact").ok());
    // ASSERT rather than EXPECT, because the lines below index both entries and would read past
    // the end if one were missing.
    ASSERT_EQ(host.delivered.size(), 2u);
    EXPECT_EQ(host.delivered[0].source, "call-toast") << "a claimed source is ignored";
    EXPECT_EQ(host.delivered[0].payload, json({{"ok", true}}));
    EXPECT_FALSE(host.delivered[0].target.has_value());
    EXPECT_EQ(host.delivered[1].source, "call-compact");
    EXPECT_EQ(host.delivered[1].target, std::optional<std::string>("main"));
    EXPECT_TRUE(host.delivered[1].payload.is_null());
}

TEST_F(RouterTest, NativeOnlyEventsAreRefusedFromPages) {
    for (const char* name :
         {"varnela://close-requested", "varnela://drag-enter", "varnela://drag-over", "varnela://drag-drop",
          "varnela://drag-leave", "tray:action", "deep-link", "app:ping", "secrets:memory-only"})
        for (const char* cmd : {"plugin:event|emit", "plugin:event|emit_to"}) {
            // Both commands are tried with the same arguments, so that emit_to is no way round the
            // rule for emit.
            auto r = call(cmd, {{"event", name}, {"target", "main"}}, "settings");
            ASSERT_FALSE(r.ok()) << cmd << " " << name;
            EXPECT_EQ(r.error(), std::string("event ") + name + " is sent by the native side only");
        }
    EXPECT_TRUE(host.delivered.empty());
    // Names that merely look alike are events like any other.
    ASSERT_TRUE(call("plugin:event|emit", {{"event", "deep-link:invite"}}, "main").ok());
    // deep-link:invite begins with the refused name deep-link and still goes out, so names are
    // compared whole, not by prefix.
    EXPECT_EQ(host.delivered.size(), 1u);
}

TEST_F(RouterTest, ListenRegistersForTheCallingWindow) {
    // main may listen for tray:action although pages may not emit it: the native-only rule
    // concerns sending.
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "tray:action"}, {"id", 4}}, "main").ok());
    EXPECT_EQ(hub.receivers("tray:action", std::nullopt), std::vector<std::string>{"main"});
    // Answered with ok although nothing is removed: the listener is looked up under the caller's
    // label, and login has no id 4.
    ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "tray:action"}, {"id", 4}}, "login").ok());
    EXPECT_EQ(hub.receivers("tray:action", std::nullopt).size(), 1u) << "another window cannot remove it";
    ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "tray:action"}, {"id", 4}}, "main").ok());
    EXPECT_TRUE(hub.receivers("tray:action", std::nullopt).empty());
}

TEST_F(RouterTest, BadgeCountsAtOrBelowZeroClear) {
    struct Case {
        json value;
        std::optional<std::int64_t> badge;
    };
    const Case cases[] = {{5, 5}, {0, std::nullopt}, {-1, std::nullopt}, {nullptr, std::nullopt}};
    for (const auto& c : cases) {
        // Reset for each row. The last three rows all expect nullopt, so without this a call that
        // never reached the host would pass on the value left by the row before.
        host.badge = 99;
        ASSERT_TRUE(call("plugin:window|set_badge_count", {{"value", c.value}}).ok());
        EXPECT_EQ(host.badge, c.badge) << c.value;
    }
}

TEST_F(RouterTest, AppAndQueries) {
    EXPECT_EQ(*call("plugin:app|version", json::object(), "call-toast"), "1.5.0");
    EXPECT_EQ(*call("plugin:app|name"), "Varnela");
    EXPECT_EQ(*call("plugin:app|identifier"), "com.tiskaro.varnela.desktop");
    EXPECT_EQ(*call("plugin:window|is_visible"), true);
    EXPECT_EQ(*call("plugin:window|title", {{"label", "settings"}}), "title of settings");
    // The host returns a struct; the router turns it into JSON with a nested position and the key
    // scaleFactor, which are the names a page reads.
    auto m = *call("plugin:window|current_monitor");
    EXPECT_EQ(m["position"], json({{"x", -1920}, {"y", 0}}));
    EXPECT_EQ(m["scaleFactor"], 1.25);
    EXPECT_EQ(call("plugin:window|get_all_windows")->size(), 6u);
}

TEST_F(RouterTest, OpenerOpensOnlyWhatTheScopesAllow) {
    for (const char* url : {"https://a.test/", "http://a.test/", "mailto:a@b.test", "tel:123"})
        EXPECT_TRUE(call("plugin:opener|open_url", {{"url", url}}).ok()) << url;
    EXPECT_EQ(host.opened.size(), 4u);
    // The refusal must come before the host is asked, so the count stays at four.
    EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "file:///tmp/x"}}).ok());
    EXPECT_EQ(host.opened.size(), 4u);
}

TEST_F(RouterTest, Paths) {
    // Joining also normalises: the parts give /a/b/../c/d, and b/.. cancels out.
    EXPECT_EQ(*call("plugin:path|join", {{"paths", {"/a", "b/../c", "d"}}}), "/a/c/d");
    // ext is passed with its dot and cut from the end, while extname below returns the extension
    // without one.
    EXPECT_EQ(*call("plugin:path|basename", {{"path", "/x/y.tar.gz"}, {"ext", ".gz"}}), "y.tar");
    EXPECT_EQ(*call("plugin:path|extname", {{"path", "/x/y.txt"}}), "txt");
    EXPECT_EQ(*call("plugin:path|dirname", {{"path", "/x/y.txt"}}), "/x");
    EXPECT_EQ(*call("plugin:path|is_absolute", {{"path", "x"}}), false);
    EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", "Nowhere"}}).ok());
}
