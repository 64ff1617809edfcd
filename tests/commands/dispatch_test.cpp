// dispatch_command in-process, with a platform that records what the bodies ask of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "commands/dispatch.h"
#include "commands/states.h"
#include "desktop/desktop.h"

namespace {

using nlohmann::json;
using varnela::Bytes;
using varnela::Invocation;
using varnela::Reply;

class FakePlatform final : public varnela::Platform {
public:
    void emit(const std::string& event, const json& payload) override {
        std::lock_guard lk(mu);
        events.emplace_back(event, payload);
    }
    void request_exit(int code) override {
        std::lock_guard lk(mu);
        exits.push_back(code);
    }
    // A notification server that does not answer until released, then refuses.
    varnela::Result<std::uint32_t> show_notification(const varnela::Notification&) override {
        std::unique_lock lk(mu);
        released.wait(lk, [&] { return !hold_notes; });
        return varnela::fail("released");
    }
    void show_notification_async(const varnela::Notification&,
                                 std::function<void(varnela::Result<std::uint32_t>)> done) override {
        std::unique_lock lk(mu);
        if (hold_notes) return held.push_back(std::move(done));
        lk.unlock();
        done(varnela::fail("released"));
    }
    void release_notes() {
        std::vector<std::function<void(varnela::Result<std::uint32_t>)>> answers;
        {
            std::lock_guard lk(mu);
            hold_notes = false;
            released.notify_all();
            answers = std::move(held);
        }
        for (auto& answer : answers) answer(varnela::fail("released"));
    }
    std::mutex mu;
    std::condition_variable released;
    bool hold_notes = true;
    std::vector<std::function<void(varnela::Result<std::uint32_t>)>> held;
    std::vector<std::pair<std::string, json>> events;
    std::vector<int> exits;
};

struct Answer {
    bool taken = false;     // what dispatch_command returned
    bool answered = false;  // whether the responder was called (within the wait)
    Reply reply;
    std::thread::id thread;  // where the answer came from
    json value() const { return json::parse(reply.text); }
};

class Dispatch : public ::testing::Test {
protected:
    // Dispatches and waits up to `wait_ms` for the answer.
    Answer call(const std::string& name, std::variant<json, Bytes> payload = json::object(),
                std::vector<std::pair<std::string, std::string>> headers = {}, int wait_ms = 5000) {
        auto [inv, future] = invocation(name, std::move(payload), std::move(headers));
        Answer a;
        a.taken = varnela::dispatch_command(std::move(inv));
        if (future.wait_for(std::chrono::milliseconds(wait_ms)) != std::future_status::ready) return a;
        try {
            std::tie(a.reply, a.thread) = future.get();
            a.answered = true;
        } catch (const std::future_error&) {
            // The invocation was dropped: its responder went away without an answer.
        }
        return a;
    }

    using Answered = std::pair<Reply, std::thread::id>;
    std::pair<Invocation, std::future<Answered>> invocation(
        const std::string& name, std::variant<json, Bytes> payload,
        std::vector<std::pair<std::string, std::string>> headers = {}, std::stop_token page_gone = {}) {
        auto promise = std::make_shared<std::promise<Answered>>();
        Invocation inv;
        inv.name = name;
        inv.payload = std::move(payload);
        inv.headers.items = std::move(headers);
        inv.app = app;
        inv.window_label = "main";
        inv.responder = std::make_shared<varnela::Responder>(
            [promise](Reply r) {
                promise->set_value({std::move(r), std::this_thread::get_id()});
            },
            nullptr, std::move(page_gone));
        return {std::move(inv), promise->get_future()};
    }

    static std::string rejection(const Answer& a) { return a.reply.kind == Reply::Kind::Error ? a.reply.text : ""; }

