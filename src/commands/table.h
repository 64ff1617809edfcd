#pragma once
// One function per command: reads the command's parameters in declaration order, runs its
// body and answers the invocation. The asynchronous ones expect to run on a worker thread.
#include "commands/invocation.h"
#include "commands/list.h"

namespace varnela::commands {

#define VARNELA_DECLARE_COMMAND(name, where) void name(Invocation& inv);
VARNELA_COMMANDS(VARNELA_DECLARE_COMMAND)
#undef VARNELA_DECLARE_COMMAND

}  // namespace varnela::commands
