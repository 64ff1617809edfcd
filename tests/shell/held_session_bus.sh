#!/usr/bin/env bash
# A session bus that is slow to come up holds up no window work, in the real binary: the shell
# starts without a bus address, so the desktop library starts the session bus itself through
# `dbus-launch` (a test stand-in on PATH, held as it is executed by a kernel exec permission event
# the test answers late); meanwhile main's page sets the dock's unread count and asks the
# windows' thread for trivial answers (a native command, a window plugin call), which must answer
# while the bus is still held.
# Usage: held_session_bus.sh VARNELA OUT_DIR
set -uo pipefail
VARNELA_BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=
. "$ROOT/tests/shell/hooks.sh"

PROGRAMS=$TMP/programs
mkdir -p "$PROGRAMS"
LAUNCH=$PROGRAMS/dbus-launch
# Once let go it finds no bus to give: the library then goes on without one.
printf '#!/bin/sh\nexit 1\n' >"$LAUNCH"
chmod +x "$LAUNCH"
. "$ROOT/tests/shell/hold_exec.sh"
hold_exec "$LAUNCH"

# The shell runs in the D-Bus session start_shell gives it, but without its address.
BIN=$TMP/without-bus.sh
printf '#!/bin/sh\nexec env -u DBUS_SESSION_BUS_ADDRESS PATH="%s:$PATH" "%s"\n' "$PROGRAMS" "$VARNELA_BIN" >"$BIN"
chmod +x "$BIN"
IPC='window.__VARNELA_IPC__'
start_shell "$OUT/stderr.log"
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'
check "the session bus's start is held" wait_until 90 test -s "$TMP/execs"

OTHERS="await $IPC.invoke('plugin:window|set_badge_count', {label: 'main', value: 3}); await Promise.all([$IPC.invoke('os_lock_state', {}), $IPC.invoke('plugin:window|is_visible', {label: 'login'})]); return 'answered'"
got=$(HOOK_TIMEOUT=30 hook eval main "$OTHERS")
check "the dock count and the windows' trivial calls answer while the session bus's start is held ($got)" \
  grep -q '"value":"answered"' <<<"$got"
touch "$TMP/go"

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
