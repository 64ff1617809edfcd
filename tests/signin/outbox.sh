#!/usr/bin/env bash
# What the user sends through the real binary either arrives or says plainly that it did not.
# Online: a message the server refuses once shows failed, its retry goes, and two more follow;
# the server holds all three once, in writing order, and each row shows as sent. Offline: three
# messages are written while every handshake is refused, the client is killed (kill -9) and
# started again; the three rows show as the user's own, queued; once the server takes handshakes
# again they are delivered once each in writing order, and the one the server refuses for good
# shows as failed with its retry, which then goes. Screenshots of the chat go to OUT.
set -uo pipefail
export VARNELA_BIN="$1"
BIN="$(cd "$(dirname "$0")" && pwd)/with-keyring.sh"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"

control() { # method, path, [JSON body]
  curl -sf -X "$1" -H 'Content-Type: application/json' ${3:+-d "$3"} "$CONTROL$2"
}
FIELD='document.querySelector("[data-testid=composer-input]")'
# Writes a text into the composer as typing does and presses Enter.
SEND='const send = (v) => { const el = '"$FIELD"'; Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(el, v); el.dispatchEvent(new Event("input", {bubbles: true})); el.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true})); return true; };'
send() { # text: sent once the field has emptied
  hook eval main "$SEND return send('$1')" >/dev/null
  wait_for main "return $FIELD.value" '""'
}
# Each word's own rows with their states, "word:state/state", joined by commas; a word whose row
# is missing shows no state.
ROWS='const rows = (words) => words.map((w) => w + ":" + [...document.querySelectorAll("[data-qa=msg][data-own=true]")].filter((r) => r.textContent.includes(w)).map((r) => r.dataset.state).join("/")).join(",");'
# Sent means the server numbered it: "sent", or a receipt state past it.
SETTLED='const settled = (words) => rows(words).split(",").every((e) => /:(sent|delivered|read)$/.test(e));'
# The texts of the chat's messages on the server that contain the marker, in seq order.
stored() { # marker
  control GET /state/conversations/c-ab/messages |
    node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>console.log(JSON.parse(s).items.sort((a,b)=>a.seq-b.seq).map((m)=>m.text).filter((t)=>(t??"").includes(process.argv[1])).join(",")))' "$1"
}
stored_is() { # marker, expected texts
  local got
  got=$(stored "$1")
  [ "$got" = "$2" ] || { echo "  stored: $got"; return 1; }
}
open_chat() { # conversation id
  wait_for main "const row = document.querySelector('[data-qa=chat-row][data-chat-id=$1]'); if (!row) return false; row.click(); return !!$FIELD" true
}
# The outbox's records in the page's realtime database, by status ("pending:3").
OUTBOX='const names = (await indexedDB.databases()).map((d) => d.name).filter((n) => n.startsWith("varnela-socket-core-")); const counts = {}; for (const name of names) { const db = await new Promise((ok, no) => { const r = indexedDB.open(name); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); }); if (db.objectStoreNames.contains("messages")) { const all = await new Promise((ok) => { const r = db.transaction("messages").objectStore("messages").getAll(); r.onsuccess = () => ok(r.result); }); for (const m of all) counts[m.status] = (counts[m.status] ?? 0) + 1; } db.close(); } return Object.entries(counts).map(([k, v]) => k + ":" + v).join(",");'
# The test build's own process: the child of the session that runs the binary.
client_pid() {
  local p exe
  exe=$(readlink -f "$VARNELA_BIN")
  for p in $(pgrep -P "$SHELL_PID"); do [ "$(readlink -f /proc/$p/exe 2>/dev/null)" = "$exe" ] && echo "$p"; done
}

start_shell "$OUT/stderr.log"
sign_in alice@acme.test Parola123!
MAIN=$(window_id 'varnela — Belkot')
check "the chat with Bora opens" open_chat c-ab

# ---- online: refused once, retried, two more ----
control POST /faults/ack '{"event": "msg:send", "mode": "refuse", "code": "NOT_ALLOWED", "retryable": false}' >/dev/null
check "the first message is written" send mesaj-bir
check "the refused message shows failed, with its retry" wait_for main "$ROWS const r = document.querySelector('[data-qa=msg][data-state=failed] [data-qa=msg-retry]'); return rows(['mesaj-bir']) === 'mesaj-bir:failed' && !!r" true
shot main "$MAIN" outbox-refused
check "its retry is clicked" answers_now main "const r = document.querySelector('[data-qa=msg][data-state=failed] [data-qa=msg-retry]'); r?.click(); return !!r" true
check "its retry is acknowledged and shows as sent" wait_for main "$ROWS $SETTLED return settled(['mesaj-bir'])" true
check "the second message is written" send mesaj-iki
check "the third message is written" send mesaj-uc
check "all three show as sent" wait_for main "$ROWS $SETTLED return settled(['mesaj-bir', 'mesaj-iki', 'mesaj-uc'])" true
check "the server holds all three once, in writing order" wait_until 90 stored_is mesaj- mesaj-bir,mesaj-iki,mesaj-uc
shot main "$MAIN" outbox-sent

