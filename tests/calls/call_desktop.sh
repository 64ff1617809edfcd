#!/usr/bin/env bash
# An incoming call on the desktop, with the real binary twice under one Xvfb: Bob's session
# holds the stand-in tray watcher and notification server (fake_desktop_bus). While Bob works
# in another window, Alice calls: the call rings in Bob's incoming-call window without taking
# the focus and raises one notification, which answering withdraws; the system close of Bob's
# compact call window hides it while the call goes on, and the tray menu then carries the way
# back to the call. Then Bob's calls tab lists the call (with seeded rows beside it); its
# screenshots in Turkish and English, light and dark, with rows and empty, go to OUT.
# Call windows are driven only by their data-window/data-phase marks, call commands and the
# shell's window state.
set -uo pipefail
export VARNELA_BIN="$1"
DESK="$2"
OUT="$3"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
CALL_TOOLS="python3 xprop"
. "$ROOT/tests/calls/pair.sh"

IPC='const ipc = window.__VARNELA_IPC__;'
visible() { # label: the shell's visibility of the window, asked from main
  hook eval main "$IPC return await ipc.invoke('plugin:window|is_visible', {label: '$1'})" | sed -n 's/.*"value":\([a-z]*\).*/\1/p'
}
focused() { # label
  hook eval main "$IPC return await ipc.invoke('plugin:window|is_focused', {label: '$1'})" | sed -n 's/.*"value":\([a-z]*\).*/\1/p'
}
is_visible() { for _ in $(seq 450); do [ "$(visible "$1")" = "$2" ] && return 0; sleep 0.2; done; return 1; }
call_cmd() { # window, command: a call command as that call window sends it
  hook eval "$1" "$IPC await ipc.invoke('plugin:event|emit', {event: 'call:cmd', payload: {cmd: '$2'}}); return true" >/dev/null
}
phase_of() { # window
  echo "return document.querySelector('[data-window=$1]')?.dataset.phase ?? null"
}
ask_desk() { # client, python expression over the answer j, ctl args...
  local c=$1 expr=$2; shift 2
  desk "$c" "$@" | python3 -c "import json, sys; j = json.load(sys.stdin); print($expr)"
}
# Screenshots the client's main window once its page has come to rest and drawn what it rendered.
shot_main() { # client, name
  local id
  id=$(client_window "$1" 'varnela — Belkot')
  colours=0
  use "$1"
  [ -n "$id" ] && check "$2: main has drawn it at rest" drawn_at_rest main && screenshot_rendered "$id" "$OUT/$2.png"
  check "screenshot $2 ($colours colours)" test "$colours" -gt 2
}

# Bob's pages start in Turkish whatever the system's language.
mkdir -p "$TMP/B/home/.config/com.tiskaro.varnela.desktop"
echo '{"settings":{"language":"tr"}}' >"$TMP/B/home/.config/com.tiskaro.varnela.desktop/settings.json"
start_client A 7 8
start_client B 9 10 "$DESK"
use A; sign_in alice@acme.test Parola123! "alice@acme.test: "
use B; sign_in bob@acme.test Parola123! "bob@acme.test: "
check "both main windows hold a realtime connection" both_connected

# The empty calls tab first.
use B
check "B opens the calls tab" wait_for main "$PAGE return click('[data-qa=rail-calls]') && !!document.querySelector('[data-testid=calls-tab]')" true
check "the calls tab is empty" wait_for main "return document.querySelector('[data-qa=calls-empty]')?.textContent ?? null" '"Arama geçmişi boş"'
shot_main B calls-empty-tr-light
hook eval main "$PAGE return click('[data-qa=rail-chats]')" >/dev/null

