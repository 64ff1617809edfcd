#pragma once
// Test hooks, active only when VARNELA_TEST_HOOKS=1: the shell reads commands from stdin and
// answers each with one line on stdout starting "HOOK ". Commands:
//   eval <id> <label> <script>   runs <script> as an async function body in that window's page;
//                                answers {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":…}
//   load <id> <label> <uri>      loads any URI into the window, past the navigation guard once
#include "shell/shell.h"

namespace varnela::shell {

void install_test_hooks_ForTesting(QtShell& shell);

// With the hooks on and VARNELA_TEST_SEPARATE_RENDERERS=1, the views do not share one renderer
// (the benchmark's comparison); false otherwise.
bool separate_renderers_ForTesting();

}  // namespace varnela::shell
