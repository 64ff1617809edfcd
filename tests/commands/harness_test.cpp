// The real dispatch driven through the headless harness, as other modules' tests drive it.
#include <gtest/gtest.h>

#include "support/invoke_client.h"

namespace {

using varnela::testing::InvokeClient;
using nlohmann::json;

TEST(Harness, UnknownNamesRejectWithTheName) {
    InvokeClient c;
    for (std::string name : {"no_such_command", "Idle_ms", "idle_ms ", ""}) {
        auto r = c.call(name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.err, "Command " + name + " not found");
    }
    EXPECT_EQ(c.close(), 0);
}

}  // namespace
