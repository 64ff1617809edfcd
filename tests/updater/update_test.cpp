// An update end to end: a stand-in program of version 1.5.0 in a temporary install folder
// checks a manifest on a local HTTPS server, downloads and verifies the 1.5.1 build, replaces
// itself and restarts; refused updates leave the install folder exactly as it was; the download
// streams to a file beside the program and never sits in memory; a start removes what an
// interrupted install left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <stop_token>
#include <thread>

#include "core/runtime.h"
#include "shellcore/updater_plugin.h"
#include "support.h"
#include "updater/updater.h"
#include "../net/support.h"  // the network tests' HTTPS server
#include "../support/sanitizers.h"

namespace fs = std::filesystem;
using namespace varnela::testing;

namespace {

struct Outcome {
    int code = -1;
    std::string out;
};

void close_on_exec_above_stdio() {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

Outcome run(const std::string& cmd) {
    // What the test runner and this test hold open stays out of the probes: a restarted one
    // reports only the descriptors that the program it replaced handed it.
    close_on_exec_above_stdio();
    Outcome r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Every file of the folder with its bytes and mode.
std::map<std::string, std::pair<std::string, unsigned>> snapshot(const fs::path& dir) {
    std::map<std::string, std::pair<std::string, unsigned>> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        out[e.path().filename().string()] = {slurp(e.path()), st.st_mode & 07777};
    }
    return out;
}

class Update : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        served = new fs::path(temp_folder("varnela-served"));
        ::setenv("VARNELA_TEST_STATIC_DIR", served->c_str(), 1);
        server = new TestServer();
    }
    static void TearDownTestSuite() {
        delete server;
        fs::remove_all(*served);
        delete served;
    }
    void SetUp() override {
        install = temp_folder("varnela-install");
        exe = install / "varnela";
        fs::copy_file(VARNELA_PROBE_OLD, exe);
        ::chmod(exe.c_str(), 0755);
        fs::copy_file(VARNELA_PROBE_NEW, *served / "varnela-1.5.1", fs::copy_options::overwrite_existing);
        fs::copy_file(VARNELA_PROBE_OLD, *served / "varnela-1.5.0", fs::copy_options::overwrite_existing);
    }
    void TearDown() override { fs::remove_all(install); }

    // Publishes a manifest `name` for the artifact file with the given signature text.
    std::string publish(const std::string& name, const std::string& version, const std::string& artifact,
                        const std::string& signature, const std::string& platform = "linux-x86_64") {
        nlohmann::json m = {
            {"version", version},
            {"notes", "test release"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{platform,
               {{"url", server->url("acme.varnela.test", "/static/" + artifact)}, {"signature", base64(signature)}}}}}};
        write_file(*served / name, m.dump());
        return server->url("acme.varnela.test", "/static/" + name);
    }

    // The signature of a release as the README's signing command makes it: its trusted comment
    // names the version and the platform.
    static std::string release_sig(const std::string& artifact, const std::string& version,
                                   const std::string& platform = "linux-x86_64", bool legacy = false) {
        return sign_file(*served / artifact, "test", legacy, "varnela " + version + " " + platform);
    }

    Outcome update(const std::string& endpoint, const std::string& key = "test", const std::string& peak_file = "") {
        std::string cmd = "'" + exe.string() + "' update '" + endpoint + "' '" + key_file(key, ".pub").string() + "'";
        if (!peak_file.empty()) cmd += " '" + peak_file + "'";
        return run(cmd);
    }

    static fs::path* served;
    static TestServer* server;
    fs::path install, exe;
};

fs::path* Update::served = nullptr;
TestServer* Update::server = nullptr;

}  // namespace

