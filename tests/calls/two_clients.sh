#!/usr/bin/env bash
# Two copies of the real binary under one Xvfb, each with its own home folder, keyring and user,
# signed in to the local test workspace server: Alice calls Bob from the chat header, Bob answers
# in his incoming-call window, both reach an active call and the inbound RTP bytes grow on both
# sides (read from the media owner's statistics through the test hook), Alice ends and both
# return to idle. The engine's fake capture devices stand in for microphone and camera (test runs
# only). Everything runs in a network namespace that has only loopback, so ICE stays on 127.0.0.1.
set -uo pipefail
export VARNELA_BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
CALL_TOOLS="xprop xwininfo"
. "$ROOT/tests/calls/pair.sh"

# The owner's inbound RTP bytes of audio in the call-video page.
INBOUND='const pc = window.__varnelaCallOwnerForTesting?.pc; if (!pc) return -1; let n = 0; (await pc.getStats()).forEach((s) => { if (s.type === "inbound-rtp" && s.kind === "audio") n += s.bytesReceived || 0; }); return n'
bytes_in() { hook eval call-video "$INBOUND" | sed -n 's/.*"value":\([0-9-]*\).*/\1/p'; }
bytes_grow() { # the inbound bytes rise by more than 2,000 (within 90 s)
  local first now
  first=$(bytes_in)
  for _ in $(seq 450); do
    now=$(bytes_in)
    [ -n "$first" ] && [ -n "$now" ] && [ "$first" -ge 0 ] && [ "$now" -gt $((first + 2000)) ] && return 0
    sleep 0.2
  done
  echo "  inbound bytes: ${first:-none} -> ${now:-none}"; return 1
}

