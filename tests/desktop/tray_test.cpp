/*
 * Checks how a tray state turns into a menu, and what a menu choice or a tray update does to the
 * platform. The menu tests flatten the tree from build_tray_menu into text lines and compare the
 * whole list or one line by its index. The choice and update tests run against a FakePlatform,
 * which records exits, events, focus, menus and marks, so that they can read the effects back
 * after a call.
 */
#include <gtest/gtest.h>

#include "desktop/tray.h"
#include "fake_platform.h"

namespace varnela {
namespace {

using testing::FakePlatform;

// The menu as lines: "caption|id" for items ("caption|id|off" when disabled), "-" for
// separators, submenu entries indented.
std::vector<std::string> lines(const std::vector<MenuEntry>& menu, const std::string& indent = "") {
    std::vector<std::string> out;
    for (const auto& e : menu) {
        if (e.kind == MenuEntry::Kind::Separator) {
            out.push_back(indent + "-");
            continue;
        }
        out.push_back(indent + e.caption + "|" + e.id + (e.enabled ? "" : "|off"));
        for (const auto& c : lines(e.children, indent + "  ")) out.push_back(c);
    }
    return out;
}

TEST(TrayMenu, StartStateHasTheBuiltInTurkishCaptions) {
    std::vector<std::string> want = {"Varnela'yı aç|open",
                                     "-",
                                     "Bildirimleri duraklat|snooze",
                                     "  30 dakika|snooze:30",
                                     "  1 saat|snooze:60",
                                     "  Bugün|snooze:today",
                                     "  Tekrar açana kadar|snooze:forever",
                                     "  -",
                                     "  Bildirimleri sürdür|snooze:off|off",
                                     "Ayarlar|settings",
                                     "-",
                                     "Varnela'dan çık|quit"};
    EXPECT_EQ(lines(build_tray_menu(startup_tray_state())), want);
}

TEST(TrayMenu, CaptionsFromTheState) {
    TrayLabels open_only;
    open_only.open = "Open";
    TrayLabels titled;
    titled.snooze_title = "Pause";
    // Filled by position: "d" lands on snooze:forever and "Q" on quit, so reordering the fields of
    // TrayLabels changes what this gives.
    TrayLabels all{"O", "T", "a", "b", "c", "d", "e", "S", "Q"};
    struct Case {
        const char* name;
        TrayState state;
        std::size_t line;
        std::string want;
    } cases[] = {
        {"count in the open caption", {3, {}, {}, {}}, 0, "Varnela'yı aç · 3|open"},
        {"open label replaces the count", {3, {}, {}, open_only}, 0, "Open|open"},
        {"pause text in the title", {0, {}, "12 dk", {}}, 2, "Bildirimler duraklatıldı · 12 dk|snooze"},
        {"an empty pause text still pauses", {0, {}, "", {}}, 2, "Bildirimler duraklatıldı · |snooze"},
        {"resume enabled while paused", {0, {}, "", {}}, 8, "  Bildirimleri sürdür|snooze:off"},
        {"snooze_title wins over the pause text", {0, {}, "12 dk", titled}, 2, "Pause|snooze"},
        {"call entry right after the first separator", {0, "Aramaya dön", {}, {}}, 2, "Aramaya dön|call"},
        {"every label", {7, "C", "p", all}, 0, "O|open"},
        {"every label: quit", {7, "C", "p", all}, 12, "Q|quit"},
        {"every label: inner entries", {7, "C", "p", all}, 7, "  d|snooze:forever"},
    };
    for (const auto& c : cases) {
        auto got = lines(build_tray_menu(c.state));
        // Ends the test when the menu is shorter than expected; the index below would otherwise
        // read past the vector.
        ASSERT_LT(c.line, got.size()) << c.name;
        EXPECT_EQ(got[c.line], c.want) << c.name;
    }
    // The start menu has 12 lines; the call entry adds one and brings no separator of its own.
    EXPECT_EQ(lines(build_tray_menu({0, "Aramaya dön", {}, {}})).size(), 13u);
}

TEST(TrayMenu, UnreadDotIsAnAmberDiscOfRadiusSeven) {
    auto px = unread_dot_rgba();
    auto at = [&](int x, int y) {
        const std::uint8_t* p = &px[(y * kDotSize + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    std::array<int, 4> amber{0xE8, 0xA3, 0x3D, 0xFF}, clear{0, 0, 0, 0};
    EXPECT_EQ(at(7, 7), amber);
    EXPECT_EQ(at(8, 1), amber);  // (0.5, -6.5): 42.5 ≤ 49
    EXPECT_EQ(at(0, 7), clear);  // (-7.5, -0.5): 56.5 > 49
    EXPECT_EQ(at(0, 0), clear);
    EXPECT_EQ(at(15, 15), clear);
    // Alpha is every fourth byte, from index 3. With the centre between the middle pixels, one
    // quadrant has rows of 7, 7, 7, 6, 5, 4 and 3 pixels, 39 in all, and four quadrants make 156.
    int opaque = 0;
    for (std::size_t i = 3; i < px.size(); i += 4) opaque += px[i] == 0xFF;
    EXPECT_EQ(opaque, 156);
}

TEST(TrayMenu, Choices) {
    FakePlatform p;
    p.visible = {"login"};
    // Quit ends the app without telling the pages: an exit code is recorded and no event.
    on_tray_menu_event(p.app(), "quit");
    EXPECT_EQ(p.exits, std::vector<int>{0});
    EXPECT_TRUE(p.take_events().empty());

    on_tray_menu_event(p.app(), "settings");
    on_tray_menu_event(p.app(), "snooze:30");
    // take_events also empties the record, so the next comparison sees just what came after it.
    EXPECT_EQ(p.take_events(),
              (std::vector<FakePlatform::Event>{{"*", "tray:action", "settings"}, {"*", "tray:action", "snooze:30"}}));
    on_tray_menu_event(p.app(), "open");
    EXPECT_EQ(p.take_events(), (std::vector<FakePlatform::Event>{{"*", "tray:action", "open"}}));
    EXPECT_EQ(p.focused, std::vector<std::string>{"login"});
}

TEST(TrayMenu, UpdateSetsTheMenuAndTheMarkOfMain) {
    FakePlatform p;
    update_tray(p.app(), {3, {}, {}, {}});
    ASSERT_EQ(p.menus.size(), 1u);
    EXPECT_EQ(p.menus[0][0].caption, "Varnela'yı aç · 3");
    EXPECT_EQ(p.marks, std::vector<std::uint32_t>{3});

    // With neither a tray nor a main window an update leaves no trace: both counts stay at 1
    // instead of growing.
    p.has_tray = false;
    p.windows.erase("main");
    update_tray(p.app(), {0, {}, {}, {}});
    EXPECT_EQ(p.menus.size(), 1u);
    EXPECT_EQ(p.marks.size(), 1u);
}

}  // namespace
}  // namespace varnela