    varnela::ManagedStates states;
    FakePlatform platform;
    varnela::Runtime runtime;
    varnela::App app = varnela::make_app(states, platform, runtime);
};

const char* const kNames[] = {
    "idle_ms",
    "quit_app",
    "main_pong",
    "update_tray",
    "request_attention",
    "webview_reload",
    "os_lock_state",
    "screen_share_ready",
    "autostart_path_stable",
    "media_authorization_status",
    "request_media_access",
    "open_privacy_settings",
    "screen_share_setup",
    "screen_feature_dump",
    "screen_capture_decision",
    "secret_get",
    "secret_set",
    "secret_delete",
    "settings_get",
    "settings_set",
    "notif_show",
    "notif_remove",
    "notif_active",
    "notif_earlier",
    "reveal_in_folder",
    "save_to_downloads",
    "read_file_for_upload",
    "api_fetch",
    "api_fetch_cancel",
    "host_pin_login_target",
    "host_pin_session_set",
    "host_pin_clear",
    "download_to_file",
    "download_cancel",
    "upload_to_url",
    "upload_cancel",
    "media_cache_get",
    "media_cache_put",
    "media_cache_wipe",
    "media_cache_stats",
    "media_cache_ensure_owner",
    "media_stream_register",
    "media_stream_stats",
    "msgdb_open",
    "msgdb_wipe",
    "msgdb_stats",
    "msgdb_upsert",
    "msgdb_range",
    "msgdb_latest_page",
    "msgdb_get_by_id",
    "msgdb_gaps",
    "msgdb_conv_stats",
    "msgdb_set_backfill_done",
    "msgdb_purge_conv",
    "msgdb_search",
    "voice_to_m4a",
    "voice_cancel",
};

TEST(SelectCommand, ExactlyTheFiftySevenNames) {
    static_assert(std::size(kNames) == 57);
    std::vector<void (*)(Invocation&)> seen;
    std::map<varnela::Where, int> where;
    for (std::string name : kNames) {
        auto c = varnela::select_command(name);
        ASSERT_TRUE(c) << name;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), c->run), 0) << name << " shares a function";
        seen.push_back(c->run);
        ++where[c->where];
        // Any other case, a blank before or after, or a byte missing matches nothing.
        std::string upper = name;
        upper[0] = static_cast<char>(upper[0] - 32);
        for (const std::string& other : {upper, name + " ", " " + name, name.substr(0, name.size() - 1), name + '\0'})
            EXPECT_FALSE(varnela::select_command(other)) << '"' << other << '"';
    }
    EXPECT_EQ(where[varnela::Where::Task], 13);
    EXPECT_EQ(where[varnela::Where::SecretLane], 3);
    EXPECT_EQ(where[varnela::Where::MediaLane], 5);
    EXPECT_EQ(where[varnela::Where::CacheLane], 12);
    EXPECT_EQ(where[varnela::Where::SettingsLane], 2);
    // The privacy settings' page is a program the desktop starts: it waits its turn with the
    // links and files handed to the desktop.
    EXPECT_EQ(where[varnela::Where::DesktopLane], 1);
    EXPECT_EQ(varnela::select_command("open_privacy_settings")->where, varnela::Where::DesktopLane);
    // The secret commands may wait on the keyring's prompt, and a toast or a folder shown on the
    // desktop's notification server or file manager, so they run off the main thread too; so
    // do a file read for upload, a file saved to Downloads, the toast record's reads and writes and
    // the camera and microphone consent read from the desktop's settings.
    for (const char* name :
         {"api_fetch", "download_to_file", "upload_to_url", "request_media_access", "media_authorization_status",
          "voice_to_m4a", "notif_show", "reveal_in_folder", "read_file_for_upload", "save_to_downloads", "notif_active",
          "notif_earlier", "notif_remove"})
        EXPECT_EQ(varnela::select_command(name)->where, varnela::Where::Task) << name;
    // The caches' commands keep their order, each cache on its own thread, and so do the secret
    // commands on the store's.
    for (std::string name : kNames) {
        if (name.rfind("msgdb_", 0) == 0) {
            EXPECT_EQ(varnela::select_command(name)->where, varnela::Where::CacheLane) << name;
        }
        if (name.rfind("media_cache_", 0) == 0) {
            EXPECT_EQ(varnela::select_command(name)->where, varnela::Where::MediaLane) << name;
        }
        EXPECT_EQ(varnela::select_command(name)->where == varnela::Where::SecretLane, name.starts_with("secret_"))
            << name;
        EXPECT_EQ(varnela::select_command(name)->where == varnela::Where::SettingsLane, name.starts_with("settings_"))
            << name;
        EXPECT_EQ(varnela::select_command(name)->where == varnela::Where::PinLane, name.starts_with("host_pin_"))
            << name;
    }
    // os_lock_state and screen_share_ready answer alike but are two commands.
    for (const char* other : {"", "plugin:event|listen", "msgdb", "IDLE_MS", "msgdb_search_"})
        EXPECT_FALSE(varnela::select_command(other)) << other;
}