# The ringing toast's window, once it is visible.
toast_window() { xdotool search --onlyvisible --name '^(Gelen arama|Incoming call) ' 2>/dev/null | head -1; }
# The topmost viewable window of the program that owns the window (xwininfo lists the root's
# children from the top down; X resource ids share the base of the client's connection).
topmost_of() { # window id
  xwininfo -root -children | awk '/^ +0x/ && /varnela/ {print $1}' | while read -r w; do
    [ $((w >> 21)) = $(($1 >> 21)) ] && xwininfo -id "$w" | grep -q 'IsViewable' && { echo "$w"; break; }; done
}
toast_topmost() { toast=$(toast_window) && [ -n "$toast" ] && [ "$(topmost_of "$toast")" = "$(printf '0x%x' "$toast")" ]; }
# The ringing toast comes to be the topmost visible window of its program, over the main window
# (within 90 s).
toast_on_top() {
  local toast
  wait_until 90 toast_topmost && return 0
  toast=$(toast_window)
  echo "  toast ${toast:-not visible}, topmost viewable window ${toast:+$(topmost_of "$toast")}"
  return 1
}
toast_unfocused() { toast=$(toast_window) && [ -n "$toast" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" != "$toast" ]; }
start_client A 7 8
start_client B 9 10
use A; sign_in alice@acme.test Parola123! "alice@acme.test: "
use B; sign_in bob@acme.test Parola123! "bob@acme.test: "
check "both main windows hold a realtime connection" both_connected

use A
check "A opens the chat with Bob" wait_for main "$PAGE const row = [...document.querySelectorAll('[data-window=main] [data-chat-id]')].find((r) => r.dataset.chatId === 'c-ab'); if (!row) return false; row.click(); return true" true
check "A places an audio call from the chat header" wait_for main "$PAGE return click('[data-qa=call-audio]')" true
check "A is calling" wait_for call-video "$PHASE" '"outgoing"'
use B
check "B rings" wait_for call-toast 'return document.querySelector("[data-window=call-toast]")?.dataset.phase ?? null' '"incoming"'
check "B's ringing toast lies above every main window" toast_on_top
# Both programs share the screen: A's compact window goes aside for the picture of B's screen.
use A
hook eval main "await window.__VARNELA_IPC__.invoke('plugin:window|set_position', { label: 'call-compact', x: 20, y: 700 }); return true" >/dev/null
at_aside() { # the X window of A's compact window lies at 20, 700
  local id
  id=$(client_window A '(Arama|Call) .* varnela')
  [ -n "$id" ] && [ "$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x "," y}')" = 20,700 ]
}
check "A's compact window has moved aside" wait_until 90 at_aside
check "A's compact window has drawn where it went" drawn_at_rest call-compact
use B
check "B's ringing toast has drawn" drawn_at_rest call-toast
check "B's main window has drawn" drawn_at_rest main
# Checked once the toast is on top and has drawn: the shell has shown it, with any focus it gave it.
check "B's ringing toast has not taken the focus" toast_unfocused
import -window root "$OUT/ringing-screen.png" 2>/dev/null
shoot ringing
check "B answers in the incoming-call window" wait_for call-toast "$PAGE return click('[data-testid=call-accept]')" true
check "B reaches active" wait_for call-video "$PHASE" '"active"'
use A
check "A reaches active" wait_for call-video "$PHASE" '"active"'
check "A receives Bob's audio (inbound RTP bytes grow)" bytes_grow
use B
check "B receives Alice's audio (inbound RTP bytes grow)" bytes_grow
shoot active

use A
check "A ends the call" wait_for call-compact "$PAGE return click('[data-testid=call-end]')" true
check "A returns to idle" wait_for call-video "$PHASE" '"idle"'
use B
check "B returns to idle" wait_for call-video "$PHASE" '"idle"'
# The video window of the current client is centred on the monitor of its main window.
CENTRED='const ipc = window.__VARNELA_IPC__; const w = (c) => ipc.invoke(c, { label: "call-video" }); const [p, s, m] = [await w("plugin:window|outer_position"), await w("plugin:window|outer_size"), await ipc.invoke("plugin:window|current_monitor", { label: "main" })]; const x = m.position.x + Math.max(0, (m.size.width - s.width) / 2), y = m.position.y + Math.max(0, (m.size.height - s.height) / 2); return Math.abs(p.x - x) <= 1 && Math.abs(p.y - y) <= 1'
VISIBLE() { echo "return await window.__VARNELA_IPC__.invoke('plugin:window|is_visible', { label: '$1' })"; }
# A video call: both call-video windows show the other side's camera.
WIDTH='return document.querySelector("[data-testid=call-remote]")?.videoWidth > 0'
use A
check "A places a video call from the chat header" wait_for main "$PAGE return click('[data-qa=call-video]')" true
use B
check "B answers the video call" wait_for call-toast "$PAGE return click('[data-testid=call-accept]')" true
check "B shows Alice's camera" wait_for call-video "$WIDTH" true
check "B's video window is centred on the screen of its main window" wait_for main "$CENTRED" true
import -window root "$OUT/video-placed-screen.png" 2>/dev/null
use A
check "A shows Bob's camera" wait_for call-video "$WIDTH" true
check "A's video window is centred on the screen of its main window" wait_for main "$CENTRED" true
# Pictures to look at, not checks: one each, since a window that draws nothing (a hidden page's
# frame) would hold a wait for a drawn page to its bound.
for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
  case "$(xdotool getwindowname "$w" 2>/dev/null)" in *varnela*) import -window "$w" "$OUT/video-$w.png" 2>/dev/null ;; esac
done
# Down to the compact window and back: "switch to video" brings the video window again.
check "A shrinks the video call to the compact window" wait_for call-video "$PAGE return click('[data-testid=call-to-compact]')" true
check "A's compact window shows" wait_for main "$(VISIBLE call-compact)" true
check "A's video window is hidden" wait_for main "$(VISIBLE call-video)" false
import -window root "$OUT/compact-screen.png" 2>/dev/null
check "A switches back to video in the compact window" wait_for call-compact "$PAGE return click('[data-testid=call-to-video]')" true
check "A's video window shows again" wait_for main "$(VISIBLE call-video)" true
check "A's compact window is hidden" wait_for main "$(VISIBLE call-compact)" false
check "the call stayed video, with Bob's camera" wait_for call-video "$WIDTH" true
import -window root "$OUT/back-to-video-screen.png" 2>/dev/null
check "A ends the video call" wait_for call-video "$PAGE return click('[data-testid=call-end]')" true
check "A returns to idle after the video call" wait_for call-video "$PHASE" '"idle"'
use B
check "B returns to idle after the video call" wait_for call-video "$PHASE" '"idle"'
calls_state() { curl -sf "$CONTROL/state/calls" | node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>console.log(JSON.parse(s).items.map((c)=>c.media+":"+c.state+"/"+c.outcome).sort().join(",")))'; }
recorded=$(calls_state)
check "the server recorded an answered audio and an answered video call (got $recorded)" test "$recorded" = "audio:ended/answered,video:ended/answered"

quit_clients A B
[ $failures -eq 0 ] || { echo "--- stderr A"; tail -20 "$OUT/A-stderr.log"; echo "--- stderr B"; tail -20 "$OUT/B-stderr.log"; }
exit $((failures > 0))
