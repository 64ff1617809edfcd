#!/usr/bin/env bash
# Plays a registered remote video in the real binary under Xvfb: the object-store stand-in
# serves a WebM file, the login window's page registers it with media_stream_register, a
# <video> element plays it from the loopback media listener, then seeks in it. With "big" the
# clip is larger than two blocks (4 MiB) and the seek lands past them.
# Usage: play_video.sh VARNELA MAKE_VIDEO SERVE_STORE OUT_DIR [big]
set -uo pipefail
BIN="$1" MAKE_VIDEO="$2" SERVE_STORE="$3" OUT="$4" SIZE="${5:-small}"
W=1280 H=800
source "$(dirname "$0")/../shell/hooks.sh"
stop_all() { [ -n "${STORE_PID:-}" ] && kill "$STORE_PID" 2>/dev/null; cleanup; }
trap stop_all EXIT

if [ "$SIZE" = big ]; then "$MAKE_VIDEO" "$TMP/clip.webm" big; else "$MAKE_VIDEO" "$TMP/clip.webm"; fi; rc=$?
if [ $rc = 77 ]; then echo "SKIP: no GStreamer VP8 encoder"; exit 77; fi
size=$(stat -c %s "$TMP/clip.webm" 2>/dev/null || echo 0)
if [ $rc != 0 ] || [ "$size" -lt 100000 ]; then echo "FAIL could not make the test video ($size bytes)"; exit 1; fi
# The small clip fits in two blocks; the big one needs further blocks, and its seek target (at
# three quarters of the clip) lies well past the first 4 MiB.
SEEK=7.5
if [ "$SIZE" = big ]; then
  SEEK=15
  if [ "$size" -le 5000000 ]; then echo "FAIL the big test video is not larger than 4 MiB ($size bytes)"; exit 1; fi
elif [ "$size" -gt 4000000 ]; then echo "FAIL the test video does not fit in two blocks ($size bytes)"; exit 1; fi
echo "  clip: $size bytes, seek to $SEEK s"

mkfifo "$TMP/store-in"
"$SERVE_STORE" "$TMP/clip.webm" clip.webm <"$TMP/store-in" >"$TMP/store-out" &
STORE_PID=$!
exec 7>"$TMP/store-in"  # the stand-in serves while this stays open
for _ in $(seq 900); do [ -s "$TMP/store-out" ] && break; sleep 0.1; done
ORIGIN=$(head -1 "$TMP/store-out")
[ -n "$ORIGIN" ] || { echo "FAIL store stand-in did not start"; exit 1; }

export VARNELA_SERVICE_DOMAINS=.store.test
start_shell "$OUT/stderr.log"

# Hook scripts are one line each.
IPC='window.__VARNELA_IPC__'
check "login page has the bridge" wait_for login "return !!$IPC" true
check "stream registers" wait_for login \
  "await $IPC.invoke('media_stream_register', {fileId: 'clip', url: '$ORIGIN/clip.webm', auth: '', mime: 'video/webm'}); return 'registered'" '"registered"'
hook eval login "const v = document.createElement('video'); v.muted = true; v.src = $IPC.mediaBase + 'clip'; document.body.appendChild(v); window.__clip = v; v.play().catch((e) => { window.__clipError = String(e); }); return true" >/dev/null
check "video plays from the listener" wait_for login \
  "return window.__clipError || (window.__clip.currentTime > 1 && !window.__clip.paused)" true
check "video knows its duration" wait_for login "return Math.round(window.__clip.duration)" 20
# wait_for repeats its script, so the seek is started once and its outcome kept in the page:
# where the clip stands when `seeked` comes, then how far it plays on from there.
check "seek to $SEEK s starts" wait_for login \
  "const v = window.__clip; if (!window.__seek) { window.__seek = {}; v.addEventListener('seeked', () => { window.__seek.at = v.currentTime; }, {once: true}); v.currentTime = $SEEK; } return true" true
check "seek lands near $SEEK s" wait_for login \
  "const s = window.__seek, v = window.__clip; return s.at === undefined ? JSON.stringify({seeking: v.seeking, now: v.currentTime, rs: v.readyState}) : Math.abs(s.at - $SEEK) < 0.7 || JSON.stringify({at: s.at})" true
check "playback goes on from there" wait_for login \
  "const v = window.__clip, at = window.__seek.at; if (v.paused && !v.ended) v.play().catch(() => {}); return (v.currentTime > at + 0.5 && !v.paused && !v.ended) || JSON.stringify({at, now: v.currentTime, paused: v.paused, ended: v.ended, rs: v.readyState})" true
echo "  $(hook eval login "return await $IPC.invoke('media_stream_stats', {})")"
check "the video came through the media scheme from the store" wait_for login \
  "const s = await $IPC.invoke('media_stream_stats', {}); return s.requests >= 1 && s.upstreamRequests >= 1" true
if [ "$SIZE" = big ]; then
  check "the clip played to its end after the seek" wait_for login \
    "const v = window.__clip; if (v.paused && !v.ended) v.play().catch(() => {}); return v.ended || v.currentTime > 19 || JSON.stringify({now: v.currentTime, paused: v.paused, rs: v.readyState})" true
fi

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures = 0 ] || { echo "$failures check(s) failed; shell log in $OUT/stderr.log"; exit 1; }
