#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "core/runtime.h"
#include "desktop/desktop.h"
#include "desktop/toasts.h"
#include "fake_platform.h"

namespace varnela {
namespace {

using testing::FakePlatform;

TEST(ToastIds, GroupTagAndLink) {
    struct Case {
        std::string id;
        bool known;
        std::string group, tag;
        std::optional<std::string> link;
    } cases[] = {
        {"varnela:msg:c1:5", true, "varnela:msg", "c1:5", "varnela://chat/c1/5"},
        {"varnela:msg:c1:+007", true, "varnela:msg", "c1:+007", "varnela://chat/c1/7"},
        {"varnela:msg:c1:18446744073709551615", true, "varnela:msg", "c1:18446744073709551615",
         "varnela://chat/c1/18446744073709551615"},
        {"varnela:msg:c1:18446744073709551616", true, "varnela:msg", "c1:18446744073709551616", std::nullopt},
        {"varnela:msg:c1:0", true, "varnela:msg", "c1:0", std::nullopt},
        {"varnela:msg::5", true, "varnela:msg", ":5", std::nullopt},
        {"varnela:msg:c1:", true, "varnela:msg", "c1:", std::nullopt},
        {"varnela:msg:a:b:5", true, "varnela:msg", "a:b:5", std::nullopt},
        {"varnela:msg:c1:-5", true, "varnela:msg", "c1:-5", std::nullopt},
        {"varnela:msg:c1:+", true, "varnela:msg", "c1:+", std::nullopt},
        {"varnela:msg:c1: 5", true, "varnela:msg", "c1: 5", std::nullopt},
        {"varnela:msg:c1", true, "varnela:msg", "c1", std::nullopt},
        {"varnela:task:c1:t:9", true, "varnela:task", "c1:t:9", "varnela://task/c1/t:9"},
        {"varnela:task:c1", true, "varnela:task", "c1", std::nullopt},
        {"varnela:task:c1:", true, "varnela:task", "c1:", std::nullopt},
        {"varnela:call:ring:abc", true, "varnela:call", "ring:abc", "varnela://calls"},
        {"varnela:call:", true, "varnela:call", "", "varnela://calls"},
        {"varnela:msg", false, "", "", std::nullopt},
        {"Varnela:msg:c1:5", false, "", "", std::nullopt},
        {"other:1", false, "", "", std::nullopt},
        {"", false, "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = toast_target(c.id);
        ASSERT_EQ(t.has_value(), c.known) << c.id;
        if (!t) continue;
        EXPECT_EQ(t->group, c.group) << c.id;
        EXPECT_EQ(t->tag, c.tag) << c.id;
        EXPECT_EQ(t->link, c.link) << c.id;
    }
}

TEST(ToastIds, LongTagsAreHashed) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);

    std::string t64(64, 'x'), t65(65, 'x');
    EXPECT_EQ(toast_tag(t64), t64);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(t65)));
    EXPECT_EQ(toast_tag(t65), std::string("h:") + hex);
    // Characters outside the BMP count two units, others one, whatever their UTF-8 length.
    std::string astral = std::string(31, 'x') + "\xF0\x9F\x98\x80";  // 31 + 2 = 33
    EXPECT_EQ(utf16_length(astral), 33u);
    EXPECT_EQ(utf16_length("ç\xE2\x82\xAC"), 2u);
    std::string at64 = std::string(62, 'x') + "\xF0\x9F\x98\x80", at65 = std::string(63, 'x') + "\xF0\x9F\x98\x80";
    EXPECT_EQ(toast_tag(at64), at64);
    EXPECT_EQ(toast_tag(at65).substr(0, 2), "h:");
    EXPECT_EQ(toast_tag(at65).size(), 18u);
    // A listed hashed tag maps back to itself.
    auto listed = toast_target("varnela:msg:" + toast_tag(t65));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->tag, toast_tag(t65));
}