TEST_F(Update, AGoodUpdateInstallsAndTheRestartedProgramReportsTheNewVersion) {
    ASSERT_EQ(run("'" + exe.string() + "'").out, "version 1.5.0\n");
    Outcome r = update(publish("good.json", "1.5.1", "varnela-1.5.1", release_sig("varnela-1.5.1", "1.5.1")));
    EXPECT_EQ(r.code, 0) << r.out;
    // The download reported its start, every byte and its end; then the restart ran the new file.
    std::string size = std::to_string(fs::file_size(VARNELA_PROBE_NEW));
    EXPECT_EQ(r.out, "installed 1.5.1 progress 1 " + size + " 1\nversion 1.5.1\n");
    EXPECT_EQ(slurp(exe), slurp(VARNELA_PROBE_NEW));
    EXPECT_EQ(run("'" + exe.string() + "'").out, "version 1.5.1\n");
    auto after = snapshot(install);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after["varnela"].second, 0755u);
}

// The restarted program starts as this one was started: what the old one set for itself is gone,
// and what its starter gave it is there as given.
TEST_F(Update, TheRestartedProgramGetsTheEnvironmentItsPredecessorStartedWith) {
    std::string manifest = publish("good.json", "1.5.1", "varnela-1.5.1", release_sig("varnela-1.5.1", "1.5.1"));
    std::string size = std::to_string(fs::file_size(VARNELA_PROBE_NEW));
    ::setenv("VARNELA_PROBE_OWN", "given", 1);
    Outcome r = update(manifest);
    ::unsetenv("VARNELA_PROBE_OWN");
    EXPECT_EQ(r.out, "installed 1.5.1 progress 1 " + size + " 1\nversion 1.5.1\nenv VARNELA_PROBE_OWN=given\n");
}

TEST_F(Update, TheLegacySignatureFormInstallsToo) {
    Outcome r = update(
        publish("legacy.json", "1.5.1", "varnela-1.5.1", release_sig("varnela-1.5.1", "1.5.1", "linux-x86_64", true)));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(slurp(exe), slurp(VARNELA_PROBE_NEW));
}

TEST_F(Update, RefusedUpdatesChangeNothingOnDisk) {
    const std::string good_sig = release_sig("varnela-1.5.1", "1.5.1");
    std::string tampered = slurp(*served / "varnela-1.5.1");
    tampered[tampered.size() / 2] ^= 0x20;
    write_file(*served / "tampered-1.5.1", tampered);
    struct Case {
        const char* name;
        std::string endpoint;
        int code;
        std::string out;
    } cases[] = {
        {"tampered artifact", publish("tampered.json", "1.5.1", "tampered-1.5.1", good_sig), 2,
         "refused: the update signature does not verify\n"},
        {"signed with another key",
         publish("other-key.json", "1.5.1", "varnela-1.5.1", sign_file(*served / "varnela-1.5.1", "other")), 2,
         "refused: the update signature was made with another key\n"},
        {"signature of other bytes",
         publish("wrong-sig.json", "1.5.1", "varnela-1.5.1", release_sig("tampered-1.5.1", "1.5.1")), 2,
         "refused: the update signature does not verify\n"},
        // Whoever serves the manifest cannot offer an old signed build as a new version.
        {"an older signed build offered as newer",
         publish("rollback.json", "1.5.1", "varnela-1.5.0", release_sig("varnela-1.5.0", "1.5.0")), 2,
         "refused: the update is signed as \"varnela 1.5.0 linux-x86_64\", not as the offered "
         "\"varnela 1.5.1 linux-x86_64\"\n"},
        {"a build signed for another platform",
         publish("other-platform.json", "1.5.1", "varnela-1.5.1",
                 release_sig("varnela-1.5.1", "1.5.1", "windows-x86_64")),
         2,
         "refused: the update is signed as \"varnela 1.5.1 windows-x86_64\", not as the offered "
         "\"varnela 1.5.1 linux-x86_64\"\n"},
        {"a signature naming no version",
         publish("no-version.json", "1.5.1", "varnela-1.5.1", sign_file(*served / "varnela-1.5.1", "test")), 2,
         "refused: the update is signed as \"timestamp:0 file:release\", not as the offered "
         "\"varnela 1.5.1 linux-x86_64\"\n"},
        {"a version that only starts like the offered one",
         publish("prefix.json", "1.5.1", "varnela-1.5.1", release_sig("varnela-1.5.1", "1.5.10")), 2,
         "refused: the update is signed as \"varnela 1.5.10 linux-x86_64\", not as the offered "
         "\"varnela 1.5.1 linux-x86_64\"\n"},
        {"older version", publish("older.json", "1.4.9", "varnela-1.5.1", good_sig), 3, "no update\n"},
        {"same version", publish("same.json", "1.5.0", "varnela-1.5.1", good_sig), 3, "no update\n"},
        {"another platform", publish("windows.json", "1.5.1", "varnela-1.5.1", good_sig, "windows-x86_64"), 2,
         "refused: the update manifest has no release for platform linux-x86_64\n"},
        {"missing artifact", publish("missing.json", "1.5.1", "gone", good_sig), 2,
         "refused: the update could not be fetched: HTTP status 404\n"},
        {"manifest outside the request scope",
         "https://127.0.0.1:" + std::to_string(server->port()) + "/static/good.json", 2,
         "refused: the update manifest URL is not allowed: https://127.0.0.1:" + std::to_string(server->port()) +
             "/static/good.json\n"},
    };
    const auto before = snapshot(install);
    for (const auto& c : cases) {
        Outcome r = update(c.endpoint);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.out;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_TRUE(snapshot(install) == before) << c.name << ": the install folder changed";
    }
    EXPECT_EQ(run("'" + exe.string() + "'").out, "version 1.5.0\n");
}

