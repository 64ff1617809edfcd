#pragma once

namespace varnela::shell {

// Assembles the shell, builds the context and runs the event loop; returns the exit code.
int run();

}  // namespace varnela::shell