TEST(ToastText, MarkupEscapeAndSound) {
    EXPECT_EQ(markup_escape("<b>&'\"x"), "&lt;b&gt;&amp;&apos;&quot;x");
    EXPECT_EQ(markup_escape("düz metin\n\t"), "düz metin\n\t");
    struct Case {
        std::optional<std::string> sound;
        bool asked;
    } cases[] = {{std::nullopt, false},   {"", false},         {"   ", false},
                 {"\t\n", false},         {"\xC2\xA0", false}, {"\xE3\x80\x80", false},
                 {"\xE2\x80\x83", false}, {"default", true},   {" a ", true},
                 {"\xC3\xA7", true}};
    for (const auto& c : cases) EXPECT_EQ(sound_asked(c.sound), c.asked) << c.sound.value_or("(null)");
}

TEST(ToastText, IdentityOfDevelopmentBuilds) {
    EXPECT_FALSE(has_toast_identity(std::nullopt));
    EXPECT_FALSE(has_toast_identity(std::filesystem::path("/w/target/debug/varnela")));
    EXPECT_FALSE(has_toast_identity(std::filesystem::path("/w/target/release/varnela")));
    EXPECT_TRUE(has_toast_identity(std::filesystem::path("/w/Target/release/varnela")));
    EXPECT_TRUE(has_toast_identity(std::filesystem::path("/usr/bin/varnela")));
    EXPECT_TRUE(has_toast_identity(std::filesystem::path("/w/target/varnela")));
}

class Toasts : public ::testing::Test {
protected:
    // Each test is a run of its own, with its own cache folder for the record of shown toasts.
    void SetUp() override {
        cache = std::filesystem::temp_directory_path() / ("varnela-toasts-" + std::to_string(::getpid()));
        std::filesystem::remove_all(cache);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        forget_shown_toasts();
    }
    void TearDown() override {
        auto all = notif_active(p.app());
        if (all) (void)notif_remove(p.app(), *all);
        std::filesystem::remove_all(cache);
    }
    std::filesystem::path cache;
    std::vector<std::string> active() { return *notif_active(p.app()); }
    // A show and its answer, for a server that answers at once.
    Result<bool> show(const std::string& id, const std::string& title, const std::string& body,
                      const std::optional<std::string>& sound, const std::optional<std::string>& action = {}) {
        std::optional<Result<bool>> answer;
        notif_show(p.app(), id, title, body, sound, action, [&](Result<bool> r) { answer = std::move(r); });
        EXPECT_TRUE(answer) << "no answer from a server that answers at once";
        return answer ? *answer : Result<bool>(fail("no answer"));
    }
    FakePlatform p;
};

TEST_F(Toasts, ShowListRemove) {
    EXPECT_EQ(*show("varnela:msg:c1:5", "<b>", "x & y", std::nullopt), true);
    EXPECT_EQ(*show("varnela:call:ring:abc", "Arama", "Ayşe", "default"), true);
    EXPECT_EQ(*show("other:1", "t", "b", std::nullopt), false);
    ASSERT_EQ(p.shown.size(), 2u);
    EXPECT_EQ(p.shown[0].title, "<b>");
    EXPECT_EQ(p.shown[0].body, "x & y");  // escaped by the desktop where its server reads markup
    EXPECT_FALSE(p.shown[0].sound);
    EXPECT_TRUE(p.shown[0].clickable);
    EXPECT_TRUE(p.shown[1].sound);
    EXPECT_EQ(active(), (std::vector<std::string>{"varnela:msg:c1:5", "varnela:call:ring:abc"}));

    // The same group and tag replaces the earlier toast and moves to the end.
    EXPECT_EQ(*show("varnela:msg:c1:5", "yeni", "b", std::nullopt), true);
    EXPECT_EQ(p.shown.back().replaces, 1u);
    EXPECT_EQ(active(), (std::vector<std::string>{"varnela:call:ring:abc", "varnela:msg:c1:5"}));

    EXPECT_TRUE(notif_remove(p.app(), {"other:1", "varnela:msg:c1:5", "varnela:msg:c9:1"}).ok());
    EXPECT_EQ(p.closed, std::vector<std::uint32_t>{1});
    EXPECT_EQ(active(), std::vector<std::string>{"varnela:call:ring:abc"});
}

