// An update end to end: a stand-in program of version 1.5.0 in a temporary install folder
// checks a manifest on a local HTTPS server, downloads and verifies the 1.5.1 build, replaces
// itself and restarts; refused updates leave the install folder exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "support.h"
#include "updater/updater.h"
#include "../net/support.h"  // the network tests' HTTPS server

namespace fs = std::filesystem;
using namespace varnela::testing;

namespace {

struct Outcome {
    int code = -1;
    std::string out;
};

Outcome run(const std::string& cmd) {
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
    }
    void TearDown() override { fs::remove_all(install); }

    // Publishes a manifest `name` for the artifact file with the given signature text.
    std::string publish(const std::string& name, const std::string& version, const std::string& artifact,
                        const std::string& signature, const std::string& platform = "linux-x86_64") {
        nlohmann::json m = {{"version", version},
                            {"notes", "test release"},
                            {"pub_date", "2026-12-01T00:00:00Z"},
                            {"platforms",
                             {{platform,
                               {{"url", server->url("acme.varnela.test", "/static/" + artifact)},
                                {"signature", base64(signature)}}}}}};
        write_file(*served / name, m.dump());
        return server->url("acme.varnela.test", "/static/" + name);
    }

    Outcome update(const std::string& endpoint, const std::string& key = "test") {
        return run("'" + exe.string() + "' update '" + endpoint + "' '" + key_file(key, ".pub").string() + "'");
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
    std::string sig = sign_file(*served / "varnela-1.5.1", "test");
    Outcome r = update(publish("good.json", "1.5.1", "varnela-1.5.1", sig));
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

TEST_F(Update, RefusedUpdatesChangeNothingOnDisk) {
    const std::string good_sig = sign_file(*served / "varnela-1.5.1", "test");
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
        {"signed with another key", publish("other-key.json", "1.5.1", "varnela-1.5.1",
                                            sign_file(*served / "varnela-1.5.1", "other")),
         2, "refused: the update signature was made with another key\n"},
        {"signature of other bytes", publish("wrong-sig.json", "1.5.1", "varnela-1.5.1",
                                             sign_file(*served / "tampered-1.5.1", "test")),
         2, "refused: the update signature does not verify\n"},
        {"older version", publish("older.json", "1.4.9", "varnela-1.5.1", good_sig), 3, "no update\n"},
        {"same version", publish("same.json", "1.5.0", "varnela-1.5.1", good_sig), 3, "no update\n"},
        {"another platform", publish("windows.json", "1.5.1", "varnela-1.5.1", good_sig, "windows-x86_64"), 2,
         "refused: the update manifest has no release for platform linux-x86_64\n"},
        {"missing artifact", publish("missing.json", "1.5.1", "gone", good_sig), 2,
         "refused: the update could not be fetched: HTTP status 404\n"},
        {"manifest outside the request scope", "https://127.0.0.1:" + std::to_string(server->port()) + "/static/good.json",
         2, "refused: the update manifest URL is not allowed: https://127.0.0.1:" + std::to_string(server->port()) +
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
    std::string sig = sign_file(*served / "varnela-1.5.1", "test");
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
