/*
 * Checks that a second process claiming the same name hands its arguments and working directory to
 * the first, that a leftover file at the socket path does not block a claim, and that another
 * user's arguments are not delivered. Each test gets an empty XDG_RUNTIME_DIR; the first claim is
 * made in the test process, the second ones in forked children. The parent turns the main context
 * in exit_code and wait_for, so hand-overs can be served while a child waits.
 */
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/single_instance.h"

namespace varnela::shell {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid keeps test processes running side by side apart; a directory left by an earlier
        // process with the same pid is cleared first.
        dir = fs::temp_directory_path() / ("varnela-si-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the main loop until `received` has `n` hand-overs or `ticks` × 10 ms pass.
    void wait_for(std::size_t n, int ticks = 500) {
        for (int i = 0; i < ticks && received.size() < n; ++i) {
            while (g_main_context_iteration(nullptr, FALSE)) {}
            g_usleep(10000);
        }
    }
    // A second process that claims the instance with `args` (as user `uid` when given) and
    // ends with 0 once it has handed them over.
    pid_t second(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
        pid_t pid = fork();
        if (pid == 0) {
            if (uid && setuid(*uid) != 0) _exit(3);
            auto r = SingleInstance::claim("test.varnela", args);
            // An ok result holding null means the arguments went to a running instance. A failed
            // claim, or one that made the child the first instance, ends with 2. _exit skips the
            // exit handlers inherited from the test process.
            _exit(r.ok() && !*r ? 0 : 2);
        }
        return pid;
    }
    int exit_code(pid_t pid) {
        int status = 0;
        // The child may wait for our answer: keep the loop turning meanwhile.
        for (int i = 0; i < 500; ++i) {
            // WNOHANG returns 0 while the child still runs, so the loop polls for about 5 s (500 ×
            // 10 ms). Death by a signal gives -1.
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            while (g_main_context_iteration(nullptr, FALSE)) {}
            g_usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }

    fs::path dir;
    std::vector<std::pair<std::vector<std::string>, std::string>> received;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsOver) {
    auto first = SingleInstance::claim("test.varnela", {"/usr/bin/varnela"});
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(*first);
    (*first)->serve([&](const std::vector<std::string>& args, const std::string& cwd) {
        received.push_back({args, cwd});
    });

    // exit_code returns before the next child is forked, which fixes the order of the entries in
    // received.
    EXPECT_EQ(exit_code(second({"/usr/bin/varnela", "varnela://chat/c1/5"})), 0);
    EXPECT_EQ(exit_code(second({"/usr/bin/varnela", "a b", "ç"})), 0);
    wait_for(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].first, (std::vector<std::string>{"/usr/bin/varnela", "varnela://chat/c1/5"}));
    EXPECT_EQ(received[1].first, (std::vector<std::string>{"/usr/bin/varnela", "a b", "ç"}));
    EXPECT_EQ(received[0].second, fs::current_path().string());
    auto others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(dir / "test.varnela.sock").permissions() & others, fs::perms::none);
}

TEST_F(SingleInstanceTest, AStaleSocketFromAnEndedProcessIsReplaced) {
    { std::ofstream(dir / "test.varnela.sock") << "stale"; }
    auto first = SingleInstance::claim("test.varnela", {"/usr/bin/varnela"});
    ASSERT_TRUE(first.ok()) << first.error();
    // Non-null means this process became the first instance despite the file in the way.
    EXPECT_TRUE(*first);
}

TEST_F(SingleInstanceTest, AnotherUsersCallIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    auto first = SingleInstance::claim("test.varnela", {"/usr/bin/varnela"});
    ASSERT_TRUE(first.ok() && *first);
    (*first)->serve([&](const std::vector<std::string>& args, const std::string& cwd) {
        received.push_back({args, cwd});
    });
    // Open the way past the file modes, so that only the credential check stands.
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir / "test.varnela.lock", fs::perms::all);
    fs::permissions(dir / "test.varnela.sock", fs::perms::all);
    exit_code(second({"/usr/bin/varnela", "varnela://chat/x/1"}, 65534));
    // Nothing should arrive, so the wait runs its full length: 50 ticks, about half a second,
    // instead of the default 5 s.
    wait_for(1, 50);
    EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace varnela::shell