TEST_F(Toasts, ClickActionCaptionedInTheInterfaceLanguage) {
    EXPECT_EQ(*show("varnela:msg:c1:5", "t", "b", std::nullopt, "Open"), true);
    EXPECT_EQ(*show("varnela:msg:c2:5", "t", "b", std::nullopt, "Открыть"), true);
    EXPECT_EQ(*show("varnela:msg:c3:5", "t", "b", std::nullopt), true);
    ASSERT_EQ(p.shown.size(), 3u);
    EXPECT_EQ(p.shown[0].action_label, "Open");
    EXPECT_EQ(p.shown[1].action_label, "Открыть");
    EXPECT_EQ(p.shown[2].action_label, "Aç");
}

TEST_F(Toasts, NoLinkNoClickAndLongIdsRemovable) {
    EXPECT_EQ(*show("varnela:task:c1", "t", "b", std::nullopt), true);
    EXPECT_FALSE(p.shown.back().clickable);
    std::string long_id = "varnela:msg:" + std::string(70, 'k') + ":1";
    EXPECT_EQ(*show(long_id, "t", "b", std::nullopt), true);
    auto listed = active();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].substr(0, 14), "varnela:msg:h:");
    EXPECT_TRUE(notif_remove(p.app(), {long_id}).ok());
    EXPECT_EQ(active(), std::vector<std::string>{"varnela:task:c1"});
}