# Older rows of every kind, listed below the call that follows.
day=$((24 * 3600 * 1000))
now=$(date +%s%3N)
iso() { node -e "console.log(new Date($1).toISOString())"; }
entry() { # callId, direction, outcome, media, kind, start ms, seconds, peer JSON, number JSON, label JSON
  echo "{\"userId\":\"u-bob\",\"entry\":{\"callId\":\"$1\",\"direction\":\"$2\",\"outcome\":\"$3\",\"media\":\"$4\",\"kind\":\"$5\",\"startedAt\":\"$(iso "$6")\",\"durationSeconds\":$7,\"peer\":$8,\"peerNumber\":$9,\"toLabel\":${10}}}"
}
carol='{"userId":"u-carol","name":"Ceren Çelik","title":""}'
nobody='{"userId":null,"name":"","title":""}'
# The server lists the newest entry first by the order it took them: oldest first here.
seed="{\"callHistory\":[$(entry s4 out no_answer audio p2p $((now - 4 * day)) 0 "$carol" null null),$(entry s1 in missed video p2p $((now - 3 * day)) 0 "$carol" null null),$(entry s3 in missed audio pstn_in $((now - 2 * day)) 0 "$nobody" '"anonymous"' null),$(entry s2 out answered audio pstn_out $((now - day)) 187 "$nobody" '"+902125550101"' '"Destek"')]}"
curl -sf -X POST "$CONTROL/seed" -H 'content-type: application/json' -d "$seed" >/dev/null
check "the seeded rows were taken" test $? = 0

# Bob works in another window of the program while Alice calls.
hook eval main "$IPC await ipc.invoke('plugin:window|show', {label: 'settings'}); await ipc.invoke('plugin:window|set_focus', {label: 'settings'}); return true" >/dev/null
check "B's main window has lost the focus" wait_for main 'return document.hasFocus()' false
use A
check "A opens the chat with Bob" wait_for main "$PAGE const row = [...document.querySelectorAll('[data-window=main] [data-chat-id]')].find((r) => r.dataset.chatId === 'c-ab'); if (!row) return false; row.click(); return true" true
check "A places an audio call from the chat header" wait_for main "$PAGE return click('[data-qa=call-audio]')" true
check "A is calling" wait_for call-video "$PHASE" '"outgoing"'

use B
check "B rings in the incoming-call window" wait_for call-toast "$(phase_of call-toast)" '"incoming"'
check "the incoming-call window is shown" is_visible call-toast true
check "the incoming-call window did not take the focus (got $(focused call-toast))" test "$(focused call-toast)" = false
ring_notes() { ask_desk B "[(n['id'], n['summary'], n['body']) for n in j['notes'] if n.get('body', '').startswith('Gelen arama')]" notes; }
one_ring() { [[ "$(ring_notes)" == "[("*", 'Varnela', 'Gelen arama: Alice Aksoy')]" ]]; }
check "one incoming-call notification names Alice" wait_until 90 one_ring
shoot ringing
ring_id=$(ask_desk B "[n['id'] for n in j['notes'] if n.get('body', '').startswith('Gelen arama')][0]" notes)

call_cmd call-toast accept
check "B reaches active" wait_for call-video "$PHASE" '"active"'
ring_closed() { test "$(ask_desk B "{'closed': $ring_id} in j['notes']" notes)" = True; }
check "answering withdraws the notification" wait_until 90 ring_closed
check "the compact call window is shown" is_visible call-compact true
use A
check "A reaches active" wait_for call-video "$PHASE" '"active"'

use B
compact=$(client_window B 'Arama — varnela')
check "B's compact window is found (${compact:-none})" test -n "$compact"
python3 "$ROOT/tests/calls/wm_close.py" "$compact"
check "the system close hides the compact window" is_visible call-compact false
return_line() { desk B menu | grep -q 'Aramaya dön'; }
check "the tray menu shows the way back to the call" wait_until 90 return_line
# The close has been handled (main took it as a hide of a running call); a command the compact
# window sends after it reaches the same call, still running: the close did not end it.
call_cmd call-compact mute
MUTED='const w = document.querySelector("[data-window=call-compact]"); return w?.dataset.phase + " " + w?.querySelector("[data-testid=call-mute]")?.title'
check "the call goes on after the close: a later mute reaches it" wait_for call-compact "$MUTED" '"active Sesi aç"'
check "the call goes on" wait_for call-video "$PHASE" '"active"'
shoot closed

use A
call_cmd call-compact end
check "A returns to idle" wait_for call-video "$PHASE" '"idle"'
use B
check "B returns to idle" wait_for call-video "$PHASE" '"idle"'

