#!/usr/bin/env bash
# Two copies of the real binary (tests/calls/pair.sh): Alice calls Bob, Bob answers and both
# reach an active call; then every renderer of Alice's client is killed while Bob's client is
# held stopped (so that only Alice's side can end the call). Her windows come back signed in and
# without a call, her client tells the server that the call is over (it was this device's call),
# Bob's side, let go, returns to idle, and Alice can call Bob again.
set -uo pipefail
export VARNELA_BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tests/calls/pair.sh"

# The renderer processes under a client (the other client has its own).
renderers() { # root pid
  ps -eo pid=,ppid=,args= | awk -v root="$1" '
    { pid[NR] = $1; parent[NR] = $2; line[NR] = $0 }
    END {
      keep[root] = 1
      for (changed = 1; changed;) { changed = 0; for (i = 1; i <= NR; i++) if (keep[parent[i]] && !keep[pid[i]]) { keep[pid[i]] = 1; changed = 1 } }
      for (i = 1; i <= NR; i++) if (keep[pid[i]] && line[i] ~ /--type=renderer/) print pid[i]
    }'
}
# Every process of a client.
client_tree() { # root pid
  ps -eo pid=,ppid= | awk -v root="$1" '
    { pid[NR] = $1; parent[NR] = $2 }
    END {
      keep[root] = 1; print root
      for (changed = 1; changed;) { changed = 0; for (i = 1; i <= NR; i++) if (keep[parent[i]] && !keep[pid[i]]) { keep[pid[i]] = 1; print pid[i]; changed = 1 } }
    }'
}
# Alice's client told the server that the call is over, within 30 s.
alice_ends() { # call id
  local q='let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>process.exit(JSON.parse(s).items.some((e)=>e.dir==="in"&&e.userId==="u-alice"&&e.event==="call:end"&&e.payload?.callId===process.argv[1])?0:1))'
  for _ in $(seq 450); do curl -sf "$CONTROL/log?kind=rt" | node -e "$q" "$1" && return 0; sleep 0.2; done
  return 1
}
# The server's record of the call: its state, or nothing when it has none.
server_call() { # call id
  curl -sf "$CONTROL/state/calls" | node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>{const c=JSON.parse(s).items.find((x)=>x.callId===process.argv[1]);console.log(c?c.state:"")})' "$1"
}
server_ends() { # call id: within 30 s
  for _ in $(seq 450); do [ "$(server_call "$1")" = ended ] && return 0; sleep 0.2; done
  echo "  the server's call is $(server_call "$1")"; return 1
}
CALL_ID='return document.querySelector("[data-window=call-video]") && window.__varnelaCallOwnerForTesting?.callId || null'

start_client A 7 8
start_client B 9 10
use A; sign_in alice@acme.test Parola123! "alice@acme.test: "
use B; sign_in bob@acme.test Parola123! "bob@acme.test: "
check "both main windows hold a realtime connection" both_connected

use A
check "A opens the chat with Bob" wait_for main "$PAGE const row = [...document.querySelectorAll('[data-window=main] [data-chat-id]')].find((r) => r.dataset.chatId === 'c-ab'); if (!row) return false; row.click(); return true" true
check "A places an audio call" wait_for main "$PAGE return click('[data-qa=call-audio]')" true
use B
check "B rings" wait_for call-toast 'return document.querySelector("[data-window=call-toast]")?.dataset.phase ?? null' '"incoming"'
check "B answers" wait_for call-toast "$PAGE return click('[data-testid=call-accept]')" true
check "B reaches active" wait_for call-video "$PHASE" '"active"'
use A
check "A reaches active" wait_for call-video "$PHASE" '"active"'
call_id=$(hook eval call-video "$CALL_ID" | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
check "the server holds the call as active (${call_id:-no id})" test "$(server_call "${call_id:-none}")" = active

check "A's client has renderers" test -n "$(renderers "${PIDS[0]}")"
B_TREE=$(client_tree "${PIDS[1]}")
# A stopped client would not hear the ending of the run.
trap 'kill -CONT $B_TREE 2>/dev/null; for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; kill ${SERVER:-} 2>/dev/null; cleanup' EXIT
kill -STOP $B_TREE
for p in $(renderers "${PIDS[0]}"); do kill -9 "$p"; done
check "A's main comes back signed in" wait_for main 'return document.querySelector("[data-window=main]")?.dataset.authed ?? null' '"true"'
check "A's call window comes back without a call" wait_for call-video 'const p = document.querySelector("[data-window=call-video]")?.dataset.phase; return p === "none" || p === "idle"' true
check "A's client tells the server that the call is over" alice_ends "${call_id:-none}"
check "the server ends the call" server_ends "${call_id:-none}"
kill -CONT $B_TREE
use B
check "B returns to idle" wait_for call-video "$PHASE" '"idle"'

check "both hold a realtime connection again" both_connected
use A
check "A opens the chat with Bob again" wait_for main "$PAGE const row = [...document.querySelectorAll('[data-window=main] [data-chat-id]')].find((r) => r.dataset.chatId === 'c-ab'); if (!row) return false; row.click(); return true" true
check "A calls Bob again" wait_for main "$PAGE return click('[data-qa=call-audio]')" true
use B
check "B rings for the new call" wait_for call-toast 'return document.querySelector("[data-window=call-toast]")?.dataset.phase ?? null' '"incoming"'
check "B declines it" wait_for call-toast "$PAGE return click('[data-testid=call-decline]')" true
use A
check "A's new call ends" wait_for call-video 'const p = document.querySelector("[data-window=call-video]")?.dataset.phase; return p === "ended" || p === "idle"' true

quit_clients A B
[ $failures -eq 0 ] || { echo "--- stderr A"; grep -a '^\[shell\]\|\[arama\]' "$OUT/A-stderr.log" | tail -30; echo "--- stderr B"; tail -20 "$OUT/B-stderr.log"; }
exit $((failures > 0))