TEST_F(Toasts, ServerFailureAndReports) {
    p.notify_error = "org.freedesktop.DBus.Error.ServiceUnknown: no server";
    auto r = show("varnela:msg:c1:5", "t", "b", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Show: org.freedesktop.DBus.Error.ServiceUnknown: no server");
    EXPECT_TRUE(active().empty());
    p.notify_error.clear();

    ASSERT_TRUE(*show("varnela:msg:c1:5", "t", "b", std::nullopt));
    ASSERT_TRUE(*show("varnela:call:missed:x", "t", "b", std::nullopt));
    p.visible = {"main"};
    toast_clicked(p.app(), 1);
    EXPECT_EQ(p.take_events(), (std::vector<FakePlatform::Event>{{"*", "deep-link", "varnela://chat/c1/5"},
                                                                 {"*", "tray:action", "open"},
                                                                 {"*", "tray:action", "open"}}));
    toast_clicked(p.app(), 99);
    EXPECT_TRUE(p.take_events().empty());
    // A toast the server dropped by itself is no longer listed.
    toast_closed(1);
    EXPECT_EQ(active(), std::vector<std::string>{"varnela:call:missed:x"});
}

TEST_F(Toasts, EarlierRunsToastsCanBeListedAndWithdrawn) {
    ASSERT_TRUE(*show("varnela:msg:c1:5", "Ayşe", "önizleme", std::nullopt));
    ASSERT_TRUE(*show("varnela:call:ring:abc", "Arama", "Ayşe", std::nullopt));
    std::uint32_t message_id = p.next_id - 2, call_id = p.next_id - 1;
    // The record of what is on screen is the owner's alone.
    struct stat st {};
    auto record = cache / "com.tiskaro.varnela.desktop" / "shown-notifications.json";
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next run lists them and withdraws one through its server id.
    forget_shown_toasts();
    FakePlatform next;
    EXPECT_EQ(*notif_active(next.app()), (std::vector<std::string>{"varnela:msg:c1:5", "varnela:call:ring:abc"}));
    ASSERT_TRUE(notif_remove(next.app(), {"varnela:msg:c1:5"}).ok());
    EXPECT_EQ(next.closed, std::vector<std::uint32_t>{message_id});
    // One the server closed itself is gone from the record as well.
    toast_closed(call_id);
    forget_shown_toasts();
    FakePlatform third;
    EXPECT_TRUE(notif_active(third.app())->empty());
}

// A masked message says neither its chat nor its text, so two chats give toasts that say the
// same: on screen they are one toast, which the second replaces on purpose (a server that stacks
// duplicates would otherwise close the first, and with it the only way to its chat). The toast
// stands for every chat it was shown for: reading one chat leaves it for the others; its click
// opens a chat only while it stands for one, else it brings the main window up.
TEST_F(Toasts, ToastsThatSayTheSameAreOneToastForEachOfTheirChats) {
    const std::string masked = "Varnela'da yeni mesaj";
    ASSERT_TRUE(*show("varnela:msg:c1:5", "Varnela", masked, std::nullopt));
    ASSERT_TRUE(*show("varnela:msg:c2:9", "Varnela", masked, std::nullopt));
    ASSERT_EQ(p.shown.size(), 2u);
    EXPECT_EQ(p.shown[1].replaces, 1u) << "the second chat's toast came up beside an identical one";
    EXPECT_EQ(active(), (std::vector<std::string>{"varnela:msg:c1:5", "varnela:msg:c2:9"}));
    p.visible = {"main"};
    toast_clicked(p.app(), 1);
    EXPECT_EQ(p.take_events(), (std::vector<FakePlatform::Event>{{"*", "tray:action", "open"}}));

    ASSERT_TRUE(notif_remove(p.app(), {"varnela:msg:c2:9"}).ok());
    EXPECT_TRUE(p.closed.empty()) << "reading one chat took the other chat's toast away";
    ASSERT_TRUE(*show("varnela:msg:c1:6", "Varnela", masked, std::nullopt));
    EXPECT_EQ(p.shown.back().replaces, 1u);
    toast_clicked(p.app(), 1);
    auto events = p.take_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], (FakePlatform::Event{"*", "deep-link", "varnela://chat/c1/6"})) << "one chat: its newest";
    ASSERT_TRUE(notif_remove(p.app(), {"varnela:msg:c1:5"}).ok());
    EXPECT_TRUE(p.closed.empty());
    ASSERT_TRUE(notif_remove(p.app(), {"varnela:msg:c1:6"}).ok());
    EXPECT_EQ(p.closed, std::vector<std::uint32_t>{1}) << "the last chat read takes the toast away";

    // Other words, or another kind with the same words, make toasts of their own; the server's
    // closing of a shared toast ends it for all its chats.
    ASSERT_TRUE(*show("varnela:msg:c1:7", "Varnela", masked, std::nullopt));
    ASSERT_TRUE(*show("varnela:msg:c2:10", "Ayşe", masked, std::nullopt));
    ASSERT_TRUE(*show("varnela:task:c2:t1", "Varnela", masked, std::nullopt));
    ASSERT_TRUE(*show("varnela:msg:c3:1", "Varnela", masked, std::nullopt));
    ASSERT_EQ(p.shown.size(), 7u);
    EXPECT_EQ(p.shown[3].replaces, 0u);
    EXPECT_EQ(p.shown[4].replaces, 0u);
    EXPECT_EQ(p.shown[5].replaces, 0u);
    EXPECT_EQ(p.shown[6].replaces, 2u);
    toast_closed(2);
    EXPECT_EQ(active(), (std::vector<std::string>{"varnela:msg:c2:10", "varnela:task:c2:t1"}));

    // One withdrawn while the server has it, on its way to join a toast that stands for another
    // chat, leaves that toast on screen.
    p.hold_notes = true;
    std::optional<Result<bool>> answer;
    notif_show(p.app(), "varnela:msg:c4:1", "Ayşe", masked, std::nullopt, std::nullopt,
               [&](Result<bool> r) { answer = std::move(r); });
    ASSERT_TRUE(notif_remove(p.app(), {"varnela:msg:c4:1"}).ok());
    p.answer_held();
    ASSERT_TRUE(answer && *answer && **answer);
    EXPECT_EQ(p.shown.back().replaces, 3u);
    EXPECT_EQ(p.closed, std::vector<std::uint32_t>{1}) << "the other chat's toast was closed";
    EXPECT_EQ(active(), (std::vector<std::string>{"varnela:msg:c2:10", "varnela:task:c2:t1"}));
}

