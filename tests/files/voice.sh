#!/usr/bin/env bash
# Voice notes and tasks from messages through the real binary against the demo workspace, with
# Chromium's fake microphone (a tone): Ayşe records three seconds or more in the chat with Mehmet
# and sends it; the file stored on the workspace is AAC in MP4 as long as the recorder ran (read
# with ffprobe) and its bubble plays it. In the group "Ürün Ekibi" a message's action menu offers
# "Görev yap", which opens the task popover with the group's members as chips. Screenshots of
# the recorder, the sent note, the menu and the popover go to OUT.
# Usage: voice.sh VARNELA FILE_MANAGER_STANDIN OUT
set -uo pipefail
export VARNELA_BIN="$1" STANDIN="$2"
OUT="$3"
BIN="$(cd "$(dirname "$0")" && pwd)/in-session.sh"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
for tool in convert ffprobe; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
TENANT=demo SERVER_ARGS=(--seed demo)
. "$ROOT/tests/signin/workspace.sh"
export RECORD="$TMP/file-manager.calls"
# Test runs only: the fake capture devices and the automatic grant of their prompt.
export QTWEBENGINE_CHROMIUM_FLAGS="--use-fake-device-for-media-stream --use-fake-ui-for-media-stream"

main_id() { xdotool search --onlyvisible --name '^varnela — ' 2>/dev/null | head -1; }
CONV=c-ayse-mehmet GROUP=c-urun
SCROLL="const sc = document.querySelector('[data-virtuoso-scroller]'); if (sc) sc.scrollTop = sc.scrollHeight;"
PHASE="(document.querySelector('[data-qa=voice-recorder]')?.dataset.phase ?? null)"

start_shell "$OUT/stderr.log"
sign_in ayse@demo.test Demo1234!

check "the chat with Mehmet opens" wait_for main "$PAGE return click('[data-chat-id=$CONV]')" true
check "the microphone button is offered" wait_for main "$PAGE return click('[data-qa=mic-button]')" true
# The page stops it three seconds after it started recording, and not before the recorder's
# picture is taken, keeping how long it ran since the test saw it recording (it started before).
STOP="window.__ranMs = Date.now() - window.__seenAt; document.querySelector('[data-qa=voice-stop]').click()"
check "the recorder records" wait_for main \
  "if (($PHASE) !== 'recording') return false; window.__seenAt ??= Date.now(); window.__stopAt ??= window.__seenAt + 3000; window.__stopper ??= setInterval(() => { if (Date.now() < window.__stopAt || !window.__pictured) return; clearInterval(window.__stopper); $STOP; }, 50); return true" true
# The recorder's picture: its time has run to a second and its bars show the tone's level.
check "the recorder shows its time and the level" wait_for main \
  "const r = document.querySelector('[data-qa=voice-recorder]'); return ($PHASE) === 'recording' && r.querySelector('[data-qa=voice-elapsed]').textContent !== '0:00' && [...r.querySelectorAll('[data-qa=voice-elapsed] ~ div > span')].some((b) => parseFloat(b.style.height) > 4)" true
shot main "$(main_id)" 1-recorder
hook eval main 'window.__pictured = true; return true' >/dev/null
check "the recording stops into the preview after three seconds" wait_for main "return $PHASE" '"preview"'
RAN=$(hook eval main 'return window.__ranMs' | sed -n 's/.*"value":\([0-9]*\).*/\1/p')
echo "  the recorder ran ${RAN:-?} ms from when the test saw it recording to the stop"
# The preview's picture: the recording's waveform and its length.
check "the preview shows the waveform and the length" wait_for main \
  "const r = document.querySelector('[data-qa=voice-recorder]'); return !!r.querySelector('[data-qa=voice-preview-play] + div > span') && /^0:(0[2-9]|[1-5][0-9])\$/.test(r.querySelector('[data-qa=voice-preview-time]').textContent)" true
shot main "$(main_id)" 2-recorder-preview
check "the note is sent" wait_for main "$PAGE return click('[data-qa=voice-send]')" true
check "the recorder closes once the note is converted" wait_for main "return !document.querySelector('[data-qa=voice-recorder]')" true

