#include <gtest/gtest.h>

#include <string>

#include "shellcore/routing.h"

using namespace varnela;
using namespace varnela::shell;

namespace {

// A grant table of a few plugin commands, each for some windows only.
Capability fixture_capability() {
    auto parsed = Capability::parse(nlohmann::json::parse(R"({"grants":[
        {"command":"plugin:window|show","windows":["main","settings"]},
        {"command":"plugin:autostart|enable","windows":["settings"]},
        {"command":"plugin:opener|open_url","windows":["main"]},
        {"command":"plugin:updater|check","windows":["main"]},
        {"command":"plugin:event|listen","windows":["main","call-toast"]}
    ]})"));
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? *parsed : Capability{};
}

using H = CallRoute::Handler;

struct Case {
    const char* command;
    const char* caller;
    H handler;
    Where where;
    bool through_main;
    const char* answer;
};

TEST(RoutePageCall, EachCallGoesToItsHandlerOnItsThread) {
    const Capability capability = fixture_capability();
    const Case cases[] = {
        // Plugin commands the window may send: the router on the main thread, or a lane in order.
        {"plugin:window|show", "main", H::Plugin, Where::Sync, true, ""},
        {"plugin:event|listen", "call-toast", H::Plugin, Where::Sync, true, ""},
        {"plugin:autostart|enable", "settings", H::Plugin, Where::SettingsLane, true, ""},
        {"plugin:opener|open_url", "main", H::Plugin, Where::DesktopLane, true, ""},
        {"plugin:updater|check", "main", H::Updater, Where::Task, true, ""},
        // A window that may not send the command is answered on the main thread, whichever lane
        // the command would have run on.
        {"plugin:window|show", "call-toast", H::Refused, Where::Sync, true,
         "plugin:window|show not allowed on window \"call-toast\""},
        {"plugin:autostart|enable", "main", H::Refused, Where::Sync, true,
         "plugin:autostart|enable not allowed on window \"main\""},
        {"plugin:updater|check", "settings", H::Refused, Where::Sync, true,
         "plugin:updater|check not allowed on window \"settings\""},
        // A plugin the grant table does not know is refused, not looked up among the commands.
        {"plugin:nothing|here", "main", H::Refused, Where::Sync, true,
         "plugin:nothing|here not allowed on window \"main\""},
        // The program's commands run where the command table says; those on the runtime skip the
        // main thread.
        {"idle_ms", "main", H::Command, Where::Sync, true, ""},
        {"msgdb_open", "main", H::Command, Where::CacheLane, false, ""},
        {"settings_get", "call-video", H::Command, Where::SettingsLane, false, ""},
        {"notif_show", "main", H::Command, Where::Task, false, ""},
        {"open_privacy_settings", "settings", H::Command, Where::DesktopLane, false, ""},
        // Names that are no command, however close to one.
        {"no_such_command", "main", H::NotFound, Where::Sync, true, "Command no_such_command not found"},
        {"idle_m", "main", H::NotFound, Where::Sync, true, "Command idle_m not found"},
        {"", "main", H::NotFound, Where::Sync, true, "Command  not found"},
        {"window|show", "main", H::NotFound, Where::Sync, true, "Command window|show not found"},
    };
    for (const Case& c : cases) {
        const CallRoute route = route_page_call(capability, c.command, c.caller);
        SCOPED_TRACE(std::string(c.command) + " from " + c.caller);
        EXPECT_EQ(route.handler, c.handler);
        EXPECT_EQ(route.where, c.where);
        EXPECT_EQ(route.through_main, c.through_main);
        EXPECT_EQ(route.answer, c.answer);
    }
}

}  // namespace
