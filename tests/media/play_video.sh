#!/usr/bin/env bash
# Plays a registered remote video in the real binary under Xvfb: the object-store stand-in
# serves a WebM file, the login window's page registers it with media_stream_register, a
# <video> element plays it from the loopback media listener, then seeks in it.
# Usage: play_video.sh VARNELA MAKE_VIDEO SERVE_STORE OUT_DIR
set -uo pipefail
BIN="$1" MAKE_VIDEO="$2" SERVE_STORE="$3" OUT="$4"
for tool in Xvfb dbus-run-session; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
mkdir -p "$OUT"
TMP=$(mktemp -d)
cleanup() {
  [ -n "${SHELL_PID:-}" ] && kill "$SHELL_PID" 2>/dev/null
  [ -n "${STORE_PID:-}" ] && kill "$STORE_PID" 2>/dev/null
  [ -n "${XVFB:-}" ] && kill "$XVFB" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

"$MAKE_VIDEO" "$TMP/clip.webm"; rc=$?
if [ $rc = 77 ]; then echo "SKIP: no GStreamer VP8 encoder"; exit 77; fi
size=$(stat -c %s "$TMP/clip.webm" 2>/dev/null || echo 0)
if [ $rc != 0 ] || [ "$size" -lt 100000 ]; then echo "FAIL could not make the test video ($size bytes)"; exit 1; fi

mkfifo "$TMP/store-in"
"$SERVE_STORE" "$TMP/clip.webm" clip.webm <"$TMP/store-in" >"$TMP/store-out" &
STORE_PID=$!
exec 7>"$TMP/store-in"  # the stand-in serves while this stays open
for _ in $(seq 100); do [ -s "$TMP/store-out" ] && break; sleep 0.1; done
ORIGIN=$(head -1 "$TMP/store-out")
[ -n "$ORIGIN" ] || { echo "FAIL store stand-in did not start"; exit 1; }

export HOME=$TMP/home XDG_CONFIG_HOME=$TMP/home/.config XDG_DATA_HOME=$TMP/home/.local/share \
  XDG_CACHE_HOME=$TMP/home/.cache XDG_RUNTIME_DIR=$TMP/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$TMP/display" >/dev/null 2>&1 &
XVFB=$!
for _ in $(seq 50); do [ -s "$TMP/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$TMP/display")"

export VARNELA_TEST_HOOKS=1 GDK_BACKEND=x11 NO_AT_BRIDGE=1 VARNELA_SERVICE_DOMAINS=.store.test
coproc SHELL_PROC { exec dbus-run-session -- "$BIN" 2>"$OUT/stderr.log"; }
SHELL_PID=$SHELL_PROC_PID
exec 5<&"${SHELL_PROC[0]}" 6>&"${SHELL_PROC[1]}"

failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
n=0
hook() { # label, script: prints the hook's answer line
  n=$((n + 1))
  echo "eval $n $1 $2" >&6
  local line
  while IFS= read -r -t 30 line <&5; do
    case "$line" in "HOOK {\"id\":\"$n\","*) echo "${line#HOOK }"; return 0 ;; esac
  done
  return 1
}
wait_for() { # label, script, want
  local deadline=$((SECONDS + 30)) got
  while [ $SECONDS -lt $deadline ]; do
    got=$(hook "$1" "$2")
    case "$got" in *"\"value\":$3"*) return 0 ;; esac
    sleep 0.3
  done
  echo "  last answer: $got"; return 1
}

IPC='window.__VARNELA_IPC__'
check "login page has the bridge" wait_for login "return !!$IPC" true
check "stream registers" wait_for login \
  "await $IPC.invoke('media_stream_register', {fileId: 'clip', url: '$ORIGIN/clip.webm', auth: '', mime: 'video/webm'}); return 'registered'" '"registered"'
# Hook scripts are one line each.
hook login "const v = document.createElement('video'); v.muted = true; v.src = $IPC.mediaBase + 'clip'; document.body.appendChild(v); window.__clip = v; v.play().catch((e) => { window.__clipError = String(e); }); return true" >/dev/null
check "video plays from the listener" wait_for login \
  "return window.__clipError || (window.__clip.currentTime > 1 && !window.__clip.paused)" true
check "video knows its duration" wait_for login "return Math.round(window.__clip.duration)" 10
# One script seeks, then watches playback go on from there.
check "seek lands near 7.5 s and playback goes on" wait_for login \
  "const v = window.__clip; const seeked = new Promise((ok) => v.addEventListener('seeked', () => ok(true), {once: true})); v.currentTime = 7.5; const done = await Promise.race([seeked, new Promise((ok) => setTimeout(() => ok(false), 8000))]); const at = v.currentTime; if (v.paused) v.play().catch(() => {}); await new Promise((ok) => setTimeout(ok, 1000)); const later = v.currentTime; return done && Math.abs(at - 7.5) < 0.7 && later > at ? true : JSON.stringify({done, at, later, paused: v.paused, ended: v.ended, rs: v.readyState})" true
stats=$(hook login "return await $IPC.invoke('media_stream_stats', {})")
echo "  $stats"
check "the scheme answered several ranged requests" wait_for login \
  "const s = await $IPC.invoke('media_stream_stats', {}); return s.requests >= 2 && s.upstreamRequests >= 1" true

echo "eval 999 login await $IPC.invoke('quit_app', {})" >&6
for _ in $(seq 100); do kill -0 "$SHELL_PID" 2>/dev/null || break; sleep 0.1; done
SHELL_PID=
[ $failures = 0 ] || { echo "$failures check(s) failed; shell log in $OUT/stderr.log"; exit 1; }
