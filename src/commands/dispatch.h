#pragma once
#include <optional>
#include <string_view>

#include "commands/invocation.h"

namespace varnela {

// Takes the invocation when its name is one of the program's commands and answers it (at
// once, or later from a task); returns false, leaving it unanswered, for any other name. The
// caller then rejects with "Command {} not found".
bool dispatch_command(Invocation inv);

// One of the program's commands: the function that reads, runs and answers it, whether it
// runs as a task on the asynchronous runtime rather than on the delivering thread, and whether
// that task waits its turn on the secret store's queue.
struct Command {
    void (*run)(Invocation&);
    bool task;
    bool secret_queue = false;
};

// The command of exactly this name (same length, same bytes); none for any other name.
std::optional<Command> select_command(std::string_view name);

}  // namespace varnela
