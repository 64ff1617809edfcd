// The real dispatch driven through the headless harness, as other modules' tests drive it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/invoke_client.h"

namespace {

using nlohmann::json;
using varnela::testing::InvokeClient;

TEST(Harness, UnknownNamesRejectWithTheName) {
    InvokeClient c;
    for (std::string name : {"no_such_command", "Idle_ms", "idle_ms ", "MSGDB_GAPS", ""}) {
        auto r = c.call(name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.err, "Command " + name + " not found");
    }
    EXPECT_EQ(c.close(), 0);
}

TEST(Harness, ArgumentRejections) {
    InvokeClient c;
    EXPECT_EQ(c.call("msgdb_gaps").err,
              "invalid args `convId` for command `msgdb_gaps`: command msgdb_gaps missing required "
              "key convId");
    EXPECT_EQ(c.call("msgdb_latest_page", json::parse(R"({"convId":"c1","limit":1.5})")).err,
              "invalid args `limit` for command `msgdb_latest_page`: invalid type: floating point "
              "`1.5`, expected i64");
    EXPECT_EQ(c.call("msgdb_latest_page", json::parse(R"({"convId":"c1","limit":9223372036854775808})")).err,
              "invalid args `limit` for command `msgdb_latest_page`: invalid value: integer "
              "`9223372036854775808`, expected i64");

    auto decided = c.call("screen_capture_decision", {{"decision", 2}});
    EXPECT_TRUE(decided.ok);
    EXPECT_TRUE(decided.value.is_null());
    auto fraction = c.call("screen_capture_decision", json::parse(R"({"decision":2.5})"));
    EXPECT_FALSE(fraction.ok);
    EXPECT_EQ(fraction.err,
              "invalid args `decision` for command `screen_capture_decision`: invalid type: "
              "floating point `2.5`, expected i64");

    auto locked = c.call("os_lock_state");
    EXPECT_TRUE(locked.ok);
    EXPECT_EQ(locked.value, json(false));
    EXPECT_EQ(c.close(), 0);
}

TEST(Harness, RawPayloads) {
    InvokeClient c;
    // A command without JSON arguments ignores the payload.
    auto idle = c.call_raw("idle_ms", std::string("\0\1\2", 3), {{"x", "y"}});
    EXPECT_EQ(idle.err.find("bytes payload"), std::string::npos) << idle.err;
    EXPECT_EQ(c.call_raw("msgdb_gaps", "abc", {}).err,
              "invalid args `convId` for command `msgdb_gaps`: command msgdb_gaps expected a value "
              "for key convId but the IPC call used a bytes payload");

    // Raw-body commands read their parameters from the headers, by any letter case; the header
    // is looked at before the payload kind, and a DEL byte makes a value unusable.
    EXPECT_EQ(c.call("media_cache_put").err, "fileId header yok");
    auto put = c.call_raw("media_cache_put", "abc", {{"FILEID", "f1"}});
    EXPECT_TRUE(put.ok && put.value.is_null()) << put.err;
    EXPECT_EQ(c.call("media_cache_get", {{"fileId", "f1"}}).bytes, "abc");
    EXPECT_EQ(c.call_raw("upload_to_url", "x", {{"X-Up-Id", "u\x7f"}}).err, "x-up-id header yok");
    EXPECT_EQ(c.close(), 0);
}

TEST(Harness, EndOfInputWaitsForRunningTasks) {
    InvokeClient c;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(c.send("request_media_access", {{"target", "camera"}}));
    ids.push_back(c.send("request_media_access", {{"target", nullptr}}));
    EXPECT_EQ(c.close(), 0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto r = c.wait(ids[i], 0);
        if (i + 1 < ids.size()) {
            EXPECT_TRUE(r.ok && r.value.is_boolean()) << r.err;
        } else {
            EXPECT_EQ(r.err,
                      "invalid args `target` for command `request_media_access`: invalid type: "
                      "null, expected a string");
        }
    }
}

TEST(Harness, QuitAppAnswersNullAndExitsZero) {
    InvokeClient c;
    auto r = c.call("quit_app");
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.value.is_null());
    // The harness has gone; later calls are not answered.
    EXPECT_FALSE(c.call("os_lock_state", json::object(), 2000).ok);
    EXPECT_EQ(c.close(), 0);
}

TEST(Harness, RawAnswersAndARestartOnTheSameHome) {
    std::string home;
    {
        auto first = std::make_unique<InvokeClient>();
        home = first->home();
        // No window exists here, so no file was dropped and none may be read for upload.
        std::ofstream(home + "/upload.bin", std::ios::binary) << std::string("\0\xff\n", 3);
        EXPECT_EQ(first->call("read_file_for_upload", {{"path", home + "/upload.bin"}}).err,
                  "bu dosya pencereye bırakılmadı");
        ASSERT_TRUE(first->call_raw("media_cache_put", std::string("\0\xff\n", 3), {{"fileId", "f1"}}).ok);
        auto file = first->call("media_cache_get", {{"fileId", "f1"}});
        EXPECT_TRUE(file.ok && file.raw) << file.err;
        EXPECT_EQ(file.bytes, std::string("\0\xff\n", 3));
        ASSERT_TRUE(first->call("settings_set", {{"value", "{\"a\":1}"}}).ok);
        EXPECT_EQ(first->close(), 0);

        // The second harness keeps the fresh home alive after the first client is gone.
        InvokeClient second(home);
        first.reset();
        auto settings = second.call("settings_get");
        EXPECT_TRUE(settings.ok) << settings.err;
        EXPECT_EQ(settings.value, "{\"a\":1}");
        EXPECT_EQ(settings.text, "\"{\\\"a\\\":1}\"");
    }
    EXPECT_FALSE(std::filesystem::exists(home));
}

