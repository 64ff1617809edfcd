// The web interface's typed map of the native commands names exactly the commands of the native
// list, so neither side can gain or lose a command without the other.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands/dispatch.h"
#include "commands/list.h"

namespace {

// The keys of one `export interface <name> { ... }` block, as its members are written (two
// spaces, the key, a colon, `Command<`).
std::set<std::string> interface_keys(const std::string& ts, const std::string& name) {
    const std::string open = "export interface " + name + " {";
    const std::size_t from = ts.find(open);
    if (from == std::string::npos) return {};
    const std::size_t to = ts.find("\n}", from);
    const std::string block = ts.substr(from, to - from);
    static const std::regex member(R"(\n  '?([A-Za-z0-9_:|-]+)'?: Command<)");
    std::set<std::string> keys;
    for (std::sregex_iterator it(block.begin(), block.end(), member), end; it != end; ++it) keys.insert((*it)[1]);
    return keys;
}

TEST(CommandMap, WebMapAndNativeListNameTheSameCommands) {
    std::ifstream in(VARNELA_WEB_COMMANDS_TS);
    ASSERT_TRUE(in) << VARNELA_WEB_COMMANDS_TS;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string ts = ss.str();

    std::set<std::string> web = interface_keys(ts, "NativeCommands");
    const std::set<std::string> raw = interface_keys(ts, "RawCommands");
    ASSERT_FALSE(web.empty());
    ASSERT_FALSE(raw.empty());
    web.insert(raw.begin(), raw.end());

    std::set<std::string> native;
#define VARNELA_COMMAND_NAME(name, where) native.insert(#name);
    VARNELA_COMMANDS(VARNELA_COMMAND_NAME)
#undef VARNELA_COMMAND_NAME

    for (const std::string& name : native) {
        EXPECT_TRUE(web.count(name)) << name << " is native but missing from web/platform/commands.ts";
        EXPECT_TRUE(varnela::select_command(name)) << name << " is listed but not dispatched";
    }
    for (const std::string& name : web)
        EXPECT_TRUE(native.count(name)) << name << " is in web/platform/commands.ts but not a native command";
}

}  // namespace
