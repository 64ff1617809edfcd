#pragma once
#include <optional>
#include <string_view>

#include "commands/invocation.h"
#include "core/runtime.h"

namespace varnela {

// Takes the invocation when its name is one of the program's commands and answers it (at
// once, or later from a task); returns false, leaving it unanswered, for any other name. The
// caller then rejects with "Command {} not found".
bool dispatch_command(Invocation inv);

// Where a command runs: on the delivering thread, as a task on the runtime's workers, or in
// the order of arrival on the media cache's, the message cache's, the secret store's, the
// settings file's, the host pins' or the desktop hand-overs' own thread.
enum class Where { Sync, Task, MediaLane, CacheLane, SecretLane, SettingsLane, PinLane, DesktopLane };

// The runtime's lane of a place that is one; none for `Sync` and `Task`.
std::optional<Runtime::Lane> lane_of(Where where);

// One of the program's commands: the function that reads, runs and answers it, and where.
struct Command {
    void (*run)(Invocation&);
    Where where;
};

// The command of exactly this name (same length, same bytes); none for any other name.
std::optional<Command> select_command(std::string_view name);

}  // namespace varnela