TEST_F(Dispatch, UnknownNameIsLeftUnanswered) {
    Answer a = call("Msgdb_gaps", json::object(), {}, 50);
    EXPECT_FALSE(a.taken);
    EXPECT_FALSE(a.answered);
}

TEST_F(Dispatch, AnswersOfTheDispatchItself) {
    for (const char* name : {"os_lock_state", "screen_share_ready"}) {
        Answer a = call(name, Bytes{9});  // takes no argument, so the payload does not matter
        ASSERT_TRUE(a.answered);
        EXPECT_EQ(a.reply.kind, Reply::Kind::Json);
        EXPECT_EQ(a.reply.text, "false");
    }
    EXPECT_EQ(call("screen_capture_decision", json{{"decision", 2}, {"extra", "x"}}).reply.text, "null");
    EXPECT_EQ(call("screen_capture_decision", json{{"decision", -9}}).reply.text, "null");
    EXPECT_EQ(rejection(call("screen_capture_decision", json::parse(R"({"decision":2.5})"))),
              "invalid args `decision` for command `screen_capture_decision`: invalid type: "
              "floating point `2.5`, expected i64");
}

TEST_F(Dispatch, FirstBadArgumentInDeclarationOrderIsReported) {
    struct Case {
        const char* name;
        const char* args;
        const char* key;  // the key the rejection names
    } cases[] = {
        {"msgdb_search", R"({"matchQ":1,"limit":"x"})", "matchQ"},
        {"msgdb_search", R"({"matchQ":"a","limit":1})", "offset"},
        {"msgdb_search", R"({"matchQ":"a","convId":2,"limit":1,"offset":0})", "convId"},
        {"msgdb_range", R"({"convId":"c","fromSeq":1,"toSeq":1.5})", "toSeq"},
        {"msgdb_set_backfill_done", R"({"convId":"c","done":1})", "done"},
        {"msgdb_set_backfill_done", R"({"convId":"c","done":"true"})", "done"},
        {"notif_show", R"({"id":"varnela:msg:1","title":null,"body":"b"})", "title"},
        {"notif_show", R"({"id":"varnela:msg:1","title":"t","body":"b","sound":7})", "sound"},
        {"save_to_downloads", R"({"data":[1,2]})", "name"},
        {"api_fetch", R"({"method":"GET","url":"u","headers":{},"followRedirects":1})", "followRedirects"},
        {"download_to_file", R"({"id":"d","url":"u","name":"n","headers":[]})", "headers"},
        {"update_tray", R"({"state":{"call_label":"x"}})", "state"},
        {"media_stream_register", R"({"fileId":"f","url":"u","auth":"a"})", "mime"},
    };
    for (const Case& c : cases) {
        Answer a = call(c.name, json::parse(c.args));
        ASSERT_TRUE(a.taken && a.answered) << c.name;
        std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.name + "`: ";
        EXPECT_EQ(rejection(a).substr(0, prefix.size()), prefix) << c.name << " " << c.args;
    }
}

TEST_F(Dispatch, ArgumentsThatAreReadReachTheBody) {
    // Whatever the body then answers, it is not an argument rejection.
    struct Case {
        const char* name;
        const char* args;
    } cases[] = {
        {"msgdb_latest_page", R"({"convId":"c","limit":-1,"unused":true})"},
        {"msgdb_search", R"({"matchQ":"a","convId":null,"limit":1,"offset":0})"},
        {"main_pong", R"({})"},
        {"main_pong", R"({"watchdogTitle":null,"watchdogBody":"b"})"},
        {"update_tray", R"({"state":{"unread":3,"snooze_label":null}})"},
        {"media_authorization_status", R"({"target":"camera"})"},
        // An id without a known prefix shows nothing, whatever the desktop offers.
        {"notif_show", R"({"id":"other:1","title":"t","body":"b","sound":null})"},
        {"notif_show", R"({"id":"other:1","title":"t","body":"b"})"},
    };
    for (const Case& c : cases) {
        Answer a = call(c.name, json::parse(c.args));
        ASSERT_TRUE(a.answered) << c.name;
        EXPECT_EQ(rejection(a).rfind("invalid args", 0), std::string::npos) << c.name << ": " << rejection(a);
    }
}

