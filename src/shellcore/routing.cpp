#include "shellcore/routing.h"

#include <optional>

#include "shellcore/plugins.h"

namespace varnela::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Where a plugin command the capability grants runs. The autostart entry is a file: it is read
// and written on the settings file's thread. A file or link handed to the desktop waits on the
// file manager or the default handler (a bus call, the handlers' files): it goes to the desktop
// lane. Either runs in the order asked. The updater waits on the network, from its own tasks.
CallRoute plugin_route(std::string_view command) {
    if (starts_with(command, "plugin:updater|")) return {CallRoute::Handler::Updater, Where::Task, true, {}};
    if (starts_with(command, "plugin:autostart|")) return {CallRoute::Handler::Plugin, Where::SettingsLane, true, {}};
    if (starts_with(command, "plugin:opener|")) return {CallRoute::Handler::Plugin, Where::DesktopLane, true, {}};
    return {CallRoute::Handler::Plugin, Where::Sync, true, {}};
}

}  // namespace

CallRoute route_page_call(const Capability& capability, std::string_view command, std::string_view caller) {
    // Plugin commands go through the main thread, so that those of one window keep their order
    // whichever lane they end on.
    if (starts_with(command, kPluginPrefix)) {
        if (auto refusal = plugin_refusal(capability, command, caller, true))
            return {CallRoute::Handler::Refused, Where::Sync, true, std::move(*refusal)};
        return plugin_route(command);
    }
    const std::optional<Command> found = select_command(command);
    if (!found)
        return {CallRoute::Handler::NotFound, Where::Sync, true, "Command " + std::string(command) + " not found"};
    // A command that runs on the runtime (a request, a transfer, a cache, file or store command)
    // is handed to it by the listener: by way of the main thread it would wait for whatever that
    // thread does for the windows (showing one, a file a plugin reads).
    return {CallRoute::Handler::Command, found->where, found->where == Where::Sync, {}};
}

}  // namespace varnela::shell
