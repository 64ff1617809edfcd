// The notification client against a notification server of the test's own, on a session bus of
// the test's own: a server that does not answer holds one pending call until the time-out, never
// the notification thread.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/notifications.h"

namespace varnela::shell {
namespace {

// The stand-in desktop's control command: its answer, parsed.
nlohmann::json ctl(const char* command, std::vector<std::string> args = {}) {
    std::vector<const char*> argv = {VARNELA_FAKE_DESKTOP_BUS, "ctl", command};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                      nullptr, nullptr, nullptr))
        return nullptr;
    auto j = nlohmann::json::parse(out ? out : "", nullptr, false);
    g_free(out);
    return j;
}

// Waits until what the stand-in's notes report satisfies `ok`.
bool notes_show(const std::function<bool(const nlohmann::json&)>& ok) {
    for (int i = 0; i < 200; ++i) {
        auto notes = ctl("notes");
        if (notes.is_object() && ok(notes)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class Notifications : public ::testing::Test {
protected:
    // A session bus of the suite's own with the stand-in notification server on it, whose
    // Notify calls wait until released.
    static void SetUpTestSuite() {
        GError* err = nullptr;
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        gint out = -1;
        // Not reaped by GLib: its reaping forks a go-between whose pid is the one returned, and
        // that pid, free again at once, may be a thread of this very process by the time it is
        // signalled.
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, &daemon,
                                      nullptr, &out, nullptr, &err)) {
            skip = err ? err->message : "unknown";
            g_clear_error(&err);
            return;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", read_line(out).c_str(), 1);
        const char* serve[] = {VARNELA_FAKE_DESKTOP_BUS, "serve", "--hold-notes", nullptr};
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(serve), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                      nullptr, &server, nullptr, &out, nullptr, &err)) {
            skip = err ? err->message : "unknown";
            g_clear_error(&err);
            return;
        }
        read_line(out);  // "ready" once it owns its names
        init_notifications(
            App{}, "Varnela", [](std::function<void()> fn) { fn(); }, std::chrono::milliseconds(500));
    }
    static void TearDownTestSuite() {
        // The session bus connection ends the process when its bus goes away, as a session's
        // end would; here the suite is ending anyway.
        std::signal(SIGTERM, SIG_IGN);
        for (GPid pid : {server, daemon}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    void SetUp() override {
        if (!skip.empty()) GTEST_SKIP() << "no session bus: " << skip;
    }
    static std::string read_line(gint fd) {
        GIOChannel* channel = g_io_channel_unix_new(fd);
        gchar* line = nullptr;
        g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
        g_io_channel_unref(channel);
        std::string text = line ? g_strstrip(line) : "";
        g_free(line);
        return text;
    }

    static inline GPid daemon = 0, server = 0;
    static inline std::string skip;
};

// While the server sits on a toast, the notification thread goes on: a close and a second toast
// reach the server before the first toast's answer, and each toast fails at the time-out.
TEST_F(Notifications, AServerThatDoesNotAnswerHoldsOnlyTheCall) {
    std::promise<Result<std::uint32_t>> first, second;
    show_notification(Notification{"t", "b", false, 0, true, "Aç"},
                      [&](Result<std::uint32_t> r) { first.set_value(std::move(r)); });
    ASSERT_TRUE(notes_show([](const nlohmann::json& j) { return j["held"] == 1; }));
    close_notification(41);
    show_notification(Notification{"t2", "b", false, 0, false, {}},
                      [&](Result<std::uint32_t> r) { second.set_value(std::move(r)); });
    EXPECT_TRUE(notes_show([](const nlohmann::json& j) {
        return j["held"] == 2 && j["notes"].dump().find(R"({"closed":41})") != std::string::npos;
    })) << "the close and the second toast waited behind the first toast";
    auto a = first.get_future(), b = second.get_future();
    ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    Result<std::uint32_t> r = a.get();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Timeout"), std::string::npos) << r.error();
    EXPECT_FALSE(b.get().ok());

    // A server that answers gives its id.
    ctl("release-notes");
    EXPECT_TRUE(show_notification(Notification{"t3", "b", true, 0, false, {}}).ok());
}

// The note the stand-in recorded with this summary (null until there is one).
nlohmann::json note_titled(const std::string& summary) {
    nlohmann::json found;
    notes_show([&](const nlohmann::json& j) {
        for (const auto& n : j["notes"])
            if (n.value("summary", "") == summary) found = n;
        return !found.is_null();
    });
    return found;
}

// Every toast names the application's icon; its category and urgency reach the server, and a
// ringing call's toast is critical and never times out, so a server's default time-out cannot
// close it while the call rings.
TEST_F(Notifications, AToastCarriesTheIconCategoryAndUrgency) {
    ctl("release-notes");
    set_notification_icon("file:///opt/varnela/varnela.png");
    using U = Notification::Urgency;
    struct Case {
        const char* title;
        const char* category;
        U urgency;
        bool persistent;
        const char* urgency_hint;
        int timeout;
    } cases[] = {
        {"mesaj", "im.received", U::Normal, false, "0x01", -1},
        {"arama", "call.incoming", U::Critical, true, "0x02", 0},
    };
    for (const auto& c : cases) {
        Notification n{c.title, "b", false, 0, true, "Aç"};
        n.category = c.category;
        n.urgency = c.urgency;
        n.persistent = c.persistent;
        ASSERT_TRUE(show_notification(n).ok()) << c.title;
        auto note = note_titled(c.title);
        ASSERT_TRUE(note.is_object()) << c.title << ": " << ctl("notes").dump();
        EXPECT_EQ(note["icon"], "file:///opt/varnela/varnela.png") << c.title;
        EXPECT_EQ(note["hints"].value("category", ""), std::string("'") + c.category + "'") << c.title;
        EXPECT_EQ(note["hints"].value("urgency", ""), c.urgency_hint) << c.title;
        EXPECT_EQ(note["timeout"], c.timeout) << c.title;
    }
}

// A page's own notification: its click reaches the page's handler, not the toast record, and
// its closing by the server tells the page once; a click after that reaches nobody.
TEST_F(Notifications, APageNotificationAnswersToItsPage) {
    ctl("release-notes");
    std::promise<void> clicked_once, closed_once;
    int clicks = 0, closings = 0;
    auto shown = std::make_shared<std::promise<Result<std::uint32_t>>>();
    show_page_notification(
        Notification{"sayfa", "gövde", true, 0, true, "Aç"},
        [&] {
            if (++clicks == 1) clicked_once.set_value();
        },
        [&] {
            if (++closings == 1) closed_once.set_value();
        },
        [shown](Result<std::uint32_t> r) { shown->set_value(std::move(r)); });
    auto id = shown->get_future().get();
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(note_titled("sayfa")["actions"], (nlohmann::json{"default", "Aç"}));

    ctl("invoke", {std::to_string(*id), "default"});
    ASSERT_EQ(clicked_once.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ctl("expire", {std::to_string(*id)});
    ASSERT_EQ(closed_once.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ctl("invoke", {std::to_string(*id), "default"});
    // A toast shown after it has been through the thread: the late click came before it.
    ASSERT_TRUE(show_notification(Notification{"sonra", "b", true, 0, false, {}}).ok());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(closings, 1);
}

}  // namespace
}  // namespace varnela::shell
