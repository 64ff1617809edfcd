/*
 * Finds a command by its exact name in a table built at compile time from the command list, then
 * runs it at once on the calling thread or hands it to the runtime as a task. Both ways pass
 * through one guard, which turns an escaping exception into a rejection. The invocation is taken
 * by value and moves into the task, so the delivering thread keeps nothing of it.
 */
#include "commands/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "commands/replies.h"
#include "commands/table.h"
#include "core/runtime.h"

namespace varnela {
namespace {

// Runs one command; whatever escapes its body still answers the invocation.
void guarded(Invocation& inv, void (*command)(Invocation&)) {
    try {
        command(inv);
    } catch (const std::exception& e) {
        // If the command had already answered before it threw, the responder drops this second
        // answer.
        respond(inv, invoke_error_from_text(e.what()));
    } catch (...) {
        respond(inv, invoke_error_from_text("unknown error"));
    }
}

// The whole invocation moves into the task; its arguments are read there.
void spawn_task(Invocation inv, const Command& command) {
    Runtime* runtime = inv.app.runtime;
    if (!runtime) {
        std::fprintf(stderr, "varnela: no runtime for command %s\n", inv.name.c_str());
        std::abort();
    }
    // Owns the invocation and copies the function pointer, so the task refers to none of the
    // caller's locals, which are gone by the time it runs.
    auto task = [inv = std::move(inv), run = command.run]() mutable { guarded(inv, run); };
    if (const std::optional<Runtime::Lane> lane = lane_of(command.where))
        return runtime->spawn_in_order(*lane, std::move(task));
    runtime->spawn(std::move(task));
}

struct Entry {
    std::string_view name;
    Command command;
};

constexpr Where Sync = Where::Sync;
constexpr Where Task = Where::Task;
constexpr Where MediaLane = Where::MediaLane;
constexpr Where CacheLane = Where::CacheLane;
constexpr Where SecretLane = Where::SecretLane;
constexpr Where SettingsLane = Where::SettingsLane;
constexpr Where PinLane = Where::PinLane;
constexpr Where DesktopLane = Where::DesktopLane;

// `X(idle_ms, Sync)` becomes `Entry{"idle_ms", Command{commands::idle_ms, Sync}}`; the bare `Sync`
// resolves through the constants above.
#define VARNELA_COMMAND_ENTRY(name, where) Entry{#name, Command{commands::name, where}},
constexpr Entry kCommands[] = {VARNELA_COMMANDS(VARNELA_COMMAND_ENTRY)};
#undef VARNELA_COMMAND_ENTRY

}  // namespace

std::optional<Runtime::Lane> lane_of(Where where) {
    switch (where) {
        case Where::MediaLane: return Runtime::Lane::MediaCache;
        case Where::CacheLane: return Runtime::Lane::MessageCache;
        case Where::SecretLane: return Runtime::Lane::SecretStore;
        case Where::SettingsLane: return Runtime::Lane::Settings;
        case Where::PinLane: return Runtime::Lane::HostPins;
        case Where::DesktopLane: return Runtime::Lane::Desktop;
        case Where::Sync:
        case Where::Task: return std::nullopt;
    }
    // Reached only by a value outside the enum.
    return std::nullopt;
}

std::optional<Command> select_command(std::string_view name) {
    for (const Entry& e : kCommands)
        if (e.name == name) return e.command;
    return std::nullopt;
}

bool dispatch_command(Invocation inv) {
    const std::optional<Command> command = select_command(inv.name);
    if (!command) return false;
    if (command->where == Where::Sync) {
        guarded(inv, command->run);
    } else {
        spawn_task(std::move(inv), *command);
    }
    return true;
}

}  // namespace varnela
