#!/usr/bin/env bash
# The shell's guards around its pages, in the real binary under Xvfb: a navigation the guard
# refuses leaves main's native listeners in place (an event and the watchdog's ping still reach
# it); no window zooms by Ctrl+wheel or by the zoom keys; a page cannot send the native side's
# own events (the shell refuses the emit and main does nothing). Screenshots go to OUT.
set -uo pipefail
BIN="$1"
OUT="$2"
for tool in xdotool xwininfo import convert; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
. "$(dirname "$0")/hooks.sh"
# A cycle of a second: a page of a loaded machine may take a moment to answer, three in a row it may not.
export VARNELA_TEST_WATCHDOG_MS=1000
start_shell "$OUT/stderr.log"
LOG="$OUT/stderr.log"
warned() { grep -c 'turdur yanıt vermiyor' "$LOG"; }
window_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
on_screen() { test -n "$(window_id "$1")"; }

check "login boots" wait_for login 'return window.__VARNELA_IPC__ ? window.__VARNELA_IPC__.label : null' '"login"'
check "main boots" wait_for main 'return document.getElementById("root").childElementCount > 0' true
# No warning over three whole cycles of the watchdog while main answers.
no_new_warning() { local before; before=$(warned); watchdog_cycles 4 && test "$(warned)" = "$before"; }
# The cycles before main's page listened may have missed; from its first ping seen on it answers.
check "main hears the watchdog" watchdog_cycles 1
check "main answers the watchdog once it listens" no_new_warning

# A navigation away from the app origin, refused by the guard: main keeps its page and its
# listeners.
listen_main='const i = window.__VARNELA_IPC__; window.__got = []; const id = i.events.registerListener("guards:note", (e) => window.__got.push(e.source + ":" + e.payload.n)); await i.invoke("plugin:event|listen", {event: "guards:note", id}); return true'
check "main listens to a note" wait_for main "$listen_main" true
hook eval main "window.__stay = 'same page'; setTimeout(() => { location.href = 'https://example.test/away'; }, 100); return true" >/dev/null
# The guard decides before anything loads: once it has logged the refusal, nothing replaces the page.
check "the navigation was refused" wait_until 90 grep -q 'navigation of window main to https://example.test/away blocked' "$LOG"
check "main kept its page" wait_for main 'return window.__stay' '"same page"'
hook eval login 'await window.__VARNELA_IPC__.invoke("plugin:event|emit", {event: "guards:note", payload: {n: 1}}); return true' >/dev/null
check "an event still reaches main" wait_for main 'return window.__got.join(",")' '"login:1"'
check "main still answers the watchdog's ping" no_new_warning
# A document that does replace the page is seen as one: a reload of main.
replaced() { grep -c "new document in window $1\$" "$LOG"; }
before=$(replaced main)
hook eval main 'location.reload(); return true' >/dev/null
check "a reload of main is a new document" wait_for main 'return window.__stay ?? "fresh"' '"fresh"'
# The shell logs the new document when the page's mark reaches it, which may come a moment after
# the page itself answers.
saw_one_new_document() {
  for _ in $(seq 450); do [ "$(replaced main)" = $((before + 1)) ] && return 0; sleep 0.2; done
  return 1
}
check "the shell saw main's new document" saw_one_new_document
# The cycles while the new page loaded may have missed; once it has mounted and heard a ping, it answers.
check "main's new page mounts" wait_for main 'return document.getElementById("root").childElementCount > 0' true
check "main's new page hears the watchdog" watchdog_cycles 1
check "main answers the watchdog after its reload" no_new_warning

