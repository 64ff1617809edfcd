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
    auto task = [inv = std::move(inv), run = command.run]() mutable { guarded(inv, run); };
    if (command.secret_queue) return runtime->spawn_on_secret_queue(std::move(task));
    runtime->spawn(std::move(task));
}

struct Entry {
    std::string_view name;
    Command command;
};

constexpr Command Sync{nullptr, false};
constexpr Command Task{nullptr, true};
constexpr Command SecretQueue{nullptr, true, true};

#define VARNELA_COMMAND_ENTRY(name, where) Entry{#name, Command{commands::name, where.task, where.secret_queue}},
constexpr Entry kCommands[] = {VARNELA_COMMANDS(VARNELA_COMMAND_ENTRY)};
#undef VARNELA_COMMAND_ENTRY

}  // namespace

std::optional<Command> select_command(std::string_view name) {
    for (const Entry& e : kCommands)
        if (e.name == name) return e.command;
    return std::nullopt;
}

bool dispatch_command(Invocation inv) {
    const std::optional<Command> command = select_command(inv.name);
    if (!command) return false;
    if (command->task) {
        spawn_task(std::move(inv), *command);
    } else {
        guarded(inv, command->run);
    }
    return true;
}

}  // namespace varnela