# The stored file: the newest voice note Ayşe shared.
stored() {
  for _ in $(seq 450); do
    NOTE=$(curl -sf "$CONTROL/state/users/u-ayse/files" | node -e '
      let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
        const f = JSON.parse(s).items.filter((x) => x.voice && x.complete).pop();
        if (f) console.log(JSON.stringify(f));
      });')
    [ -n "$NOTE" ] && return 0
    sleep 0.2
  done
  return 1
}
check "the workspace holds the uploaded note" stored
echo "  $NOTE"
FILE_ID=$(node -e 'console.log(JSON.parse(process.argv[1]).fileId)' "$NOTE")
check "it is named and typed as a voice note" node -e '
  const f = JSON.parse(process.argv[1]);
  const ran = Number(process.argv[2]) / 1000, d = f.durationMs / 1000;
  process.exit(f.name === "Sesli mesaj.m4a" && f.mime === "audio/mp4" && ran >= 3 && d >= ran - 1 && d <= ran + 3 ? 0 : 1)' "$NOTE" "${RAN:-0}"
curl -sf "$CONTROL/state/files/$FILE_ID/content" | node -e '
  let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
    require("fs").writeFileSync(process.argv[1], Buffer.from(JSON.parse(s).base64, "base64"));
  });' "$TMP/note.m4a"
INFO=$(ffprobe -v error -show_entries format=format_name,duration,bit_rate:stream=codec_name,channels -of default=noprint_wrappers=1 "$TMP/note.m4a")
echo "$INFO" | sed 's/^/  /'
check "the stored note is AAC" grep -q '^codec_name=aac$' <<<"$INFO"
check "in an MP4 container" grep -q '^format_name=mov,mp4' <<<"$INFO"
dur=$(sed -n 's/^duration=//p' <<<"$INFO" | head -1)
check "of three seconds or more, as long as the note says ($dur s)" node -e '
  const d = Number(process.argv[1]), ms = JSON.parse(process.argv[2]).durationMs;
  process.exit(d >= 2.5 && Math.abs(d - ms / 1000) < 1 ? 0 : 1)' "$dur" "$NOTE"

check "the sent note's bubble is drawn" wait_for main \
  "$SCROLL const p = [...document.querySelectorAll('[data-own=true] [data-qa=voice-player]')].pop(); return !!p" true
# A real click on its play button (playback needs the user's gesture): the page's coordinates are
# the window's, since the web view fills the frameless window.
PLAYER="[...document.querySelectorAll('[data-own=true] [data-qa=voice-player]')].pop()"
at=$(hook eval main "const r = $PLAYER.querySelector('[data-qa=voice-play]').getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2)" | sed -n 's/.*"value":"\([0-9]* [0-9]*\)".*/\1/p')
check "the play button has a place ($at)" test -n "$at"
xdotool mousemove --window "$(main_id)" $at click 1
check "the bubble plays the note" wait_for main "return $PLAYER.dataset.playing" '"true"'
check "its time runs" wait_for main "const a = $PLAYER.querySelector('[data-qa=voice-time]').textContent; return a !== '0:03' || a" true
shot main "$(main_id)" 3-voice-note-sent

# "Görev yap" in a group: the menu of Mehmet's last message, then the popover with the members.
check "the group opens" wait_for main "$PAGE return click('[data-chat-id=$GROUP]')" true
MSG="[...document.querySelectorAll('[data-qa=msg][data-own=false]')].pop()"
check "a message's action menu opens" wait_for main \
  "$SCROLL const m = $MSG; if (!m) return false; const r = m.getBoundingClientRect(); m.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: r.left + 60, clientY: r.top + 10})); return !!document.querySelector('[data-qa=msg-menu-task]')" true
shot main "$(main_id)" 4-menu-make-task
check "\"Görev yap\" opens the task popover" wait_for main \
  "document.querySelector('[data-qa=msg-menu-task]')?.click(); return !!document.querySelector('[data-testid=task-popover]')" true
check "the popover offers the group's members" wait_for main \
  "return document.querySelectorAll('[data-testid=task-popover] [aria-pressed]').length >= 5" true
shot main "$(main_id)" 5-task-popover-group
check "the popover closes" wait_for main \
  "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); return !document.querySelector('[data-testid=task-popover]')" true
check "the attach menu offers a new task" wait_for main \
  "if (!document.querySelector('[data-qa=attach-task]')) document.querySelector('[data-qa=attach-button]')?.click(); return !!document.querySelector('[data-qa=attach-task]')" true
check "the attach menu is drawn above the composer, not clipped by it" wait_for main \
  "const m = document.querySelector('[data-qa=attach-task]'); const r = m.getBoundingClientRect(); return m.contains(document.elementFromPoint(r.left + 20, r.top + r.height / 2))" true
shot main "$(main_id)" 6-attach-menu

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -30 "$OUT/stderr.log"; }
exit $((failures > 0))