// What kind of toast it is, for the desktop: its category and urgency; a ringing call's toast is
// critical and stays until it is withdrawn (when the call stops ringing).
TEST_F(Toasts, EachKindHasItsCategoryAndUrgency) {
    using U = Notification::Urgency;
    struct Case {
        const char* id;
        const char* category;
        U urgency;
        bool persistent;
    } cases[] = {
        {"varnela:msg:c1:5", "im.received", U::Normal, false},
        {"varnela:task:c1:t1", "im", U::Normal, false},
        {"varnela:call:ring:abc", "call.incoming", U::Critical, true},
        {"varnela:call:missed:abc", "call.unanswered", U::Normal, false},
        {"varnela:call:other:abc", "call", U::Normal, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(*show(c.id, "t", "b", std::nullopt)) << c.id;
        const Notification& n = p.shown.back();
        EXPECT_EQ(n.category, c.category) << c.id;
        EXPECT_EQ(n.urgency, c.urgency) << c.id;
        EXPECT_EQ(n.persistent, c.persistent) << c.id;
    }
}

// The server sends a click to the connection that showed the toast: one of an earlier run, whose
// process is gone, would do nothing when clicked. A start withdraws them, and keeps what this run
// has shown meanwhile.
TEST_F(Toasts, AStartWithdrawsTheEarlierRunsToasts) {
    ASSERT_TRUE(*show("varnela:msg:c1:5", "Ayşe", "önizleme", std::nullopt));
    ASSERT_TRUE(*show("varnela:call:missed:abc", "Arama", "Ayşe", std::nullopt));
    const std::vector<std::uint32_t> earlier = {p.next_id - 2, p.next_id - 1};

    forget_shown_toasts();
    FakePlatform next;
    next.next_id = 100;
    ASSERT_TRUE(*[&] {
        std::optional<Result<bool>> answer;
        notif_show(next.app(), "varnela:msg:c2:1", "Bora", "yeni", std::nullopt, std::nullopt,
                   [&](Result<bool> r) { answer = std::move(r); });
        return *answer;
    }());
    withdraw_earlier_toasts(next.app());
    EXPECT_EQ(next.closed, earlier);
    EXPECT_EQ(*notif_active(next.app()), std::vector<std::string>{"varnela:msg:c2:1"});
    // What the earlier run announced stays known to this run after the withdrawal, and only that.
    EXPECT_EQ(*notif_earlier(next.app()), (std::vector<std::string>{"varnela:msg:c1:5", "varnela:call:missed:abc"}));
    // Once withdrawn they stay out of the record: the run after lists only this run's toast.
    withdraw_earlier_toasts(next.app());
    EXPECT_EQ(next.closed, earlier);
    forget_shown_toasts();
    FakePlatform third;
    EXPECT_EQ(*notif_active(third.app()), std::vector<std::string>{"varnela:msg:c2:1"});
    EXPECT_EQ(*notif_earlier(third.app()), std::vector<std::string>{"varnela:msg:c2:1"});
}

// A server that is slow to answer has one toast at a time; the others wait in order. A newer
// toast of the same id takes the place of one still waiting and both answer with it; one
// withdrawn while it waits never reaches the server; past the bound the oldest waiting is
// refused, so that its caller shows it another way.
TEST_F(Toasts, ToastsWaitInOrderForASlowServer) {
    p.hold_notes = true;
    std::vector<std::pair<std::string, Result<bool>>> answers;
    auto show_held = [&](const std::string& id, const std::string& title) {
        notif_show(p.app(), id, title, "b", std::nullopt, std::nullopt,
                   [&answers, title](Result<bool> r) { answers.emplace_back(title, std::move(r)); });
    };
    show_held("varnela:msg:c1:1", "first");
    show_held("varnela:msg:c2:1", "second");
    show_held("varnela:msg:c2:1", "second again");
    show_held("varnela:call:ring:r", "ringing");
    show_held("varnela:msg:c3:1", "third");
    ASSERT_TRUE(notif_remove(p.app(), {"varnela:call:ring:r"}).ok());
    EXPECT_EQ(p.held_titles(), std::vector<std::string>{"first"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, "ringing") << "a withdrawn toast answers as shown and withdrawn";
    EXPECT_TRUE(*answers[0].second);

    p.answer_held("Timeout was reached");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].second.error(), "Show: Timeout was reached");
    EXPECT_EQ(p.held_titles(), std::vector<std::string>{"second again"});
    p.answer_held();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[2].first, "second");
    EXPECT_EQ(answers[3].first, "second again");
    EXPECT_TRUE(*answers[2].second && *answers[3].second);
    EXPECT_EQ(p.held_titles(), std::vector<std::string>{"third"});
    p.answer_held();
    EXPECT_EQ(active(), (std::vector<std::string>{"varnela:msg:c2:1", "varnela:msg:c3:1"}));

    // One with the server, the most that may wait behind it, then one more: the oldest waiting
    // is refused at once.
    answers.clear();
    for (std::size_t i = 0; i < kMaxWaitingToasts + 2; ++i)
        show_held("varnela:msg:d" + std::to_string(i) + ":1", "d" + std::to_string(i));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, "d1");
    EXPECT_EQ(answers[0].second.error(), "Show: the notification server is not answering");
    while (!p.held.empty()) p.answer_held();
    EXPECT_EQ(answers.size(), kMaxWaitingToasts + 2);
}

