#!/usr/bin/env bash
# A tray watcher that holds its answers (a panel that is busy) holds up no window work, in the
# real binary: the session bus's StatusNotifierWatcher (a test stand-in that owns the name before
# the shell starts) takes every call and holds its answer; meanwhile main's page boots, changes
# the dock's count and the tray's unread state (the icon's dot) and asks the windows' thread for
# trivial answers (a native command, a window plugin call), which must answer while the watcher
# still holds. Once it answers, the tray's item registers with it: a tray that gave up on its
# question to the watcher (timed out while it held the windows' thread) never does.
# Usage: held_tray.sh VARNELA OUT_DIR
set -uo pipefail
VARNELA_BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v gdbus >/dev/null || ! /usr/bin/python3 -c 'import gi' 2>/dev/null; then
  echo "SKIP: gdbus or python3-gi is not installed"
  exit 77
fi
BIN=
. "$ROOT/tests/shell/hooks.sh"

# The watcher joins the bus dbus-run-session starts for the shell, and owns its name before the
# shell starts.
CALLS=$TMP/watcher-calls
: >"$CALLS"
export VARNELA_BIN WATCHER="$ROOT/tests/shell/held_tray_watcher.py" CALLS READY=$TMP/watcher-ready BUS_FILE=$TMP/bus
BIN=$TMP/with-watcher.sh
cat >"$BIN" <<'SH'
#!/bin/sh
echo "$DBUS_SESSION_BUS_ADDRESS" >"$BUS_FILE"
/usr/bin/python3 "$WATCHER" "$CALLS" "$READY" &
for _ in $(seq 900); do [ -s "$READY" ] && break; sleep 0.1; done
exec "$VARNELA_BIN"
SH
chmod +x "$BIN"
on_bus() { DBUS_SESSION_BUS_ADDRESS=$(cat "$BUS_FILE") "$@"; }
calls() { tr '\n' ';' <"$CALLS"; }

IPC='window.__VARNELA_IPC__'
start_shell "$OUT/stderr.log"
check "the watcher owns its name before the shell starts" wait_until 90 test -s "$READY"
check "the shell asks the watcher" wait_until 90 test -s "$CALLS"
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'

# A trivial call answers in well under the bus's call time-out (25 s) when the windows' thread is free.
OTHERS="await $IPC.invoke('plugin:window|set_badge_count', {label: 'main', value: 3}); await $IPC.invoke('update_tray', {state: {unread: 3}}); await Promise.all([$IPC.invoke('os_lock_state', {}), $IPC.invoke('plugin:window|is_visible', {label: 'login'})]); return 'answered'"
got=$(HOOK_TIMEOUT=20 hook eval main "$OTHERS")
check "the dock count, the tray's unread dot and the windows' trivial calls answer while the watcher holds ($got)" \
  grep -q '"value":"answered"' <<<"$got"
held_before=$(calls)
let_go=$(on_bus gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /HeldWatcher \
  --method org.varnela.HeldWatcher.AnswerHeld 2>&1)
check "the watcher lets the calls it held go ($let_go; held: $held_before)" grep -q '(uint32 [1-9]' <<<"$let_go"
check "the tray goes on once the watcher answers: its item registers with it (calls: $(calls))" \
  wait_until 90 grep -q '^RegisterStatusNotifierItem ' "$CALLS"
item_id() {
  local service
  service=$(sed -n 's/^RegisterStatusNotifierItem //p' "$CALLS" | tail -1)
  on_bus gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Id 2>/dev/null
}
check "the registered item is the application's ($(item_id))" grep -q "<'varnela'>" <<<"$(item_id)"

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
