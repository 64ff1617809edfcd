#include "commands/dispatch.h"

namespace varnela {

bool dispatch_command(Invocation) { return false; }

}  // namespace varnela
