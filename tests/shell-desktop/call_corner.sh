#!/usr/bin/env bash
# The incoming-call window beside a real notification server (Debian's dunst, as installed):
# signed in to the local test workspace, a call from Bora rings; the call's toast stays up as a
# critical one while it rings, the incoming-call window is placed where the notification stack
# does not cover it, and once the caller gives up the toast is withdrawn. A picture of the
# whole screen goes to OUT (call-corner.png).
set -uo pipefail
export VARNELA_BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/requirements.sh"
require_workspace Xvfb dbus-run-session dunst dunstctl python3
# The notification server, the keyring and the shell share one session bus.
if [ -z "${VARNELA_SMOKE_BUS:-}" ]; then
  exec env VARNELA_SMOKE_BUS=1 dbus-run-session -- bash "$0" "$@"
fi
BIN="$ROOT/tests/signin/with-keyring.sh"
. "$ROOT/tests/signin/workspace.sh"

. "$ROOT/tests/shell-desktop/dunst.sh"
start_dunst "$OUT/dunst.log"

mkdir -p "$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop"
echo '{"settings":{"language":"tr"}}' >"$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop/settings.json"
start_shell "$OUT/stderr.log"
sign_in alice@acme.test Parola123!
check "the first sync has settled" wait_until 90 grep -q '\[DeltaSync\] Complete' "$OUT/stderr.log"

# The call rings with its toast while the user works in another window (settings here).
IPC='const ipc = window.__VARNELA_IPC__;'
hook eval settings "$IPC await ipc.invoke('plugin:window|show', {label: 'settings'}); await ipc.invoke('plugin:window|set_focus', {label: 'settings'}); return true" >/dev/null
check "main has lost the focus" wait_for main 'return document.hasFocus()' false

# Bora calls from a connection of his own, and gives up when told.
cat >"$TMP/caller.mjs" <<JS
import { randomUUID } from 'node:crypto';
import { createInterface } from 'node:readline';
import { apiClient, connectSocket, emitAck, once } from '$ROOT/testing/workspace/lib/testclient.js';
const api = apiClient('$HOST');
const login = await api.login('bob@acme.test', 'Parola123!');
const socket = await connectSocket('$HOST', { token: login.tokens.accessToken, deviceId: login.tokens.deviceId });
await once(socket, 'conn:ready');
const callId = randomUUID();
console.log(JSON.stringify(await emitAck(socket, 'call:invite', { callId, convId: 'c-ab', media: 'audio' })));
for await (const line of createInterface({ input: process.stdin })) {
  if (line !== 'cancel') continue;
  console.log(JSON.stringify(await emitAck(socket, 'call:cancel', { callId, deviceId: login.tokens.deviceId })));
  break;
}
socket.close();
process.exit(0);
JS
coproc CALLER { exec node "$TMP/caller.mjs" 2>&1; }
exec 7<&"${CALLER[0]}" 8>&"${CALLER[1]}"
read -r -t 20 invited <&7
check "Bora's call is placed ($invited)" grep -q '"ok":true' <<<"$invited"
card_id() { xdotool search --onlyvisible --name '^Gelen arama' 2>/dev/null | head -1; }
stack_id() { xdotool search --onlyvisible --class '^Dunst$' 2>/dev/null | head -1; }
card_up() { test -n "$(card_id)"; }
stack_up() { test -n "$(stack_id)"; }
check "the incoming-call window is shown" wait_until 90 card_up
check "the call's toast is on screen" wait_until 90 stack_up
displayed() { test "$(dunstctl count displayed 2>/dev/null)" = "$1"; }
check "one toast is displayed" wait_until 90 displayed 1
geometry() { # window id: x y width height
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}
card=$(card_up && geometry "$(card_id)")
stack=$(stack_up && geometry "$(stack_id)")
echo "  card: $card, notifications: $stack"
apart() {
  [ -n "$card" ] && [ -n "$stack" ] || return 1
  python3 - "$card" "$stack" <<'PY'
import sys
cx, cy, cw, ch = map(int, sys.argv[1].split())
sx, sy, sw, sh = map(int, sys.argv[2].split())
sys.exit(0 if cx >= sx + sw or sx >= cx + cw or cy >= sy + sh or sy >= cy + ch else 1)
PY
}
check "the notification stack does not cover the incoming-call window" apart
check "the incoming-call window has drawn its card" drawn call-toast
import -window root "$OUT/call-corner.png"

# The caller gives up: the window goes and the toast is withdrawn.
echo cancel >&8
read -r -t 20 cancelled <&7
check "Bora gives up ($cancelled)" grep -q '"ok":true' <<<"$cancelled"
check "the toast is withdrawn once it stops ringing" wait_until 90 displayed 0

quit_shell
check "quit ends with 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -30 "$OUT/stderr.log"; }
exit $((failures > 0))
