#!/usr/bin/env bash
# A file manager that takes a reveal and never answers holds up no other window work, in the real
# binary: the page reveals a downloaded file, the session bus's file manager (a test service) holds
# ShowItems, and meanwhile main's page asks the windows' thread for trivial answers (a native
# command, a window plugin call); they must answer before the reveal does, and the reveal answers
# once the file manager does.
# Usage: held_bus.sh VARNELA OUT_DIR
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

# The shell's bus is the one dbus-run-session starts for it: the file manager joins it there.
CALLS=$TMP/show-items
: >"$CALLS"
export VARNELA_BIN="$BIN" FILE_MANAGER="$ROOT/tests/shell/silent_file_manager.py" CALLS BUS_FILE=$TMP/bus
BIN=$TMP/with-file-manager.sh
cat >"$BIN" <<'SH'
#!/bin/sh
/usr/bin/python3 "$FILE_MANAGER" "$CALLS" &
echo "$DBUS_SESSION_BUS_ADDRESS" >"$BUS_FILE"
exec "$VARNELA_BIN"
SH
chmod +x "$BIN"
on_bus() { DBUS_SESSION_BUS_ADDRESS=$(cat "$BUS_FILE") "$@"; }
file_manager() { # method: called on the test's file manager, prints the reply
  on_bus gdbus call --session --dest org.freedesktop.FileManager1 --object-path /org/freedesktop/FileManager1 \
    --method "org.freedesktop.FileManager1.$1" 2>/dev/null
}
file_manager_up() { [ -s "$BUS_FILE" ] && on_bus gdbus call --session --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.FileManager1 2>/dev/null | grep -q true; }

IPC='window.__VARNELA_IPC__'
start_shell "$OUT/stderr.log"
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'
check "the file manager is on the shell's bus" wait_until 90 file_manager_up

mkdir -p "$HOME/Downloads"
echo rapor >"$HOME/Downloads/rapor.txt"
hook eval main "window.__order = []; window.__revealed = $IPC.invoke('plugin:opener|reveal_item_in_dir', {path: '$HOME/Downloads/rapor.txt'}).then(() => 'answered', (e) => String(e)).finally(() => window.__order.push('reveal')); return true" >/dev/null
check "the file manager is asked to show the file" wait_until 90 grep -q "rapor.txt" "$CALLS"
# What answers first, the reveal or the windows' trivial work asked after it reached the file manager.
OTHERS="await Promise.all([$IPC.invoke('os_lock_state', {}), $IPC.invoke('plugin:window|is_visible', {label: 'login'})]); window.__order.push('others'); return window.__order.join(',')"
first=$(hook eval main "$OTHERS")
check "the windows' trivial calls answer while the reveal is held (order: $first)" grep -q '"value":"others"' <<<"$first"
check "the file manager lets the held reveal go" grep -q '(uint32 1,)' <<<"$(file_manager AnswerHeld)"
check "the reveal answers once the file manager does" wait_for main "return await window.__revealed" '"answered"'

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
