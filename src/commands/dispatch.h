#pragma once
#include "commands/invocation.h"

namespace varnela {

// Takes the invocation when its name is one of the program's commands and answers it (at
// once, or later from a task); returns false, leaving it unanswered, for any other name. The
// caller then rejects with "Command {} not found".
bool dispatch_command(Invocation inv);

}  // namespace varnela