TEST_F(Dispatch, BytesPayloadRejectsTheFirstJsonArgumentOnly) {
    EXPECT_EQ(rejection(call("msgdb_gaps", Bytes{1})),
              "invalid args `convId` for command `msgdb_gaps`: command msgdb_gaps expected a value "
              "for key convId but the IPC call used a bytes payload");
    EXPECT_EQ(rejection(call("main_pong", Bytes{1})),
              "invalid args `watchdogTitle` for command `main_pong`: command main_pong expected a "
              "value for key watchdogTitle but the IPC call used a bytes payload");
    Answer idle = call("idle_ms", Bytes{1, 2});
    ASSERT_TRUE(idle.answered);
    EXPECT_EQ(rejection(idle).find("bytes payload"), std::string::npos);
}

TEST_F(Dispatch, ReadsForUploadOnlyAFileDroppedOnTheCallingWindow) {
    auto dir = std::filesystem::temp_directory_path() / ("varnela-drop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string dropped = (dir / "dropped.txt").string(), other = (dir / "other.txt").string();
    std::ofstream(dropped) << "hi";
    std::ofstream(other) << "secret";
    const std::string refused = "bu dosya pencereye bırakılmadı";
    auto read = [&](const std::string& path) { return call("read_file_for_upload", json{{"path", path}}); };

    EXPECT_EQ(rejection(read(dropped)), refused);
    states.dropped.grant("login", {dropped});
    EXPECT_EQ(rejection(read(dropped)), refused) << "a drop on another window";
    states.dropped.grant("main", {dropped});
    EXPECT_EQ(rejection(read(other)), refused) << "a path next to a dropped one";
    EXPECT_EQ(rejection(read(dir.string() + "/./dropped.txt")), refused) << "another spelling of the path";
    Answer first = read(dropped);
    ASSERT_EQ(first.reply.kind, Reply::Kind::Raw) << first.reply.text;
    EXPECT_EQ(first.reply.raw, (Bytes{'h', 'i'}));
    EXPECT_EQ(rejection(read(dropped)), refused) << "a drop allows one read";

    // A replaced page loses the drops of the old one.
    states.dropped.grant("main", {other});
    states.dropped.forget("main");
    EXPECT_EQ(rejection(read(other)), refused);

    // Over the workspace's limit the file is refused from its size; within it, it is read.
    states.dropped.grant("main", {other});
    EXPECT_EQ(rejection(call("read_file_for_upload", json{{"path", other}, {"maxBytes", 5}})),
              "dosya çalışma alanının sınırını aşıyor");
    states.dropped.grant("main", {other});
    EXPECT_EQ(call("read_file_for_upload", json{{"path", other}, {"maxBytes", 6}}).reply.raw,
              (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
    std::filesystem::remove_all(dir);
}

TEST_F(Dispatch, AReadForUploadWhosePageHasGoneReadsNothing) {
    auto dir = std::filesystem::temp_directory_path() / ("varnela-gone-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "large.bin").string();
    std::ofstream(file) << std::string(1 << 20, 'x');
    states.dropped.grant("main", {file});
    std::stop_source gone;
    gone.request_stop();
    auto [inv, future] = invocation("read_file_for_upload", json{{"path", file}}, {}, gone.get_token());
    ASSERT_TRUE(varnela::dispatch_command(std::move(inv)));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Reply reply = future.get().first;
    EXPECT_EQ(reply.kind, Reply::Kind::Error) << "read " << reply.raw.size() << " bytes for a page that has gone";
    EXPECT_EQ(reply.text, "dosya okuması iptal edildi");
    std::filesystem::remove_all(dir);
}

TEST_F(Dispatch, QuitAppAsksForExitZeroAndAnswersNull) {
    Answer a = call("quit_app");
    EXPECT_EQ(a.reply.text, "null");
    std::lock_guard lk(platform.mu);
    EXPECT_EQ(platform.exits, std::vector<int>{0});
}

TEST_F(Dispatch, TaskCommandsAnswerFromTheirOwnTasks) {
    // Two identical calls are answered separately, off the dispatching thread; a bad argument
    // of a task command is also found there.
    auto [first, f1] = invocation("request_media_access", json{{"target", "camera"}});
    auto [second, f2] = invocation("request_media_access", json{{"target", "camera"}});
    auto [bad, f3] = invocation("request_media_access", json{{"target", 1}});
    auto [raw, f4] = invocation("upload_to_url", json::object());
    for (Invocation* inv : {&first, &second, &bad, &raw}) EXPECT_TRUE(varnela::dispatch_command(std::move(*inv)));
    for (auto* f : {&f1, &f2, &f3, &f4}) {
        ASSERT_EQ(f->wait_for(std::chrono::seconds(5)), std::future_status::ready);
        auto [reply, thread] = f->get();
        EXPECT_NE(thread, std::this_thread::get_id());
        if (f == &f3) {
            EXPECT_EQ(reply.text,
                      "invalid args `target` for command `request_media_access`: "
                      "invalid type: integer `1`, expected a string");
        } else if (f != &f4) {
            EXPECT_EQ(reply.kind, Reply::Kind::Json);
            EXPECT_TRUE(reply.text == "true" || reply.text == "false") << reply.text;
        }
    }
}

// A notification server that never answers holds the toasts, not the workers: with more toasts
// asked for than there are workers, a task command still answers while toasts still wait; the
// toasts beyond what may wait are refused at once, so their callers fall back.
TEST_F(Dispatch, ToastsWaitingOnTheServerHoldNoWorker) {
    std::vector<std::future<Answered>> toasts;
    for (std::size_t i = 0; i < varnela::Runtime::kMaxWorkers + 8; ++i) {
        auto [inv, answer] = invocation(
            "notif_show",
            json{
                {"id", "varnela:msg:c" + std::to_string(i) + ":1"}, {"title", "t"}, {"body", "b"}, {"sound", nullptr}});
        ASSERT_TRUE(varnela::dispatch_command(std::move(inv)));
        toasts.push_back(std::move(answer));
    }
    Answer task = call("request_media_access", json{{"target", "camera"}}, {}, 20000);
    EXPECT_TRUE(task.answered) << "a task command waited behind the toasts";
    // One toast with the server and the most that may wait behind it stay unanswered; each of
    // the others is refused as the oldest waiting when a newer one comes.
    const std::size_t waiting = 1 + varnela::kMaxWaitingToasts;
    auto ready = [](std::future<Answered>& t) {
        return t.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (static_cast<std::size_t>(std::count_if(toasts.begin(), toasts.end(), ready)) < toasts.size() - waiting &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> refusals;
    for (auto& t : toasts)
        if (ready(t)) refusals.push_back(t.get().first.text);
    EXPECT_EQ(refusals,
              std::vector<std::string>(toasts.size() - waiting, "Show: the notification server is not answering"));
    platform.release_notes();
    for (auto& t : toasts) {
        if (t.valid()) {
            EXPECT_EQ(t.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        }
    }
}

// The commands that read or write files and query the caches run off the dispatching thread:
// while a file read, a file save, the toast record's reads and writes, the settings file's,
// a media cache read and message cache queries are still answering, a trivial command from
// another window answers first. The message cache's and the settings' calls answer in the
// order they came.
TEST_F(Dispatch, DiskCommandsLeaveTheDispatchingThreadFree) {
    auto dir = std::filesystem::temp_directory_path() / ("varnela-disk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "big.bin").string();
    std::ofstream(file) << std::string(1 << 20, 'x');
    states.dropped.grant("main", {file});

    // Each slow answer waits until the test has dispatched everything: an answer that comes on
    // the dispatching thread, inside dispatch_command, finds the gate shut and waits it out.
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::string> order;
    auto slow = [&](std::string name, json args) {
        Invocation inv;
        inv.name = name;
        inv.payload = std::move(args);
        inv.app = app;
        inv.window_label = "main";
        inv.responder = std::make_shared<varnela::Responder>([&, name](Reply) {
            std::unique_lock lk(mu);
            cv.wait_for(lk, std::chrono::seconds(2), [&] { return open; });
            order.push_back(name);
            cv.notify_all();
        });
        EXPECT_TRUE(varnela::dispatch_command(std::move(inv)));
    };
    slow("read_file_for_upload", json{{"path", file}});
    slow("notif_active", json::object());
    slow("notif_remove", json{{"ids", {"varnela:msg:c1:1"}}});
    slow("save_to_downloads", json{{"name", "copy.bin"}, {"data", std::vector<int>(1 << 16, 7)}});
    slow("media_cache_get", json{{"fileId", "f1"}});
    slow("msgdb_stats", json::object());
    slow("msgdb_search", json{{"matchQ", "a"}, {"limit", 1}, {"offset", 0}});
    slow("msgdb_gaps", json{{"convId", "c"}});
    slow("settings_set", json{{"value", "{\"theme\":\"dark\"}"}});
    slow("settings_get", json::object());

    auto [trivial, answered] = invocation("media_stream_stats", json::object());
    trivial.window_label = "settings";
    varnela::dispatch_command(std::move(trivial));
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    {
        std::unique_lock lk(mu);
        order.push_back("media_stream_stats");
        open = true;
        cv.notify_all();
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return order.size() == 11; }));
    }
    EXPECT_EQ(order.front(), "media_stream_stats") << "the trivial command waited behind the disk";
    std::vector<std::string> cache;
    std::copy_if(order.begin(), order.end(), std::back_inserter(cache),
                 [](const std::string& n) { return n.rfind("msgdb_", 0) == 0; });
    EXPECT_EQ(cache, (std::vector<std::string>{"msgdb_stats", "msgdb_search", "msgdb_gaps"}));
    std::vector<std::string> settings;
    std::copy_if(order.begin(), order.end(), std::back_inserter(settings),
                 [](const std::string& n) { return n.starts_with("settings_"); });
    EXPECT_EQ(settings, (std::vector<std::string>{"settings_set", "settings_get"}));
    std::filesystem::remove_all(dir);
}

// A recording as the web engine makes it: Opus in WebM, a tone of the given length; none
// without ffmpeg and its Opus encoder.
Bytes voice_recording(int seconds) {
    const auto path = std::filesystem::temp_directory_path() / ("varnela-note-" + std::to_string(::getpid()) + ".webm");
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds) +
        " -ac 1 -c:a libopus -b:a 32k " + path.string();
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(path);
    return bytes;
}

// A note's conversion belongs to the page that asked for it and to the session it was started
// in: when the page goes away, or the page cancels it by its id as the session ends, the
// conversion stops where it is, sends no more progress and answers with no note.
TEST_F(Dispatch, AVoiceConversionStopsWhenItsPageGoesOrItsSessionEnds) {
    const Bytes note = voice_recording(300);
    ASSERT_GT(note.size(), 1000u) << "ffmpeg with libopus is needed to make the recording";
    enum class End { PageGone, Cancelled };
    for (End end : {End::PageGone, End::Cancelled}) {
        const std::string id = end == End::PageGone ? "note-page" : "note-session";
        auto percents = [&] {
            std::vector<int> seen;
            std::lock_guard lk(platform.mu);
            for (const auto& [event, payload] : platform.events)
                if (event == "voice:progress" && payload["id"] == id) seen.push_back(payload["percent"]);
            return seen;
        };
        std::stop_source page;
        auto [inv, answer] = invocation("voice_to_m4a", note, {{"x-voice-id", id}}, page.get_token());
        ASSERT_TRUE(varnela::dispatch_command(std::move(inv)));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (percents().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(percents().empty()) << id << ": the conversion never started";

        if (end == End::PageGone)
            page.request_stop();
        else
            call("voice_cancel", json{{"id", id}});
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << id;
        const Reply reply = answer.get().first;
        EXPECT_EQ(reply.kind, Reply::Kind::Error) << id << ": a note of " << reply.raw.size() << " bytes came back";
        EXPECT_EQ(reply.text, "the conversion was cancelled") << id;
        const std::vector<int> seen = percents();
        EXPECT_LT(seen.back(), 100) << id << ": the conversion ran to its end";
    }
    // A cancel that comes after its conversion has ended, or names none, changes nothing.
    EXPECT_EQ(call("voice_cancel", json{{"id", "note-session"}}).reply.text, "null");
}

}  // namespace