TEST_F(Update, AnExecutableTheUserMayNotWriteIsLeftAlone) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
    std::string sig = release_sig("varnela-1.5.1", "1.5.1");
    std::string endpoint = publish("good.json", "1.5.1", "varnela-1.5.1", sig);
    ::chmod(install.c_str(), 0555);
    const auto before = snapshot(install);
    Outcome r = update(endpoint);
    ::chmod(install.c_str(), 0755);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "refused: the update cannot be installed: " + exe.string() +
                         " may not be written by this user; install it with the system's package manager or ask "
                         "an administrator\n");
    EXPECT_TRUE(snapshot(install) == before);
}

// A release far larger than the program's own memory: it is written to its file as it arrives
// and hashed on the way, never held whole, and installs all the same.
TEST_F(Update, ALargeReleaseStreamsToDiskAndIsNeverHeldInMemory) {
    constexpr std::size_t kSize = 192u << 20;
    {
        std::string bytes = slurp(VARNELA_PROBE_NEW);
        bytes.resize(kSize, '\0');  // trailing bytes past the program's own leave it runnable
        write_file(*served / "big-1.5.1", bytes);
    }
    const fs::path peak = install.parent_path() / (install.filename().string() + ".peak");
    Outcome r =
        update(publish("big.json", "1.5.1", "big-1.5.1", release_sig("big-1.5.1", "1.5.1")), "test", peak.string());
    fs::remove(*served / "big-1.5.1");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(fs::file_size(exe), kSize);
    EXPECT_EQ(run("'" + exe.string() + "'").out, "version 1.5.1\n");
    // The process's largest resident size during the whole update stayed far under the release.
    const long peak_kib = std::atol(slurp(peak).c_str());
    fs::remove(peak);
    EXPECT_GT(peak_kib, 0);
    if (!VARNELA_SANITIZER_ALLOCATOR) {
        EXPECT_LT(peak_kib * 1024, static_cast<long>(kSize / 4)) << "peak resident " << peak_kib << " KiB";
    }
    EXPECT_EQ(snapshot(install).size(), 1u);
}

