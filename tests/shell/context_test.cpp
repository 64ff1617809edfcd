/*
 * Checks the application context built from configuration and capability JSON: the embedded
 * values, the inputs build_app_context must refuse, the commands and URLs the capability lets
 * through, and the helpers for URL patterns, versions and browser switches. Tests of the embedded
 * data share one context, which embedded() builds on first use and hands out as const, so they do
 * not depend on the order they run in.
 */
#include <gtest/gtest.h>

#include <string>

#include "shellcore/context.h"

using namespace varnela::shell;

namespace {

const AppContext& embedded() {
    // The lambda runs once, on the first call. It uses EXPECT_TRUE because a failing ASSERT_TRUE
    // does a bare return, which a lambda that returns a value cannot contain.
    static AppContext ctx = [] {
        auto r = build_embedded_context();
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return std::move(*r);
    }();
    return ctx;
}

}  // namespace

TEST(EmbeddedContext, Identity) {
    const auto& ctx = embedded();
    EXPECT_EQ(ctx.product_name, "Varnela");
    EXPECT_EQ(ctx.version.text, "1.5.0");
    EXPECT_EQ(ctx.identifier, "com.tiskaro.varnela.desktop");
    EXPECT_EQ(ctx.identifier.size(), 27u);
    EXPECT_EQ(ctx.package_name, "varnela-desktop");
    EXPECT_EQ(ctx.deep_link_schemes, std::vector<std::string>{"varnela"});
}

TEST(EmbeddedContext, WindowTable) {
    struct Row {
        const char* label;
        const char* title;
        double w, h, min_w, min_h;  // min 0: none
        // Rows are filled by position, so these flags must keep the order the rows use: "login"
        // starts with center true, then resizable and maximizable false.
        bool center, resizable, maximizable, focus, transparent, visible, on_top, skip_taskbar;
    };
    const Row rows[] = {
        {"login", "varnela", 400, 600, 0, 0, true, false, false, true, false, true, false, false},
        {"main", "varnela \u2014 Belkot", 1280, 800, 1024, 640, true, true, true, true, false, false, false, false},
        {"settings", "Ayarlar \u2014 varnela", 720, 500, 0, 0, true, false, false, true, false, false, false, false},
        {"call-compact", "Arama \u2014 varnela", 264, 244, 0, 0, false, false, false, true, true, false, true, true},
        {"call-video", "G\u00f6r\u00fcnt\u00fcl\u00fc arama \u2014 varnela", 700, 440, 480, 320, false, true, true,
         true, false, false, true, false},
        {"call-toast", "Gelen arama \u2014 varnela", 320, 158, 0, 0, false, false, false, false, true, false, true,
         true},
    };
    // Fatal on a mismatch, because the loop below indexes windows by row number.
    ASSERT_EQ(embedded().windows.size(), 6u);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.label);
        const WindowSpec& s = embedded().windows[i];  // in the table's order
        EXPECT_EQ(s.label, r.label);
        EXPECT_EQ(s.title, r.title);
        EXPECT_EQ(s.url, "index.html");
        EXPECT_EQ(s.width, r.w);
        EXPECT_EQ(s.height, r.h);
        // A 0 in the row demands that no minimum is set at all, not that a zero is stored. The
        // height is compared only when the row has a minimum width, so a row must give both or
        // neither.
        EXPECT_EQ(s.min_width.has_value(), r.min_w > 0);
        if (r.min_w > 0) {
            EXPECT_EQ(*s.min_width, r.min_w);
            EXPECT_EQ(*s.min_height, r.min_h);
        }
        EXPECT_EQ(s.center, r.center);
        EXPECT_EQ(s.resizable, r.resizable);
        EXPECT_EQ(s.maximizable, r.maximizable);
        EXPECT_EQ(s.focus, r.focus);
        EXPECT_EQ(s.transparent, r.transparent);
        EXPECT_EQ(s.visible, r.visible);
        EXPECT_EQ(s.always_on_top, r.on_top);
        EXPECT_EQ(s.skip_taskbar, r.skip_taskbar);
        // These values are the same in all six windows, so they have no column in the table.
        EXPECT_TRUE(s.create && s.minimizable && s.closable && s.focusable && s.shadow && s.drag_drop_enabled);
        EXPECT_FALSE(s.decorations);
        // The length stands in for the text: four switches of 116, 37, 40 and 32 characters plus
        // three separating spaces make 228. The switches themselves are compared in the
        // BrowserArgs test.
        EXPECT_EQ(s.additional_browser_args.size(), 228u);
    }
}

TEST(EmbeddedContext, CapabilityHoldsTheGrantedKeys) {
    const auto& cap = embedded().capability;
    // The total catches a key added or dropped anywhere in the grants, even one not named below.
    EXPECT_EQ(cap.key_count(), 133u);
    for (const char* key : {"plugin:window|start_dragging", "plugin:window|toggle_maximize", "plugin:event|emit_to",
                            "plugin:opener|open_url", "plugin:process|restart", "plugin:updater|check"})
        EXPECT_TRUE(cap.has_key(key)) << key;
}