hook eval main "$IPC await ipc.invoke('plugin:window|hide', {label: 'settings'}); await ipc.invoke('plugin:window|show', {label: 'main'}); await ipc.invoke('plugin:window|set_focus', {label: 'main'}); return true" >/dev/null
check "B's calls tab lists the call and the seeded rows" wait_for main "$PAGE click('[data-qa=rail-calls]'); return document.querySelectorAll('[data-qa=call-row]').length" 5
check "the answered call is the newest row" wait_for main "return document.querySelector('[data-qa=call-row] [data-qa=call-row-name]')?.textContent ?? null" '"Alice Aksoy"'
hook eval main "const r = document.querySelector('[data-qa=call-row]'); r.dispatchEvent(new MouseEvent('mouseover', {bubbles: true})); return true" >/dev/null
check "the newest row shows its actions under the pointer" wait_for main "return !!document.querySelector('[data-qa=call-row] [data-qa=call-row-actions]')" true
shot_main B calls-rows-tr-light
# The two missed incoming rows; Bob's own call that nobody answered is not one he missed.
check "the missed switch keeps the missed rows" wait_for main "$PAGE click('[data-qa=calls-filter-missed]'); return document.querySelectorAll('[data-qa=call-row]').length" 2
hook eval main "$PAGE return click('[data-qa=calls-filter-all]')" >/dev/null
hook eval main "$IPC await ipc.invoke('plugin:event|emit', {event: 'theme:mode', payload: {mode: 'dark'}}); return true" >/dev/null
check "main is dark" wait_for main 'return document.documentElement.dataset.theme' '"dark"'
shot_main B calls-rows-tr-dark
hook eval main "$IPC await ipc.invoke('plugin:event|emit', {event: 'settings:changed', payload: {language: 'en'}}); return true" >/dev/null
check "the calls tab speaks English" wait_for main "return document.querySelector('[data-testid=calls-tab]')?.textContent.includes('Calls') ?? null" true
shot_main B calls-rows-en-dark
hook eval main "$PAGE click('[data-qa=calls-filter-missed]'); return true" >/dev/null
hook eval main "$IPC await ipc.invoke('plugin:event|emit', {event: 'theme:mode', payload: {mode: 'light'}}); return true" >/dev/null
check "main is light" wait_for main 'return document.documentElement.dataset.theme' '"light"'
shot_main B calls-missed-en-light
# Deleting rows down to an empty missed list, one at a time through the row's menu (its last
# item deletes): each deletion takes its row off the list before the next menu opens.
CALL_ROWS='return document.querySelectorAll("[data-qa=call-row]").length'
MENU_OPEN='if (!document.querySelector("[role=menuitem]")) document.querySelector("[data-qa=call-row]")?.dispatchEvent(new MouseEvent("contextmenu", {bubbles: true, clientX: 120, clientY: 160})); return !!document.querySelector("[role=menuitem]")'
check "the missed list holds its two rows" wait_for main "$CALL_ROWS" 2
for left in 1 0; do
  check "the first row's menu opens (to leave $left)" wait_for main "$MENU_OPEN" true
  hook eval main '[...document.querySelectorAll("[role=menuitem]")].at(-1).click(); return true' >/dev/null
  check "deleting a row leaves $left" wait_for main "$CALL_ROWS" $left
done
check "the missed list is empty after deleting its rows" wait_for main "return document.querySelector('[data-qa=calls-empty]')?.textContent ?? null" '"No missed calls"'
shot_main B calls-empty-en-light
hook eval main "$IPC await ipc.invoke('plugin:event|emit', {event: 'theme:mode', payload: {mode: 'dark'}}); return true" >/dev/null
hook eval main "$IPC await ipc.invoke('plugin:event|emit', {event: 'settings:changed', payload: {language: 'tr'}}); return true" >/dev/null
check "back in Turkish" wait_for main "return document.querySelector('[data-qa=calls-empty]')?.textContent ?? null" '"Cevapsız arama yok"'
shot_main B calls-empty-tr-dark

quit_clients A B
[ $failures -eq 0 ] || { echo "--- stderr A"; tail -20 "$OUT/A-stderr.log"; echo "--- stderr B"; tail -20 "$OUT/B-stderr.log"; }
exit $((failures > 0))
