#!/usr/bin/env bash
# Two copies of the real binary (tests/calls/pair.sh): Alice calls Bob, Bob answers and both
# reach an active call, an audio call and then a video call. Mid-call only the renderer of
# Alice's main window is killed; her call windows run on a renderer of their own and live on.
# Her main page comes back without a call, and within CAPTURE_BOUND seconds of the kill every
# microphone and camera track that any of her pages captured has ended and the media owner holds
# no connection; the server ends the call and Bob's side returns to idle.
set -uo pipefail
export VARNELA_BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tests/calls/pair.sh"

# Seconds from the kill by which no capture of Alice's may still be open: main's page starts
# again (a second's delay in the shell), boots and tells the call windows that there is no call.
CAPTURE_BOUND=30
LABELS="main login settings call-compact call-video call-toast"
# The tracks a page captured, as "kind:state" words ("none" for a page that captured nothing).
CAPTURES='const t = window.__varnelaCapturesForTesting?.() ?? []; return t.length ? t.map((x) => x.kind + ":" + x.readyState).join(" ") : "none"'
captures() { hook eval "$1" "$CAPTURES" | sed -n 's/.*"value":"\([^"]*\)".*/\1/p'; }
# The call-video page holds live captures of every kind named.
holds_live() { # kinds...
  local k
  got=$(captures call-video)
  for k in "$@"; do case " $got " in *" $k:live "*) ;; *) return 1 ;; esac; done
}
capturing() { # kinds...
  for _ in $(seq 450); do holds_live "$@" && return 0; sleep 0.2; done
  echo "  call-video captures: ${got:-no answer}"; return 1
}
# Every page answers, and none holds a capture that has not ended.
all_ended() {
  local label got
  for label in $LABELS; do
    got=$(HOOK_TIMEOUT=5 captures "$label")
    [ -n "$got" ] || { last="$label: no answer"; return 1; }
    case " $got " in *":live "*) last="$label: $got"; return 1 ;; esac
  done
  # The owner's connection is gone with them.
  got=$(HOOK_TIMEOUT=5 hook eval call-video 'return window.__varnelaCallOwnerForTesting?.pc ? "open" : "closed"')
  case "$got" in *'"closed"'*) return 0 ;; esac
  last="call-video connection: $got"; return 1
}
captures_end_in_bound() { # seconds since the kill
  local deadline=$(($1 + CAPTURE_BOUND))
  last=""
  while [ $SECONDS -lt $deadline ]; do all_ended && return 0; sleep 0.5; done
  all_ended && return 0
  echo "  $CAPTURE_BOUND s after the kill, still open: $last"
  for label in $LABELS; do echo "    $label: $(HOOK_TIMEOUT=5 captures "$label")"; done
  return 1
}
# The renderer of Alice's main window ends: the engine's own way of killing a page's renderer.
kill_main_renderer() { hook load main chrome://kill >/dev/null; }

start_client A 7 8
start_client B 9 10
use A; sign_in alice@acme.test Parola123! "alice@acme.test: "
use B; sign_in bob@acme.test Parola123! "bob@acme.test: "
check "both main windows hold a realtime connection" both_connected

for media in audio video; do
  use A
  check "A opens the chat with Bob ($media)" wait_for main "$PAGE const row = [...document.querySelectorAll('[data-window=main] [data-chat-id]')].find((r) => r.dataset.chatId === 'c-ab'); if (!row) return false; row.click(); return true" true
  check "A places a $media call" wait_for main "$PAGE return click('[data-qa=call-$media]')" true
  use B
  check "B rings ($media)" wait_for call-toast 'return document.querySelector("[data-window=call-toast]")?.dataset.phase ?? null' '"incoming"'
  check "B answers ($media)" wait_for call-toast "$PAGE return click('[data-testid=call-accept]')" true
  check "B reaches active ($media)" wait_for call-video "$PHASE" '"active"'
  use A
  check "A reaches active ($media)" wait_for call-video "$PHASE" '"active"'
  if [ "$media" = video ]; then kinds="audio video"; else kinds="audio"; fi
  check "A's call window captures $kinds" capturing $kinds
  killed_at=$SECONDS
  kill_main_renderer
  check "A's main comes back signed in ($media)" wait_for main 'return document.querySelector("[data-window=main]")?.dataset.authed ?? null' '"true"'
  check "every capture of A's pages has ended within $CAPTURE_BOUND s of the kill ($media)" captures_end_in_bound $killed_at
  check "A's call window shows no call ($media)" wait_for call-video 'const p = document.querySelector("[data-window=call-video]")?.dataset.phase; return p === "none" || p === "idle"' true
  use B
  check "B returns to idle ($media)" wait_for call-video "$PHASE" '"idle"'
  check "both hold a realtime connection again ($media)" both_connected
done

quit_clients A B
[ $failures -eq 0 ] || { echo "--- stderr A"; grep -a '^\[shell\]\|\[arama\]\|callMedia' "$OUT/A-stderr.log" | tail -30; echo "--- stderr B"; tail -20 "$OUT/B-stderr.log"; }
exit $((failures > 0))
