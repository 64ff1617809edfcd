#!/usr/bin/env bash
# Files and media through the real binary against the demo workspace: Mehmet shares a picture, a
# text file, a voice note and a video of more than 4 MiB with Ayşe; Ayşe signs in, sees their
# cards, plays the video in the viewer through the loopback listener and seeks past its first
# 4 MiB, then downloads the text file into Downloads and shows it in the file manager (a
# stand-in on the session bus records the call, and answers only when released: the windows
# answer meanwhile). Screenshots of each view go to OUT.
# Usage: files.sh VARNELA MAKE_VIDEO FILE_MANAGER_STANDIN OUT
set -uo pipefail
export VARNELA_BIN="$1" STANDIN="$3"
MAKE_VIDEO="$2" OUT="$4"
BIN="$(cd "$(dirname "$0")" && pwd)/in-session.sh"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
W=1280 H=800
if ! command -v convert >/dev/null; then echo "SKIP: convert is not installed"; exit 77; fi
TENANT=demo SERVER_ARGS=(--seed demo)
. "$ROOT/tests/signin/workspace.sh"
export RECORD="$TMP/file-manager.calls"

"$MAKE_VIDEO" "$TMP/clip.webm" big; rc=$?
if [ $rc = 77 ]; then echo "SKIP: no GStreamer VP8 encoder"; exit 77; fi
size=$(stat -c %s "$TMP/clip.webm" 2>/dev/null || echo 0)
check "the test video is larger than 4 MiB ($size bytes)" test "$size" -gt 5000000
convert -size 480x300 gradient:'#2E97A0-#F2B134' "$TMP/pic.png"
printf 'Toplantı notları\n%.0s' $(seq 200) >"$TMP/notlar.txt"

seed() { curl -sf -X POST "$CONTROL/files/seed" -H 'Content-Type: application/json' -d "$1"; }
CONV=c-ayse-mehmet
seed "{\"senderId\":\"u-mehmet\",\"convId\":\"$CONV\",\"name\":\"tasarim.png\",\"mime\":\"image/png\",\"path\":\"$TMP/pic.png\",\"width\":480,\"height\":300}" >/dev/null
seed "{\"senderId\":\"u-mehmet\",\"convId\":\"$CONV\",\"name\":\"notlar.txt\",\"mime\":\"text/plain\",\"path\":\"$TMP/notlar.txt\"}" >/dev/null
WAVE=$(node -e 'console.log(JSON.stringify(Array.from({length: 48}, (_, i) => Math.round(50 + 45 * Math.sin(i / 3)))))')
seed "{\"senderId\":\"u-mehmet\",\"convId\":\"$CONV\",\"name\":\"Sesli mesaj.m4a\",\"mime\":\"audio/mp4\",\"size\":20000,\"voice\":true,\"durationMs\":14000,\"waveform\":$WAVE}" >/dev/null
video=$(seed "{\"senderId\":\"u-mehmet\",\"convId\":\"$CONV\",\"name\":\"demo-kaydi.webm\",\"mime\":\"video/webm\",\"path\":\"$TMP/clip.webm\"}")
check "the video is shared in the workspace" test -n "$video"

main_id() { xdotool search --onlyvisible --name '^varnela — ' 2>/dev/null | head -1; }
IPC='window.__VARNELA_IPC__'

start_shell "$OUT/stderr.log"
sign_in ayse@demo.test Demo1234!

check "the chat with Mehmet opens" wait_for main "$PAGE return click('[data-chat-id=$CONV]')" true
# The chat opens at its first unread message; the new cards are at the end.
SCROLL="const sc = document.querySelector('[data-virtuoso-scroller]'); if (sc) sc.scrollTop = sc.scrollHeight;"
check "its media cards are drawn" wait_for main \
  "$SCROLL const q = (s) => document.querySelectorAll(s).length; return [q('[data-qa=image-tile][data-loaded=true]'), q('[data-qa=file-card]'), q('[data-qa=voice-player]'), q('[data-qa=video-tile]')].every((n) => n > 0) || JSON.stringify([q('[data-qa=image-tile]'), q('[data-qa=file-card]'), q('[data-qa=voice-player]'), q('[data-qa=video-tile]')])" true
shot main "$(main_id)" 1-media-cards

