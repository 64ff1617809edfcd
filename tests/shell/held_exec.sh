#!/usr/bin/env bash
# A settings program whose start does not end holds up no other window work, in the real binary:
# the page opens the camera's privacy settings, the desktop's settings program (a test stand-in
# on PATH) is held as it is executed (a kernel exec permission event the test answers late), and
# meanwhile main's page asks the windows' thread for trivial answers (a native command, a window
# plugin call); they must answer before the settings call does, and it answers once the start
# is let go.
# Usage: held_exec.sh VARNELA OUT_DIR
set -uo pipefail
BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tests/shell/hooks.sh"

PROGRAMS=$TMP/programs
mkdir -p "$PROGRAMS"
SETTINGS=$PROGRAMS/gnome-control-center
printf '#!/bin/sh\necho "$@" >>"%s"\n' "$TMP/opened" >"$SETTINGS"
chmod +x "$SETTINGS"
. "$ROOT/tests/shell/hold_exec.sh"
hold_exec "$SETTINGS"

IPC='window.__VARNELA_IPC__'
export PATH="$PROGRAMS:$PATH" XDG_CURRENT_DESKTOP=GNOME
start_shell "$OUT/stderr.log"
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'

hook eval main "window.__order = []; window.__opened = $IPC.invoke('open_privacy_settings', {target: 'camera'}).then(() => 'answered', (e) => String(e)).finally(() => window.__order.push('settings')); return true" >/dev/null
check "the settings program's start is held" wait_until 90 test -s "$TMP/execs"
# What answers first, the settings call or the windows' trivial work asked while its start is held.
OTHERS="await Promise.all([$IPC.invoke('os_lock_state', {}), $IPC.invoke('plugin:window|is_visible', {label: 'login'})]); window.__order.push('others'); return window.__order.join(',')"
first=$(HOOK_TIMEOUT=30 hook eval main "$OTHERS")
check "the windows' trivial calls answer while the settings program's start is held (order: $first)" \
  grep -q '"value":"others"' <<<"$first"
touch "$TMP/go"
check "the settings call answers once the start goes on" wait_for main "return await window.__opened" '"answered"'
check "the settings program is asked for the camera's page" wait_until 90 grep -qx camera "$TMP/opened"

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
