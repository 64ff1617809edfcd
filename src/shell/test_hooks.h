#pragma once
// The test build's hooks (never in the release binary), active only when VARNELA_TEST_HOOKS=1:
// the shell reads commands from stdin and answers each with one line on stdout starting "HOOK ".
// Commands:
//   eval <id> <label> <script>   runs <script> as an async function body in that window's page;
//                                answers {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":…}
//   load <id> <label> <uri>      loads any URI into the window, past the navigation guard once
//   listener <id> <label> -      the loopback listener's counts: {"preflights": n}
//   hold <id> <label> <path> <script>   runs <script> in that window's page, then holds the main
//                                thread on reading the file at <path> (a named pipe: until a line
//                                is written to it); answers {"id":…,"ok":true,"value":null} after
//   pulse <id> <label> <ms>      every <ms> milliseconds (0 stops) the native side sends the
//                                event bench:pulse {t: its wall-clock time in ms} to that window
// Pages' console lines go to stderr. VARNELA_TEST_WATCHDOG_MS shortens the watchdog's cycle;
// VARNELA_TEST_UPDATER_ENDPOINT and VARNELA_TEST_UPDATER_PUBKEY point the updater at a local
// manifest and the test key; VARNELA_TEST_SEPARATE_RENDERERS=1 gives every view a renderer of its
// own, VARNELA_TEST_SHARED_CALL_RENDERER=1 puts the call windows on main's profile and renderer
// (the renderer benchmark's comparisons).
#include "shell/run.h"

namespace varnela::shell {

// The hooks as extras of a run; without VARNELA_TEST_HOOKS=1 none.
RunExtras test_run_extras();

}  // namespace varnela::shell
