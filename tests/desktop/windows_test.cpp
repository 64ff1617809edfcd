/*
 * Checks which window a desktop action picks and what it leaves behind on the platform. The tests
 * set which windows of a FakePlatform are visible or exist, call one function and compare the
 * recorded focus, attention, reload or exit. The tables include cases where no window qualifies.
 */
#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "desktop/windows.h"
#include "fake_platform.h"

namespace varnela {
namespace {

using testing::FakePlatform;

TEST(Windows, ShowMainWindowFocusesTheFirstVisibleOfMainAndLogin) {
    struct Case {
        std::set<std::string> visible;
        std::vector<std::string> focused;
    } cases[] = {
        {{"main", "login"}, {"main"}},
        {{"login", "settings"}, {"login"}},
        {{"settings", "call-toast"}, {}},
        {{}, {}},
    };
    // The records of a platform add up, so each case starts with a new one.
    for (const auto& c : cases) {
        FakePlatform p;
        p.visible = c.visible;
        show_main_window(p.app());
        EXPECT_EQ(p.focused, c.focused);
        // The event goes out in each case, also when there was no window to focus.
        EXPECT_EQ(p.take_events(), (std::vector<FakePlatform::Event>{{"*", "tray:action", "open"}}));
    }
}

TEST(Windows, RequestAttentionTakesMainThenCallToastThenLogin) {
    struct Case {
        std::set<std::string> visible;
        std::vector<std::string> flashed;
    } cases[] = {
        {{"main", "call-toast"}, {"main"}},
        {{"call-toast", "login"}, {"call-toast"}},
        {{"login"}, {"login"}},
        {{"settings"}, {}},
    };
    for (const auto& c : cases) {
        FakePlatform p;
        p.visible = c.visible;
        request_attention(p.app());
        EXPECT_EQ(p.attention, c.flashed);
    }
}

TEST(Windows, WebviewReloadOnlyForTheCallWindows) {
    struct Case {
        std::string label;
        bool exists;
        std::string reload_error;
        std::string want;  // empty: success
    } cases[] = {
        {"call-video", true, "", ""},
        {"call-toast", true, "", ""},
        {"call-compact", true, "", ""},
        {"main", true, "", "webview_reload: 'main' izinli değil"},
        {"login", true, "", "webview_reload: 'login' izinli değil"},
        {"settings", true, "", "webview_reload: 'settings' izinli değil"},
        {"Call-video", false, "", "webview_reload: 'Call-video' izinli değil"},
        {"", false, "", "webview_reload: '' izinli değil"},
        {"call-video", false, "", "webview_reload: 'call-video' bulunamadı"},
        {"call-video", true, "boom", "webview_reload: boom"},
    };
    for (const auto& c : cases) {
        FakePlatform p;
        // A new platform has the real windows already; erasing a label it lacks, such as
        // "Call-video", changes nothing. That label is refused as not allowed, not as missing:
        // permission is looked at before existence, and the match is case-sensitive.
        if (!c.exists) p.windows.erase(c.label);
        p.reload_error = c.reload_error;
        auto r = webview_reload(p.app(), c.label);
        if (c.want.empty()) {
            EXPECT_TRUE(r.ok()) << c.label;
            EXPECT_EQ(p.reloaded, std::vector<std::string>{c.label});
        } else {
            ASSERT_FALSE(r.ok()) << c.label;
            EXPECT_EQ(r.error(), c.want);
            EXPECT_TRUE(p.reloaded.empty());
        }
    }
}

TEST(Windows, QuitAppExitsWithZero) {
    FakePlatform p;
    quit_app(p.app());
    // The braces make a vector with one element, the exit code 0, not an empty one.
    EXPECT_EQ(p.exits, std::vector<int>{0});
}

}  // namespace
}  // namespace varnela
