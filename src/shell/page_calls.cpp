// Calls from the pages, as the listener hands them over: each goes to the handler and thread
// its route names (`route_page_call`), a plugin command with the calling window's label, and
// is answered through its responder, at once or later from the thread it ran on.
#include "shell/shell.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/dispatch.h"
#include "core/runtime.h"
#include "loopback/loopback.h"
#include "shell/main_loop.h"
#include "shellcore/updater_plugin.h"

namespace varnela::shell {

using nlohmann::json;

namespace {

// Runs a page's call of one of the program's commands, which its route found.
void dispatch_page_command(const App& app, LoopbackIpcCall call) {
    auto responder = call.responder;
    Invocation inv;
    inv.name = call.call.command;
    inv.payload = std::move(call.call.payload);
    inv.headers = std::move(call.call.headers);
    inv.app = app;
    inv.window_label = std::move(call.label);
    inv.responder = responder;
    // The route found the command in the same table, so the dispatch takes it.
    dispatch_command(std::move(inv));
}

// A plugin command's arguments: the payload's object, or none.
json plugin_args(LoopbackIpcCall& call) {
    json args = call.call.payload.index() == 0 ? std::move(std::get<0>(call.call.payload)) : json::object();
    return args.is_object() ? args : json::object();
}

}  // namespace

void QtShell::take_page_calls() {
    if (!listener_) return;
    listener_->set_ipc_handler([this](LoopbackIpcCall call) {
        CallRoute route = route_page_call(ctx_.capability, call.call.command, call.label);
        if (!route.through_main) return dispatch_page_command(app_, std::move(call));
        // The payload moves along; a raw body is never copied on its way to the command.
        auto moved = std::make_shared<LoopbackIpcCall>(std::move(call));
        run_on_main([this, moved, route = std::move(route)] { run_page_call(std::move(*moved), route); });
    });
}

void QtShell::run_page_call(LoopbackIpcCall call, const CallRoute& route) {
    auto responder = call.responder;
    switch (route.handler) {
        case CallRoute::Handler::NotFound:
        case CallRoute::Handler::Refused: return responder->respond(Reply::error(route.answer));
        case CallRoute::Handler::Command: return dispatch_page_command(app_, std::move(call));
        case CallRoute::Handler::Updater:
            return updater_plugin_call(ctx_, app_, PluginCall{call.call.command, plugin_args(call), call.label, true},
                                       responder);
        case CallRoute::Handler::Plugin: break;
    }
    PluginCall asked{call.call.command, plugin_args(call), call.label, true};
    // A lane's plugin command answers from there; without a runtime it runs here.
    if (const std::optional<Runtime::Lane> lane = lane_of(route.where); lane && app_.runtime)
        return app_.runtime->spawn_in_order(*lane, [router = router_.get(), asked = std::move(asked), responder] {
            auto result = router->call(asked);
            responder->respond(result ? Reply::json(*result) : Reply::error(result.error()));
        });
    auto result = router_->call(asked);
    responder->respond(result ? Reply::json(*result) : Reply::error(result.error()));
    if (result && asked.key == "plugin:event|listen" && asked.caller == "main") deliver_memory_only();
}

}  // namespace varnela::shell
