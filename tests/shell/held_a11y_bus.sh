#!/usr/bin/env bash
# An accessibility bus service that never answers holds up no start, in the real binary: the
# service owns its name on the shell's session bus before the shell starts and holds every call;
# main's page must boot and answer a command while the first call the service took is still
# pending (younger than the toolkit's 25 s time-out for it), so the start waited on no answer.
# Usage: held_a11y_bus.sh VARNELA OUT_DIR
set -uo pipefail
BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v gdbus >/dev/null || ! /usr/bin/python3 -c 'import gi' 2>/dev/null; then
  echo "SKIP: gdbus or python3-gi is not installed"
  exit 77
fi
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"
. "$ROOT/tests/shell/silent_service.sh"
silent_service org.a11y.Bus /org/a11y/bus

IPC='window.__VARNELA_IPC__'
start_shell "$OUT/stderr.log"
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'
check "main answers a command" \
  wait_for main "return await $IPC.invoke('os_lock_state', {}).then(() => 'answered')" '"answered"'
check "main answered while the service's first call was still pending (held, seconds: $(held))" held_younger_than 25

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
