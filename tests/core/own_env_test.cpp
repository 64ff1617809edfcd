// What the process sets for itself stays out of what it hands the programs it starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/own_env.h"

namespace {

// Looks for a whole NAME=value line. The list ends with a null pointer, as the system's own
// environment does.
bool has_line(char** envp, const std::string& line) {
    for (; *envp; ++envp)
        if (line == *envp) return true;
    return false;
}

// Comparing up to and including the `=` keeps a longer name that merely starts with this one from
// matching.
bool names(char** envp, const std::string& name) {
    for (; *envp; ++envp)
        if (std::strncmp(*envp, (name + "=").c_str(), name.size() + 1) == 0) return true;
    return false;
}

}  // namespace

TEST(OwnEnv, ProgramsStartedGetEachOwnVariableAsTheProcessStartedWithIt) {
    ::setenv("VARNELA_TEST_GIVEN", "from-the-desktop", 1);
    ::unsetenv("VARNELA_TEST_UNSET");
    varnela::set_own_env("VARNELA_TEST_GIVEN", "ours");
    varnela::set_own_env("VARNELA_TEST_UNSET", "ours");
    // A second setting keeps the value noted at the start.
    varnela::set_own_env("VARNELA_TEST_GIVEN", "ours again");
    ::setenv("VARNELA_TEST_OTHER", "later", 1);

    EXPECT_STREQ(std::getenv("VARNELA_TEST_GIVEN"), "ours again");
    EXPECT_STREQ(std::getenv("VARNELA_TEST_UNSET"), "ours");
    // Built after the settings above, so it has to undo them: a changed variable gets its old
    // value back, and one that was unset is left out.
    varnela::StartEnvironment env;
    EXPECT_TRUE(has_line(env.envp(), "VARNELA_TEST_GIVEN=from-the-desktop"));
    EXPECT_FALSE(names(env.envp(), "VARNELA_TEST_UNSET"));
    EXPECT_TRUE(has_line(env.envp(), "VARNELA_TEST_OTHER=later"));
    EXPECT_FALSE(has_line(env.envp(), "VARNELA_TEST_GIVEN=ours again"));
    auto noted = varnela::own_env_at_start();
    // Two entries for three settings, in the order in which the variables were first set.
    ASSERT_EQ(noted.size(), 2u);
    EXPECT_EQ(noted[0].second, "from-the-desktop");
    EXPECT_EQ(noted[1].second, std::nullopt);
}