// What killed installs left beside the program (their temporaries) is gone after the next start;
// other files stay.
TEST_F(Update, AStartRemovesTheTemporariesOfInterruptedInstalls) {
    for (const char* name : {".varnela.update-a1B2c3", ".varnela.update-zzzzzz"})
        write_file(install / name, std::string(4096, 'x'));
    write_file(install / "varnela.conf", "kept");
    write_file(install / ".other.update-a1B2c3", "kept");
    // One that a running download still writes stays: it holds its file's lock.
    write_file(install / ".varnela.update-LIVE00", "in progress");
    int live = ::open((install / ".varnela.update-LIVE00").c_str(), O_RDWR);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(run("'" + exe.string() + "'").out, "version 1.5.0\n");
    ::close(live);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(install)) left.insert(e.path().filename().string());
    EXPECT_EQ(left,
              (std::set<std::string>{"varnela", "varnela.conf", ".other.update-a1B2c3", ".varnela.update-LIVE00"}));
}

// The updater's temporaries beside the program that runs the tests.
std::set<std::string> temporaries_beside_tests() {
    const fs::path exe = varnela::updater::start_executable().value_or("");
    const std::string prefix = "." + exe.filename().string() + ".update-";
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(exe.parent_path()))
        if (e.path().filename().string().starts_with(prefix)) out.insert(e.path().filename().string());
    return out;
}

// An update download belongs to the page that asked for it: when that page goes away (a
// reload, a navigation, the renderer's recovery), the download stops where it is, its
// temporary file is removed and it answers as cancelled; nothing is left to install.
TEST_F(Update, ADownloadWhosePageHasGoneStopsAndLeavesNothing) {
    namespace shell = varnela::shell;
    varnela::updater::remember_start_executable();
    const auto before = temporaries_beside_tests();
    // The artifact's server sends its head and a first piece, then holds the rest.
    nlohmann::json m = {{"version", "1.5.1"},
                        {"platforms",
                         {{"linux-x86_64",
                           {{"url", server->url("acme.varnela.test", "/stall-body?n=65536&cl=4000000")},
                            {"signature", base64(release_sig("varnela-1.5.1", "1.5.1"))}}}}}};
    write_file(*served / "held.json", m.dump());
    auto ctx = shell::build_embedded_context();
    ASSERT_TRUE(ctx) << ctx.error();
    ctx->version = *shell::parse_semver("1.5.0");
    ctx->plugins["updater"] = {{"endpoints", {server->url("acme.varnela.test", "/static/held.json")}},
                               {"pubkey", slurp(key_file("test", ".pub"))}};
    // Kept for the whole run: a download that never stops would hold its worker past this test.
    static auto* recorder = new Recorder();
    static auto* runtime = new varnela::Runtime();
    varnela::App app;
    app.platform = recorder;
    app.runtime = runtime;
    auto call = [&](const std::string& key, nlohmann::json args, std::stop_token page_gone = {}) {
        auto answer = std::make_shared<std::promise<varnela::Reply>>();
        auto responder = std::make_shared<varnela::Responder>(
            [answer](varnela::Reply r) { answer->set_value(std::move(r)); }, nullptr, std::move(page_gone));
        shell::updater_plugin_call(*ctx, app, shell::PluginCall{key, std::move(args), "settings", true}, responder);
        return answer->get_future();
    };

    auto found = call("plugin:updater|check", nlohmann::json::object());
    ASSERT_EQ(found.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const varnela::Reply offer = found.get();
    ASSERT_EQ(offer.kind, varnela::Reply::Kind::Json) << offer.text;
    const auto rid = nlohmann::json::parse(offer.text)["rid"].get<std::int64_t>();

    std::stop_source page;
    auto downloaded = call("plugin:updater|download", {{"rid", rid}, {"id", "held"}}, page.get_token());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (recorder->events("updater:progress").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(recorder->events("updater:progress").empty()) << "the download never started";
    page.request_stop();
    ASSERT_EQ(downloaded.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the download went on after its page had gone";
    const varnela::Reply reply = downloaded.get();
    EXPECT_EQ(reply.kind, varnela::Reply::Kind::Error);
    EXPECT_EQ(reply.text, "the update was cancelled");
    EXPECT_EQ(temporaries_beside_tests(), before);
    auto install = call("plugin:updater|install", {{"rid", rid}});
    ASSERT_EQ(install.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(install.get().text, "the update has not been downloaded and verified");
}
