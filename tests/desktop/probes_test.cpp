/*
 * Checks how permission names map to settings keys and pages, what the probes answer on this
 * platform, and how consent follows the desktop's privacy settings. Name and page checks run in
 * the test process, with FakePlatform recording opened pages. Consent checks run in child
 * processes that report through their exit code.
 */
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <cstdlib>

#include "desktop/desktop.h"
#include "desktop/probes.h"
#include "fake_platform.h"

namespace varnela {
namespace {

using testing::FakePlatform;

TEST(Probes, TargetsAndPages) {
    EXPECT_EQ(consent_key("camera"), "disable-camera");
    EXPECT_EQ(consent_key("microphone"), "disable-microphone");
    // Names match exactly, so "Camera" is as unknown as "webcam". An unknown target has no key to
    // deny it: its status is "unknown", yet a request for it succeeds.
    for (const char* t : {"Camera", "speaker", "", "webcam"}) {
        EXPECT_FALSE(consent_key(t)) << t;
        EXPECT_EQ(media_authorization_status(t), "unknown") << t;
        EXPECT_TRUE(request_media_access(t)) << t;
    }
    for (const char* t : {"camera", "microphone", "notifications"}) EXPECT_EQ(settings_page(t), t);
    EXPECT_FALSE(settings_page("webcam"));
    EXPECT_FALSE(settings_page("Notifications"));
}

TEST(Probes, OpenPrivacySettings) {
    FakePlatform p;
    EXPECT_TRUE(open_privacy_settings(p.app(), "webcam").ok());
    EXPECT_TRUE(open_privacy_settings(p.app(), "notifications").ok());
    // "webcam" also returned success but has no page, so only the second call reached the
    // platform.
    EXPECT_EQ(p.pages, std::vector<std::string>{"notifications"});
    p.page_error = "Failed to open url: no panel";
    auto r = open_privacy_settings(p.app(), "camera");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to open url: no panel");
}

TEST(Probes, ConstantsAndIdle) {
    FakePlatform p;
    EXPECT_EQ(screen_share_setup(p.app()), "unsupported");
    EXPECT_EQ(screen_feature_dump(p.app()), R"({"platform":"non-macos"})");
    auto idle = idle_ms(App{});
    ASSERT_FALSE(idle.ok());
    EXPECT_EQ(idle.error(), "GetLastInputInfo failed");
}

// GSettings picks its backend and schemas once per process: each case runs in a child.
TEST(ProbesDeathTest, ConsentFromThePrivacySettings) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The memory backend starts from the schema defaults and leaves the user's own settings alone.
    // Disabling just the camera then shows that the two keys are read separately and that a change
    // is seen without a restart.
    EXPECT_EXIT(
        {
            setenv("GSETTINGS_BACKEND", "memory", 1);
            bool fresh = media_authorization_status("camera") == "granted" &&
                         media_authorization_status("microphone") == "granted";
            GSettings* s = g_settings_new("org.gnome.desktop.privacy");
            g_settings_set_boolean(s, "disable-camera", TRUE);
            bool denied = media_authorization_status("camera") == "denied" && !request_media_access("camera") &&
                          media_authorization_status("microphone") == "granted" && request_media_access("microphone");
            std::exit(fresh && denied ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProbesDeathTest, MissingSchemaCountsAsAllowed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With every schema path pointing nowhere the lookup finds nothing. g_settings_new() aborts
    // the process on a missing schema, so exit code 0 also proves that the probe checks for the
    // schema first.
    EXPECT_EXIT(
        {
            setenv("GSETTINGS_SCHEMA_DIR", "/nonexistent", 1);
            setenv("XDG_DATA_DIRS", "/nonexistent", 1);
            setenv("XDG_DATA_HOME", "/nonexistent", 1);
            bool ok = !privacy_setting("disable-camera") && media_authorization_status("camera") == "granted";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnela
