// The message cache key kept like the other secrets. Runs inside a private D-Bus session with an
// unlocked keyring (tests/store/run-in-session.sh) and no display, so an unlock prompt counts as
// dismissed. Every run of the client is a child process here: the keyring is asked once per
// process, and a child's end is the end of that run.
#include <cstdio>
#include <functional>

#include "../support/child.h"
#include "fixture.h"
#include "msgdb/key_text.h"

namespace varnela::msgdb_test {
namespace {

using varnela::testing::in_child;

// The session's home folder, where its keyring daemon keeps its files (the fixture moves HOME).
const std::string kSessionHome = std::getenv("HOME") ? std::getenv("HOME") : "";

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class CacheKey : public MsgDbTest {
protected:
    // One run of the client: opens alice's cache, and stores a message or reads whether it is
    // there. `plain` runs without any Secret Service.
    int run(bool store, bool expect_message, bool plain = false) {
        return in_child([&] {
            if (plain) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
            MsgDb db;
            CHILD_CHECK(msgdb_open(app_, db, "u1", "acme", "acme.varnela.test").ok());
            if (store) CHILD_CHECK(msgdb_upsert(db, {row("m1", "c1", 1, "hello")}).ok());
            auto got = msgdb_get_by_id(db, "m1");
            CHILD_CHECK(got.ok() && got->has_value() == expect_message);
            return 0;
        });
    }
    // Every file of the profile folder that holds a usable cache key as it stands, or the text.
    std::vector<std::string> readable_keys(const std::string& text = "") const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(app_dir())) {
            if (!e.is_regular_file()) continue;
            std::string content = read_file(e.path());
            if (msgdb_detail::key_from_file_text(content) || (!text.empty() && content.find(text) != std::string::npos))
                found.push_back(e.path().filename().string());
        }
        return found;
    }
};

TEST_F(CacheKey, WithAKeyringTheProfileHoldsNoReadableKeyAndTheCacheOpensAfterARestart) {
    ASSERT_EQ(run(true, true), 0);
    ASSERT_TRUE(fs::exists(key_file()));
    EXPECT_EQ(readable_keys(), std::vector<std::string>{});
    EXPECT_EQ(run(false, true), 0);
}

TEST_F(CacheKey, APlainKeyOfARunWithoutSecretServiceIsSealedAtTheNextStartKeepingTheCache) {
    ASSERT_EQ(run(true, true, true), 0);
    const std::string plain = read_file(key_file());
    ASSERT_TRUE(msgdb_detail::key_from_file_text(plain)) << "a run without Secret Service keeps a plain key";
    EXPECT_EQ(run(false, true), 0);
    EXPECT_EQ(readable_keys(plain), std::vector<std::string>{});
    EXPECT_EQ(run(false, true), 0);
}

// Last: it locks the session's keyring, and unlocks it again at the end.
TEST_F(CacheKey, InMemoryOnlyModeTheKeyNeverReachesTheDiskAndTheNextRunStartsEmpty) {
    ASSERT_TRUE(
        shell("gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets -m "
              "org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\""));
    EXPECT_EQ(run(true, true), 0);
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(readable_keys(), std::vector<std::string>{});
    EXPECT_EQ(run(false, false), 0);
    const std::string keyring_env = "HOME='" + kSessionHome + "' XDG_DATA_HOME='" + kSessionHome + "/.local/share' ";
    EXPECT_TRUE(shell(keyring_env + UNLOCK_KEYRING " --replace"));
}

}  // namespace
}  // namespace varnela::msgdb_test