// Secret commands sent back to back, without waiting for the first answer, take effect in the
// order they were sent: a delete sent after a write leaves nothing, and of two writes of one key
// (large ones, so that they would overlap if they ran side by side) the later one stays. Both
// answers are successes either way.
TEST(Harness, SecretCommandsTakeEffectInTheOrderSent) {
    // No session bus: entries are plain files, so a value that is neither shows as such.
    InvokeClient c("", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    const std::string first_large(256 << 10, 'a'), second_large(256 << 10, 'b');
    auto set = [](const std::string& value) { return json{{"key", "session"}, {"value", value}}; };
    struct Case {
        const char* name;
        std::string first_cmd;
        json first;
        std::string second_cmd;
        json second;
        json stays;
    };
    const std::vector<Case> cases = {
        {"set then delete", "secret_set", set("tok-1"), "secret_delete", {{"key", "session"}}, nullptr},
        {"set then set", "secret_set", set("tok-1"), "secret_set", set("tok-2"), "tok-2"},
        {"two large sets", "secret_set", set(first_large), "secret_set", set(second_large), second_large},
    };
    auto shown = [](const json& v) {
        return v.is_string() ? std::to_string(v.get_ref<const std::string&>().size()) + " bytes" : v.dump();
    };
    for (const Case& k : cases) {
        int wrong = 0;
        std::string first_wrong;
        for (int round = 0; round < 100; ++round) {
            auto first = c.send(k.first_cmd, k.first);
            auto second = c.send(k.second_cmd, k.second);
            std::string errors;
            for (auto id : {first, second})
                if (auto r = c.wait(id); !r.ok) errors += " " + r.err;
            auto got = c.call("secret_get", {{"key", "session"}});
            if (errors.empty() && got.ok && got.value == k.stays) continue;
            if (wrong++ == 0)
                first_wrong = "round " + std::to_string(round) + ":" + errors + " read " + shown(got.value) + got.err;
        }
        EXPECT_EQ(wrong, 0) << k.name << ", first at " << first_wrong;
    }
    EXPECT_EQ(c.close(), 0);
}

// The settings file's reads and writes run off the delivering thread, in the order they were
// sent: a read sent right behind two writes, without waiting for them, sees the second.
TEST(Harness, SettingsTakeEffectInTheOrderSent) {
    InvokeClient c;
    int wrong = 0;
    std::string first_wrong;
    for (int round = 0; round < 100; ++round) {
        const std::string first = R"({"round":)" + std::to_string(round) + "}";
        const std::string second = R"({"round":)" + std::to_string(round) + R"(,"pad":")" +
                                   std::string(static_cast<std::size_t>(round) << 10, 'p') + R"("})";
        auto a = c.send("settings_set", {{"value", first}});
        auto b = c.send("settings_set", {{"value", second}});
        auto read = c.send("settings_get");
        auto got = c.wait(read);
        const bool set_ok = c.wait(a).ok && c.wait(b).ok;
        if (set_ok && got.ok && got.value == second) continue;
        if (wrong++ == 0) first_wrong = "round " + std::to_string(round) + ": read " + got.value.dump(-1).substr(0, 40);
    }
    EXPECT_EQ(wrong, 0) << "first at " << first_wrong;
    EXPECT_EQ(c.close(), 0);
}

// The harness run on the lines of a file to its end: the answer lines, and its wait status.
std::vector<json> run_harness_on(const std::string& input, int& status) {
    std::vector<json> lines;
    FILE* p = ::popen((std::string(VARNELA_INVOKE_PATH) + " < " + input).c_str(), "r");
    if (!p) return lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) lines.push_back(json::parse(buf));
    status = ::pclose(p);
    return lines;
}

TEST(Harness, MalformedLinesAreAnsweredAndSkipped) {
    const std::string input = testing::TempDir() + "harness_input.txt";
    std::ofstream(input) << "not json\n"
                            "[1]\n"
                            "{\"cmd\":\"os_lock_state\"}\n"
                            "{\"id\":1}\n"
                            "{\"id\":2,\"cmd\":\"msgdb_gaps\",\"raw\":\"!!\"}\n"
                            "\n"
                            "{\"id\":3,\"cmd\":\"screen_share_ready\"}\n"
                            "{\"id\":4,\"cmd\":\"screen_share_ready\"}";  // no final newline
    int status = 0;
    const std::vector<json> lines = run_harness_on(input, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(lines.size(), 7u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(lines[i]["id"].is_null()) << lines[i];
        EXPECT_TRUE(lines[i]["err"].is_string()) << lines[i];
    }
    EXPECT_EQ(lines[3]["id"], 1);
    EXPECT_TRUE(lines[3]["err"].is_string());
    EXPECT_EQ(lines[4]["id"], 2);
    EXPECT_TRUE(lines[4]["err"].is_string());
    EXPECT_EQ(lines[5], json::parse(R"({"id":3,"ok":false})"));
    EXPECT_EQ(lines[6], json::parse(R"({"id":4,"ok":false})"));
}

TEST(Harness, DeepNestingIsRefusedAndTheHarnessLivesOn) {
    const std::string input = testing::TempDir() + "harness_deep.txt";
    {
        std::ofstream in(input);
        in << R"({"id":1,"cmd":"msgdb_gaps","args":{"a":)" << std::string(100000, '[') << std::string(100000, ']')
           << "}}\n";
        in << R"({"id":2,"cmd":"screen_share_ready"})"
           << "\n";
    }
    int status = 0;
    const std::vector<json> lines = run_harness_on(input, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["err"], "JSON nested deeper than 512 levels");
    EXPECT_EQ(lines[1], json::parse(R"({"id":2,"ok":false})"));
}

}  // namespace