// A toast withdrawn while the server has it is closed as soon as its id comes back, and stays
// out of the record.
TEST_F(Toasts, AToastWithdrawnWhileTheServerHasItIsClosed) {
    p.hold_notes = true;
    std::optional<Result<bool>> answer;
    notif_show(p.app(), "varnela:call:ring:r", "ringing", "b", std::nullopt, std::nullopt,
               [&](Result<bool> r) { answer = std::move(r); });
    ASSERT_TRUE(notif_remove(p.app(), {"varnela:call:ring:r"}).ok());
    p.answer_held();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(**answer);
    EXPECT_EQ(p.closed, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(active().empty());
}

// The server's report that a toast has closed comes to the main thread, which serves every
// window: the record changes there in memory, and its file is written by the runtime's disk
// workers, never on the thread the report came to.
TEST_F(Toasts, AClosingReportLeavesTheRecordsFileToTheDiskWorkers) {
    Runtime runtime;
    App app = p.app();
    app.runtime = &runtime;
    for (const char* id : {"varnela:msg:c1:5", "varnela:msg:c2:5"}) {
        std::optional<Result<bool>> answer;
        notif_show(app, id, id, "b", std::nullopt, std::nullopt, [&](Result<bool> r) { answer = std::move(r); });
        ASSERT_TRUE(answer && *answer && **answer) << id;
    }
    const auto record = cache / "com.tiskaro.varnela.desktop" / "shown-notifications.json";
    auto read = [&] {
        std::ifstream in(record);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = read();
    ASSERT_NE(before.find("c1:5"), std::string::npos) << before;

    // Both disk workers are busy, so a write handed to them waits.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    for (int i = 0; i < 2; ++i) runtime.spawn_blocking([gate] { gate.wait(); });
    toast_closed(1);
    EXPECT_EQ(active(), std::vector<std::string>{"varnela:msg:c2:5"});
    EXPECT_EQ(read(), before) << "the record's file was written on the thread of the report";
    open.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read().find("c1:5") != std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    forget_shown_toasts();
    FakePlatform next;
    EXPECT_EQ(*notif_active(next.app()), std::vector<std::string>{"varnela:msg:c2:5"});
}

}  // namespace
}  // namespace varnela