# The video plays in the viewer from the loopback listener; the seek lands past the first 4 MiB.
check "the video tile opens the viewer" wait_for main "$PAGE return click('[data-qa=video-tile]')" true
check "the viewer shows a video element" wait_for main \
  "const v = document.querySelector('[data-qa=viewer-video]'); if (!v) return false; v.muted = true; window.__clip = v; return v.src.startsWith($IPC.mediaBase)" true
check "the video plays" wait_for main \
  "const v = window.__clip; if (v.paused) v.play().catch(() => {}); return (v.currentTime > 1 && !v.paused) || JSON.stringify({now: v.currentTime, rs: v.readyState, err: v.error && v.error.code})" true
check "the video knows its duration" wait_for main "return Math.round(window.__clip.duration)" 20
shot main "$(main_id)" 2-viewer-video
check "seek to 15 s starts" wait_for main \
  "const v = window.__clip; if (!window.__seek) { window.__seek = {}; v.addEventListener('seeked', () => { window.__seek.at = v.currentTime; }, {once: true}); v.currentTime = 15; } return true" true
check "the seek lands near 15 s" wait_for main \
  "const s = window.__seek, v = window.__clip; return s.at === undefined ? JSON.stringify({seeking: v.seeking, now: v.currentTime}) : Math.abs(s.at - 15) < 0.7 || JSON.stringify({at: s.at})" true
check "playback goes on after the seek" wait_for main \
  "const v = window.__clip, at = window.__seek.at; if (v.paused && !v.ended) v.play().catch(() => {}); return (v.currentTime > at + 0.5) || JSON.stringify({at, now: v.currentTime, paused: v.paused})" true
echo "  $(hook eval main "return await $IPC.invoke('media_stream_stats', {})")"
# Playing on past 15 s of the 20 needs the bytes of three quarters of the video (a pattern of even
# snow), which only the listener serves, from the store. Whether the seek opened a request of its
# own is the element's choice (it may have buffered the whole video, or let its running request go
# on), so the requests are not counted.
check "the video came through the listener from the store" wait_for main \
  "const s = await $IPC.invoke('media_stream_stats', {}); return (s.requests >= 1 && s.upstreamBytes > $size / 2) || JSON.stringify(s)" true
check "the viewer closes" wait_for main "$PAGE click('[data-qa=viewer-close]'); return !document.querySelector('[data-qa=media-viewer]')" true

# The picture in the viewer.
check "the picture opens in the viewer" wait_for main "$PAGE return click('[data-qa=image-tile][data-loaded=true]')" true
check "the viewer shows the picture" wait_for main "return !!document.querySelector('[data-qa=zoom-stage] img')" true
shot main "$(main_id)" 3-viewer-picture
check "the viewer closes again" wait_for main "$PAGE click('[data-qa=viewer-close]'); return !document.querySelector('[data-qa=media-viewer]')" true

# The text file goes to Downloads and is shown in the file manager.
FILE_CARD="[...document.querySelectorAll('[data-qa=file-card]')].find((c) => c.textContent.includes('notlar.txt'))"
check "the download starts" wait_for main "$SCROLL const c = $FILE_CARD; const b = c && c.querySelector('[data-qa=file-download]'); if (!b) return false; b.click(); return true" true
check "the file is saved in Downloads" wait_until 90 test -f "$HOME/Downloads/notlar.txt"
check "the saved file is whole" cmp -s "$HOME/Downloads/notlar.txt" "$TMP/notlar.txt"
check "the card offers to show it in its folder" wait_for main \
  "const c = $FILE_CARD; const b = c && c.querySelector('[data-qa=file-reveal]'); if (!b) return false; b.click(); return true" true
check "the file manager was asked to show the file" wait_until 90 grep -qs "ShowItems file://$HOME/Downloads/notlar.txt" "$RECORD"
answers_first() { # the window's script answers before the file manager does
  hook eval login 'return 1' >/dev/null && ! grep -q '^answered' "$RECORD"
}
check "the windows answer while the file manager has not" answers_first
touch "$RECORD.release"
check "the file manager answers once released" wait_until 90 grep -q '^answered' "$RECORD"
shot main "$(main_id)" 4-downloaded

# The files tab lists the shared files and the download.
check "the files tab opens" wait_for main "$PAGE const s = document.querySelector('[data-testid=files-tab]'); if (s) return document.querySelectorAll('[data-qa=files-row]').length >= 4; click('[data-qa=rail-files]') || click('[aria-label*=Dosyalar]'); return false" true
shot main "$(main_id)" 5-files-tab

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -30 "$OUT/stderr.log"; }
exit $((failures > 0))