TEST(Context, RejectsInputsThatDoNotParse) {
    const std::string cap = R"({"grants":[]})";
    struct Case {
        const char* what;
        std::string config;
    };
    // Left open after a comma on purpose: each case appends its remaining members and the closing
    // brace, so the JSON stays well formed and only the named defect is left to refuse.
    const std::string head = R"({"productName":"V","identifier":"a.b",)";
    const Case cases[] = {
        {"not JSON", "{"},
        {"no identity", R"({"version":"1.0.0"})"},
        {"version with two parts", head + R"("version":"1.5"})"},
        {"version with a leading zero", head + R"("version":"01.5.0"})"},
        {"version with letters", head + R"("version":"1.x.0"})"},
        {"page outside the app",
         head + R"("version":"1.0.0","app":{"windows":[{"label":"a","url":"https://x.test/"}]}})"},
        {"page climbing out", head + R"("version":"1.0.0","app":{"windows":[{"label":"a","url":"../a.html"}]}})"},
        {"label with a space", head + R"("version":"1.0.0","app":{"windows":[{"label":"a b"}]}})"},
        {"label twice", head + R"("version":"1.0.0","app":{"windows":[{"label":"a"},{"label":"a"}]}})"},
        {"size not a number", head + R"("version":"1.0.0","app":{"windows":[{"label":"a","width":"400"}]}})"},
    };
    // cap is a valid, empty grant list, so a refusal here comes from the configuration.
    for (const auto& c : cases) EXPECT_FALSE(build_app_context(c.config, cap).ok()) << c.what;
    // Now the configuration is good and the capability is not: first a grant with nothing but a
    // command, then a grant that is a number.
    EXPECT_FALSE(build_app_context(head + R"("version":"1.0.0"})", R"({"grants":[{"command":"window|show"}]})").ok());
    EXPECT_FALSE(build_app_context(head + R"("version":"1.0.0"})", R"({"grants":[1]})").ok());
    // The accepted case shows that head and cap are sound in themselves, and that a pre-release
    // suffix is allowed.
    EXPECT_TRUE(build_app_context(head + R"("version":"1.0.0-beta.1"})", cap).ok());
}

TEST(Capability, GrantsOfTheSixWindows) {
    const auto& cap = embedded().capability;
    using V = Capability::Verdict;
    struct Case {
        const char* key;
        bool allowed;
    };
    // Keys must match in full: "show" is granted but "show " with a trailing space is not, and
    // toggle_maximize does not bring maximize or unmaximize with it.
    const Case cases[] = {
        {"plugin:window|start_dragging", true},
        {"plugin:window|show", true},
        {"plugin:window|set_badge_count", true},
        {"plugin:window|toggle_maximize", true},
        {"plugin:window|maximize", false},
        {"plugin:window|unmaximize", false},
        {"plugin:window|set_resizable", false},
        {"plugin:window|set_skip_taskbar", false},
        {"plugin:process|restart", true},
        {"plugin:process|exit", false},
        {"plugin:window-state|save_window_state", false},
        {"plugin:window-state|restore_state", false},
        {"plugin:window|show ", false},
        {"api_fetch", false},
    };
    // Each of the 14 keys is tried from each window, 84 checks in all, since the six windows share
    // the same grants.
    for (const char* label : {"login", "main", "settings", "call-compact", "call-video", "call-toast"})
        for (const auto& c : cases)
            EXPECT_EQ(cap.check(c.key, label, true) == V::Allowed, c.allowed) << c.key << " from " << label;
    // The same key that passes above is refused for an unknown label, and for "main" once the last
    // argument is false.
    EXPECT_EQ(cap.check("plugin:window|show", "popup", true), V::NotGranted);
    EXPECT_EQ(cap.check("plugin:window|show", "main", false), V::NotGranted);
    EXPECT_EQ(cap.check("plugin:app|version", "login", false), V::NotGranted);
}

TEST(Capability, OpenUrlScopes) {
    const auto& cap = embedded().capability;
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://varnela.test/a?b=c", true}, {"http://example.test/", true}, {"mailto:a@b.test", true},
        {"tel:+905551112233", true},          {"file:///etc/passwd", false},  {"javascript:alert(1)", false},
        {"varnela-app://localhost/", false},  {"HTTPS://x.test/", false},     {"", false},
        {" https://x.test/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cap.url_allowed("plugin:opener|open_url", c.url), c.allowed) << c.url;
}

TEST(UrlPattern, StarStandsForAnyRest) {
    struct Case {
        const char* pattern;
        const char* url;
        bool match;
    };
    const Case cases[] = {
        {"https://*", "https://a.test/x", true},
        {"https://*", "https://", true},
        {"https://*", "http://a", false},
        {"a*c", "abbbc", true},
        {"a*c", "abbbd", false},
        {"*", "", true},
        {"a", "ab", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxcyyb", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.match) << c.pattern << " " << c.url;
}

TEST(SemVer, Parses) {
    auto v = parse_semver("1.5.0");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 5);
    EXPECT_EQ(v->patch, 0);
    // Exactly three numeric parts are required, so an empty part or a sign is refused. "1.5.0x"
    // fails as well, whereas the "+build.7" below is set off by its plus sign and passes.
    for (const char* bad : {"", "1", "1.5", "1.5.0.1", "a.b.c", "1..0", "-1.0.0", "1.5.0x"})
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
    EXPECT_TRUE(parse_semver("1.5.0+build.7").ok());
}

TEST(BrowserArgs, EveryWindowsSwitchesOnceAsTheyStand) {
    // The first two literals have no comma between them and join into one switch, so the list has
    // four entries.
    std::vector<std::string> want = {
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,IntensiveWakeUpThrottling,"
        "HighEfficiencyModeAvailable",
        "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows",
        "--disable-renderer-backgrounding"};
    EXPECT_EQ(engine_switches(embedded().windows), want);
    std::vector<WindowSpec> odd(2);
    // Extra spaces must not yield empty switches, and the "--b" named by both windows stays only
    // at its first place, giving --a, --b, --c.
    odd[0].additional_browser_args = "  --a   --b ";
    odd[1].additional_browser_args = "--b --c";
    EXPECT_EQ(engine_switches(odd), (std::vector<std::string>{"--a", "--b", "--c"}));
}