# ---- offline: three written, the client killed and started again ----
control POST /faults/handshake '{"code": "SERVICE_UNAVAILABLE", "times": 0}' >/dev/null
control POST /sockets/close '{"userId": "u-alice", "mode": "transport"}' >/dev/null
check "the connection is lost" wait_for main "return document.querySelector('[data-testid=connection-bar]')?.dataset.state !== 'hidden'" true
for word in kuyruk-dort kuyruk-bes kuyruk-alti; do check "$word is written offline" send "$word"; done
check "the three rows are mine and queued" wait_for main "$ROWS return rows(['kuyruk-dort', 'kuyruk-bes', 'kuyruk-alti'])" '"kuyruk-dort:queued,kuyruk-bes:queued,kuyruk-alti:queued"'
check "the outbox holds the three" wait_for main "$OUTBOX" '"pending:3"'
PID=$(client_pid)
check "the client's process is found (${PID:-none})" test -n "$PID"
kill -9 "$PID"
wait_exit
check "the killed client is gone" test -z "$(client_pid 2>/dev/null)"

# The server will refuse the last of them for good.
control POST /faults/ack '{"event": "msg:send", "mode": "refuse", "code": "NOT_ALLOWED", "retryable": false, "payloadIncludes": "kuyruk-alti"}' >/dev/null
start_shell "$OUT/stderr-2.log"
check "main comes back signed in after the restart" wait_for main 'return document.querySelector("[data-window=main]")?.dataset.authed ?? null' '"true"'
check "the chat with Bora opens again" open_chat c-ab
check "after the restart the three rows are mine and queued, in writing order" wait_for main "$ROWS const order = [...document.querySelectorAll('[data-qa=msg][data-own=true]')].map((r) => ['kuyruk-dort', 'kuyruk-bes', 'kuyruk-alti'].find((w) => r.textContent.includes(w))).filter(Boolean).join(','); return rows(['kuyruk-dort', 'kuyruk-bes', 'kuyruk-alti']) + ';' + order" '"kuyruk-dort:queued,kuyruk-bes:queued,kuyruk-alti:queued;kuyruk-dort,kuyruk-bes,kuyruk-alti"'
MAIN=$(window_id 'varnela — Belkot')
shot main "$MAIN" outbox-restarted-queued
check "nothing was sent while the server refused the handshakes" stored_is kuyruk- ""

control DELETE /faults/handshake >/dev/null
check "once connected the two go and show as sent" wait_for main "$ROWS $SETTLED return settled(['kuyruk-dort', 'kuyruk-bes'])" true
check "the one refused for good shows failed with its retry" wait_for main "$ROWS const row = [...document.querySelectorAll('[data-qa=msg][data-own=true]')].find((r) => r.textContent.includes('kuyruk-alti')); return rows(['kuyruk-alti']) + ':' + !!row?.querySelector('[data-qa=msg-retry]')" '"kuyruk-alti:failed:true"'
check "the server holds the two once each, in writing order" wait_until 90 stored_is kuyruk- kuyruk-dort,kuyruk-bes
shot main "$MAIN" outbox-restarted-failed
check "its retry is clicked" answers_now main "const b = [...document.querySelectorAll('[data-qa=msg][data-own=true]')].find((r) => r.textContent.includes('kuyruk-alti'))?.querySelector('[data-qa=msg-retry]'); b?.click(); return !!b" true
check "its retry goes and shows as sent" wait_for main "$ROWS $SETTLED return settled(['kuyruk-dort', 'kuyruk-bes', 'kuyruk-alti'])" true
check "the server holds all three once each, in writing order" wait_until 90 stored_is kuyruk- kuyruk-dort,kuyruk-bes,kuyruk-alti
check "the outbox is empty" wait_for main "$OUTBOX" '""'

echo "eval 999 main await window.__VARNELA_IPC__.invoke('quit_app', {})" >&6
wait_exit
check "quit_app ends the run with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- the outbox in the first run"; grep -a 'MessageQueue\|\[sending\]' "$OUT/stderr.log" | tail -30; echo "--- stderr"; tail -30 "$OUT/stderr-2.log"; }
exit $((failures > 0))
