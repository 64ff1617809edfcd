/*
 * Follows a link from text to delivery: parsing and normalizing a URL, choosing the link among a
 * program's arguments, and turning it into events for the windows. FakePlatform records the events
 * and the focused windows, and taking the events empties the record, so each comparison covers
 * only what happened since the last one. The current link is kept outside the platform object and
 * outlives a single test, so a test has to set it before reading it.
 */
#include <gtest/gtest.h>

#include "desktop/deep_link.h"
#include "fake_platform.h"

namespace varnela {
namespace {

using testing::FakePlatform;
using Ev = FakePlatform::Event;

// The result is the normalized text, not the input: the scheme is lowercased, blanks at the ends
// and tabs inside are dropped, dot segments are resolved, and a port loses its leading zeros.
// 65536 is one past the highest port, so that link does not parse.
TEST(LinkUrl, ParsesAndSerializesLikeTheUrlStandard) {
    struct Case {
        const char* in;
        const char* want;  // nullptr: does not parse
    } cases[] = {
        {"varnela://chat/c1/5", "varnela://chat/c1/5"},
        {"VARNELA://chat/c1/5", "varnela://chat/c1/5"},
        {"VarNela://Chat/C1", "varnela://Chat/C1"},  // an opaque host keeps its case
        {"  varnela://calls \n", "varnela://calls"},
        {"varnela://ch\tat/x", "varnela://chat/x"},
        {"varnela://chat/a b", "varnela://chat/a%20b"},
        {"varnela://chat/ç", "varnela://chat/%C3%A7"},
        {"varnela://chat/a/../b/./c", "varnela://chat/b/c"},
        {"varnela://chat/x?q=a b#f g", "varnela://chat/x?q=a%20b#f%20g"},
        {"varnela://u:p@host:0080/x", "varnela://u:p@host:80/x"},
        {"varnela://host:65536/", nullptr},
        {"varnela://ho st/", nullptr},
        {"varnela://[::1]/x", "varnela://[::1]/x"},
        {"varnela:chat", "varnela:chat"},
        {"varnela:/chat", "varnela:/chat"},
        {"varnela://", "varnela://"},
        {"chat/c1", nullptr},
        {"1abc://x", nullptr},
        {"://x", nullptr},
        {"", nullptr},
        {"https://example.test/", nullptr},  // special schemes are never links here
    };
    for (const auto& c : cases) {
        auto got = parse_link_url(c.in);
        if (!c.want)
            EXPECT_FALSE(got) << c.in << " → " << got.value_or("");
        else
            EXPECT_EQ(got.value_or("(none)"), c.want) << c.in;
    }
}

// A link counts only when it is the sole argument after the program and its scheme is in the list.
// It is returned normalized, and an empty argument list is accepted and gives none.
TEST(LinkUrl, TheLinkRule) {
    std::vector<std::string> schemes{"varnela"};
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> want;
    } cases[] = {
        {{"/usr/bin/varnela", "varnela://chat/c1/5"}, "varnela://chat/c1/5"},
        {{"/usr/bin/varnela", "VARNELA://chat/c1/5"}, "varnela://chat/c1/5"},
        {{"/usr/bin/varnela"}, std::nullopt},
        {{"/usr/bin/varnela", "varnela://a", "varnela://b"}, std::nullopt},
        {{"/usr/bin/varnela", "https://example.test/x"}, std::nullopt},
        {{"/usr/bin/varnela", "bir metin"}, std::nullopt},
        {{"/usr/bin/varnela", "varnelax://chat"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(link_from_args(c.args, schemes), c.want) << ::testing::PrintToString(c.args);
}

TEST(DeepLinkIntake, SecondStartWithALink) {
    FakePlatform p;
    p.visible = {"main"};
    on_second_instance(p.app(), {"/usr/bin/varnela", "VARNELA://chat/c1/5"}, "/tmp");
    // Delivering the link already brings the application to the front, and the second start does
    // so once more, hence two `open` actions and two focus calls. The link event comes first.
    EXPECT_EQ(p.take_events(), (std::vector<Ev>{{"*", "deep-link", "varnela://chat/c1/5"},
                                                {"*", "tray:action", "open"},
                                                {"*", "tray:action", "open"}}));
    EXPECT_EQ(p.focused, (std::vector<std::string>{"main", "main"}));
    EXPECT_EQ(current_deep_link(), std::vector<std::string>{"varnela://chat/c1/5"});
}

// No argument, a foreign scheme and two links at once all end the same way: nothing is delivered,
// but the user still sees the application come forward.
TEST(DeepLinkIntake, SecondStartWithoutALinkOnlyBringsToTheFront) {
    FakePlatform p;
    for (std::vector<std::string> args : {std::vector<std::string>{"/usr/bin/varnela"},
                                          {"/usr/bin/varnela", "https://example.test"},
                                          {"/usr/bin/varnela", "varnela://a", "varnela://b"}}) {
        on_second_instance(p.app(), args, "/");
        EXPECT_EQ(p.take_events(), (std::vector<Ev>{{"*", "tray:action", "open"}}));
    }
    EXPECT_TRUE(p.focused.empty());  // every window hidden
}

TEST(DeepLinkIntake, ListenerPayloads) {
    FakePlatform p;
    // Each link gets its own event, in order, but the application is brought forward once for the
    // whole list.
    on_deep_link_urls(p.app(), nlohmann::json::array({"varnela://a", "varnela://b"}));
    EXPECT_EQ(p.take_events(),
              (std::vector<Ev>{
                  {"*", "deep-link", "varnela://a"}, {"*", "deep-link", "varnela://b"}, {"*", "tray:action", "open"}}));
    // An empty list still brings the application forward; only a malformed payload is ignored
    // altogether.
    on_deep_link_urls(p.app(), nlohmann::json::array());
    EXPECT_EQ(p.take_events(), (std::vector<Ev>{{"*", "tray:action", "open"}}));
    on_deep_link_urls(p.app(), "varnela://a");
    // One element that is no string rejects the whole list, so the good link before it is not
    // delivered either.
    on_deep_link_urls(p.app(), nlohmann::json::array({"varnela://a", 5}));
    EXPECT_TRUE(p.take_events().empty());
}

TEST(DeepLinkIntake, StartLinkBecomesTheCurrentLink) {
    take_start_link({"/usr/bin/varnela", "varnela://task/c1/t"}, {"varnela"});
    EXPECT_EQ(current_deep_link(), std::vector<std::string>{"varnela://task/c1/t"});
    // A start without a link leaves the current one in place instead of clearing it.
    take_start_link({"/usr/bin/varnela"}, {"varnela"});
    EXPECT_EQ(current_deep_link(), std::vector<std::string>{"varnela://task/c1/t"});
}

}  // namespace
}  // namespace varnela