# Neither the wheel with Ctrl nor the zoom keys zoom a window; their pages keep their CSS size.
# The page records the inputs that reach it: the wheel's turns (with Ctrl or not) and the keys.
INPUTS='window.__inputs = []; if (!window.__recording) { window.__recording = true; for (const kind of ["wheel", "keydown"]) window.addEventListener(kind, (e) => window.__inputs.push(kind === "keydown" ? "key:" + e.key : kind + (e.ctrlKey ? ":ctrl" : "")), {capture: true, passive: true}); } return true'
seen() { # label, input: whether the page has recorded the input since the tries began
  wait_for "$1" "return window.__inputs.includes('$2')" true
}
# Each kind of input reaches the page in the order it was made: once a plain turn of the wheel
# and a plain key made after the tries have reached it, every try before them was taken where
# the pointer stands, and a zoom one of them made is in the page's size.
zoom_tries() { # label, window id
  local geo x y
  geo=$(xwininfo -id "$2")
  x=$(($(awk '/Absolute upper-left X:/{print $4}' <<<"$geo") + 100))
  y=$(($(awk '/Absolute upper-left Y:/{print $4}' <<<"$geo") + 100))
  check "$1 records its inputs" wait_for "$1" "$INPUTS" true
  xdotool mousemove "$x" "$y"
  xdotool keydown ctrl click 4 click 4 click 4 keyup ctrl
  xdotool windowfocus "$2" 2>/dev/null
  check "$1 has the keyboard's focus" wait_for "$1" 'return document.hasFocus()' true
  xdotool key ctrl+plus ctrl+equal ctrl+plus
  xdotool keydown ctrl click 5 click 5 click 5 click 5 click 5 keyup ctrl
  xdotool key ctrl+minus ctrl+minus
  xdotool click 5 key shift
  check "$1 took the wheel's tries: a plain turn after them arrived" seen "$1" wheel
  check "$1 took the keys' tries: a plain key after them arrived" seen "$1" key:Shift
  drawn "$1"
}
declare -A TITLE=([login]="varnela" [main]="varnela — Belkot" [call-video]="(Görüntülü arama|Video call) — varnela")
declare -A WIDTH=([login]=400 [main]=1280 [call-video]=700)
for label in login main call-video; do
  hook eval login "const i = window.__VARNELA_IPC__; for (const l of ['login', 'main', 'call-video']) if (l !== '$label') await i.invoke('plugin:window|hide', {label: l}); await i.invoke('plugin:window|show', {label: '$label'}); await i.invoke('plugin:window|set_position', {label: '$label', x: 40, y: 30}); return true" >/dev/null
  wait_until 90 on_screen "${TITLE[$label]}"
  id=$(window_id "${TITLE[$label]}")
  check "$label is shown" test -n "$id"
  [ -n "$id" ] || continue
  check "$label starts ${WIDTH[$label]} CSS pixels wide" wait_for "$label" 'return window.innerWidth' "${WIDTH[$label]}"
  zoom_tries "$label" "$id"
  check "$label is still ${WIDTH[$label]} CSS pixels wide after Ctrl+wheel and the zoom keys" answers_now "$label" 'return [window.innerWidth, window.devicePixelRatio].join("x")' "\"${WIDTH[$label]}x1\""
  screenshot_rendered "$id" "$OUT/after-zoom-$label.png"
  check "$label screenshot ($colours colours, $OUT/after-zoom-$label.png)" test "$colours" -gt 2
done
hook eval login "const i = window.__VARNELA_IPC__; for (const l of ['main', 'call-video']) await i.invoke('plugin:window|hide', {label: l}); await i.invoke('plugin:window|show', {label: 'login'}); return true" >/dev/null

# The native side's own events from a page: refused, and main neither closes nor quits.
for event in varnela://close-requested tray:action app:ping deep-link secrets:memory-only varnela://drag-drop; do
  payload=null
  [ "$event" = tray:action ] && payload='"quit"'
  [ "$event" = deep-link ] && payload='"varnela://calls"'
  check "an emit of $event from settings is refused" wait_for settings "try { await window.__VARNELA_IPC__.invoke('plugin:event|emit_to', {target: 'main', event: '$event', payload: $payload}); return 'sent'; } catch (e) { return String(e); }" "\"event $event is sent by the native side only\""
done
# Events reach main in the order they are sent: once a note sent after the refused emits has
# reached main's new page, any of them the shell had let through would have reached it first.
check "main's new page listens to a note" wait_for main "$listen_main" true
hook eval settings 'await window.__VARNELA_IPC__.invoke("plugin:event|emit_to", {target: "main", event: "guards:note", payload: {n: 2}}); return true' >/dev/null
check "a note after the refused emits reaches main" wait_for main 'return window.__got.join(",")' '"settings:2"'
check "the shell still runs" kill -0 "$SHELL_PID"
check "main still answers" wait_for main 'return document.getElementById("root").childElementCount > 0' true

quit_shell
check "quit ends with 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$LOG"; }
exit $((failures > 0))
