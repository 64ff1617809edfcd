/*
 * Checks the watchdog from its counting rule up to its running thread. WatchdogCycles is fed
 * made-up cycles without a clock, main_pong and warn_main_unresponsive are called directly against
 * a FakePlatform, and two tests start real threads with cycles of 20 ms. The pong counter belongs
 * to the process, so its test compares against a count read beforehand. The threads are not
 * stopped when their tests end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/desktop.h"
#include "desktop/watchdog.h"
#include "fake_platform.h"

namespace varnela {
namespace {

using testing::FakePlatform;
using O = WatchdogCycles::Outcome;

TEST(Watchdog, CyclesWarnOnceAndRecover) {
    struct Case {
        const char* name;
        std::string cycles;  // s: silent, a: answered, n: no main window
        // An 'n' gives no outcome, so this is shorter than `cycles` by the number of them. In
        // "sssna" the missing window clears the count of silences but not the warning, and the
        // answer after it is still a recovery.
        std::vector<O> outcomes;
    } cases[] = {
        {"answers every time", "aaaa", {O::Nothing, O::Nothing, O::Nothing, O::Nothing}},
        {"warned at the third silence only", "sssss", {O::Nothing, O::Nothing, O::Warn, O::Nothing, O::Nothing}},
        {"recovers once", "sssaa", {O::Nothing, O::Nothing, O::Warn, O::Recovered, O::Nothing}},
        {"an answer restarts the count", "ssass", {O::Nothing, O::Nothing, O::Nothing, O::Nothing, O::Nothing}},
        {"no window resets the count", "ssnss", {O::Nothing, O::Nothing, O::Nothing, O::Nothing}},
        {"no window keeps the warning", "sssna", {O::Nothing, O::Nothing, O::Warn, O::Recovered}},
        {"warns again after recovering",
         "sssasss",
         {O::Nothing, O::Nothing, O::Warn, O::Recovered, O::Nothing, O::Nothing, O::Warn}},
    };
    for (const auto& c : cases) {
        WatchdogCycles w;
        std::vector<O> got;
        for (char k : c.cycles) {
            if (k == 'n')
                w.no_window();
            else
                got.push_back(w.finished(k == 'a'));
        }
        EXPECT_EQ(got, c.outcomes) << c.name;
    }
}

TEST(Watchdog, WarningLine) {
    // The seconds follow from the number of turns, 60 for each, not from measured time: the thread
    // tests run cycles of 20 ms and expect the same 180.
    EXPECT_EQ(watchdog_warning_line(3), "[bekçi] main webview 3 turdur yanıt vermiyor (180 sn) — kullanıcı uyarıldı");
}

// One process-wide pong counter and text pair: these run in order within one test.
TEST(Watchdog, PongsAndTexts) {
    FakePlatform p;
    const std::pair<std::string, std::string> defaults{"Varnela yanıt vermiyor",
                                                       "Bildirimler durmuş olabilir — uygulamayı yeniden başlatın."};
    EXPECT_EQ(watchdog_texts(), defaults);
    auto before = watchdog_pongs();
    // Pongs of windows other than main change neither the count nor the texts.
    main_pong(p.app(), "login", std::string("T"), std::string("B"));
    main_pong(p.app(), "call-video", std::nullopt, std::nullopt);
    EXPECT_EQ(watchdog_pongs(), before);
    EXPECT_EQ(watchdog_texts(), defaults);

    // Both pongs of main count, but the texts change only as a pair: a missing or an empty half
    // leaves both as they were.
    main_pong(p.app(), "main", std::string("T"), std::nullopt);
    main_pong(p.app(), "main", std::string("T"), std::string(""));
    EXPECT_EQ(watchdog_pongs(), before + 2);
    EXPECT_EQ(watchdog_texts(), defaults);

    main_pong(p.app(), "main", std::string("Not responding"), std::string("Restart."));
    main_pong(p.app(), "main", std::nullopt, std::string("only a body"));
    EXPECT_EQ(watchdog_texts(), (std::pair<std::string, std::string>{"Not responding", "Restart."}));

    warn_main_unresponsive(p.app());
    ASSERT_EQ(p.shown.size(), 1u);
    EXPECT_EQ(p.shown[0].title, "Not responding");
    EXPECT_FALSE(p.shown[0].clickable);

    // A notification that fails is reported on stderr and goes no further.
    p.notify_error = "no server";
    ::testing::internal::CaptureStderr();
    warn_main_unresponsive(p.app());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[bekçi] uyarı bildirimi gösterilemedi: no server\n");
}

TEST(Watchdog, ThreadPingsMainAndWarnsOnce) {
    // The thread lives as long as the test process, and so must what it reads: never destroyed.
    static FakePlatform& p = *new FakePlatform();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(spawn_watchdog(p.app(), std::chrono::milliseconds(20)).ok());
    // Polls for up to 2 s; the warning is due after three silent cycles, about 60 ms.
    for (int i = 0; i < 200 && p.shown_copy().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several more silent cycles
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.shown_copy().size(), 1u);
    EXPECT_EQ(err, "[bekçi] main webview 3 turdur yanıt vermiyor (180 sn) — kullanıcı uyarıldı\n");
    auto events = p.take_events();
    // Three silent cycles come before the warning, so there are at least three pings; the thread
    // goes on pinging, so the exact number is open.
    ASSERT_GE(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e, (FakePlatform::Event{"main", "app:ping", nullptr}));
}

// A main window whose page is still loading has nothing to answer with: no ping goes to it and
// its silence is not counted, however long the load takes.
TEST(Watchdog, ThreadWaitsForMainsPageToLoad) {
    // The thread lives as long as the test process, and so must what it reads: never destroyed.
    static FakePlatform& p = *new FakePlatform();
    p.loading.insert("main");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(spawn_watchdog(p.app(), std::chrono::milliseconds(20)).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten cycles
    EXPECT_TRUE(p.take_events().empty());
    EXPECT_TRUE(p.shown_copy().empty());

    {
        // The watchdog thread may be reading this set by now, so the change needs the lock; the
        // insert above came before the thread existed.
        std::lock_guard lk(p.mu);
        p.loading.clear();
    }
    for (int i = 0; i < 200 && p.shown_copy().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A thread left over from the test before has warned already and stays quiet, so one line is
    // expected here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[bekçi] main webview 3 turdur yanıt vermiyor (180 sn) — kullanıcı uyarıldı\n");
    EXPECT_EQ(p.shown_copy().size(), 1u);
    auto events = p.take_events();
    ASSERT_GE(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e, (FakePlatform::Event{"main", "app:ping", nullptr}));
}

}  // namespace
}  // namespace varnela
