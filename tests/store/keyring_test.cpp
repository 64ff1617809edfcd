// Runs inside a private D-Bus session with an unlocked keyring (see run-in-session.sh) and no
// display, so an unlock prompt cannot be shown and counts as dismissed. Every run of the client
// is a child process here: the keyring is asked once per process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "store/store.h"
#include "support.h"
#include "../support/child.h"

namespace varnela {
namespace {

namespace fs = std::filesystem;

using varnela::testing::in_child;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TEST(Keyring, DismissedUnlockKeepsSecretsInMemoryAndTheNextStartReadsTheKeyring) {
    // The keyring daemon keeps its files in the session's own data folder.
    const std::string keyring_env =
        std::string("HOME='") + std::getenv("HOME") + "' XDG_DATA_HOME='" + std::getenv("XDG_DATA_HOME") + "' ";
    varnela::testing::TempHome home;
    App app;
    // A run with the keyring unlocked seals the session.
    ASSERT_EQ(in_child([&] {
                  CHILD_CHECK(secret_set(app, "session", "first").ok());
                  CHILD_CHECK(!secrets_in_memory_only());
                  return 0;
              }),
              0);
    const auto dir = *secrets_dir(app);
    const std::string sealed = varnela::testing::read_file(dir / "session");
    ASSERT_EQ(sealed.find("first"), std::string::npos);

    // Locked, with nobody to answer the unlock prompt.
    ASSERT_TRUE(
        run("gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets -m "
            "org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\""));
    EXPECT_EQ(in_child([&] {
                  int fired = 0;
                  set_memory_only_listener([&] { ++fired; });
                  CHILD_CHECK(!secrets_in_memory_only());  // not asked yet
                  auto got = secret_get(app, "session");
                  CHILD_CHECK(got.ok() && !got->has_value());
                  CHILD_CHECK(secrets_in_memory_only());
                  CHILD_CHECK(fired == 1);
                  CHILD_CHECK(secret_set(app, "session", "second").ok());
                  CHILD_CHECK(secret_set(app, "fresh", "kept in memory").ok());
                  CHILD_CHECK(secret_get(app, "session")->value() == "second");
                  CHILD_CHECK(secret_get(app, "fresh")->value() == "kept in memory");
                  CHILD_CHECK(secret_delete(app, "fresh").ok());
                  CHILD_CHECK(!secret_get(app, "fresh")->has_value());
                  CHILD_CHECK(fired == 1);
                  // A listener registered late hears it at once.
                  int late = 0;
                  set_memory_only_listener([&] { ++late; });
                  CHILD_CHECK(late == 1);
                  return 0;
              }),
              0);
    // Nothing of that run reached the disk, and the sealed entry is untouched.
    EXPECT_EQ(varnela::testing::read_file(dir / "session"), sealed);
    for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "session");

    // The next start with an unlocked keyring reads the sealed entry again.
    ASSERT_TRUE(run(keyring_env + UNLOCK_KEYRING " --replace"));
    EXPECT_EQ(in_child([&] {
                  auto got = secret_get(app, "session");
                  CHILD_CHECK(got.ok() && got->has_value() && **got == "first");
                  CHILD_CHECK(!secrets_in_memory_only());
                  return 0;
              }),
              0);
}

// Run on a bus that can start no service (bare-bus.conf).
TEST(BareBus, WithoutSecretServiceEntriesArePlainOwnerOnlyFiles) {
    varnela::testing::TempHome home;
    App app;
    EXPECT_EQ(in_child([&] {
                  CHILD_CHECK(secret_set(app, "session", "plain value").ok());
                  CHILD_CHECK(!secrets_in_memory_only());
                  return 0;
              }),
              0);
    const auto file = *secrets_dir(app) / "session";
    EXPECT_EQ(varnela::testing::read_file(file), "plain value");
    EXPECT_EQ(varnela::testing::mode_of(file), 0600u);
}

}  // namespace
}  // namespace varnela
