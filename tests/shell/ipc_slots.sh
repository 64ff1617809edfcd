#!/usr/bin/env bash
# Long native calls hold up nothing else, in the real binary: main starts twelve api_fetch calls
# to a server that takes them and never answers; meanwhile a trivial command from call-video
# answers, an event emitted by main reaches call-video, and a video plays in
# call-video from the loopback listener. The clip is recorded by the engine itself (a canvas
# through MediaRecorder) and served by the object-store stand-in. Then: no preflight per call.
# Usage: ipc_slots.sh VARNELA SERVE_STORE OUT_DIR
set -uo pipefail
BIN="$1" SERVE_STORE="$2" OUT="$3"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"
stop_all() { [ -n "${STORE_PID:-}" ] && kill "$STORE_PID" 2>/dev/null; kill "$SERVER" 2>/dev/null; cleanup; }
trap stop_all EXIT

IPC='window.__VARNELA_IPC__'
start_shell "$OUT/stderr.log"
check "login page boots with its bridge" wait_for login "return $IPC ? $IPC.label : null" '"login"'
check "call-video page boots with its bridge" wait_for call-video "return $IPC ? $IPC.label : null" '"call-video"'
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'

# Six seconds of a changing canvas, recorded as WebM by the engine, come back as base64.
RECORD='if (!window.__rec) window.__rec = (async () => {
  const c = document.createElement("canvas"); c.width = 320; c.height = 240; document.body.appendChild(c);
  const g = c.getContext("2d"); let f = 0;
  const t = setInterval(() => { f += 1; g.fillStyle = "hsl(" + (f * 7) % 360 + ",80%,50%)"; g.fillRect(0, 0, 320, 240); for (let i = 0; i < 200; i++) { g.fillStyle = "hsl(" + Math.floor(Math.random() * 360) + ",70%,50%)"; g.fillRect(Math.random() * 320, Math.random() * 240, 12, 12); } g.fillStyle = "#fff"; g.font = "40px sans-serif"; g.fillText(String(f), 20, 60); }, 33);
  const rec = new MediaRecorder(c.captureStream(30), {mimeType: "video/webm;codecs=vp8", videoBitsPerSecond: 500000});
  const parts = []; rec.ondataavailable = (e) => parts.push(e.data);
  rec.start(); await new Promise((r) => setTimeout(r, 6000));
  const stopped = new Promise((r) => { rec.onstop = r; }); rec.stop(); await stopped; clearInterval(t); c.remove();
  const b = new Uint8Array(await new Blob(parts).arrayBuffer()); let s = "";
  for (let i = 0; i < b.length; i += 32768) s += String.fromCharCode.apply(null, b.subarray(i, i + 32768));
  return btoa(s); })(); return await window.__rec'
HOOK_TIMEOUT=30 hook eval login "$(tr '\n' ' ' <<<"$RECORD")" | sed -n 's/.*"value":"\([^"]*\)".*/\1/p' | base64 -d >"$TMP/clip.webm"
size=$(stat -c %s "$TMP/clip.webm" 2>/dev/null || echo 0)
check "the engine recorded a test clip ($size bytes)" test "$size" -gt 20000
mkfifo "$TMP/store-in"
"$SERVE_STORE" "$TMP/clip.webm" clip.webm <"$TMP/store-in" >"$TMP/store-out" &
STORE_PID=$!
exec 7>"$TMP/store-in"
for _ in $(seq 900); do [ -s "$TMP/store-out" ] && break; sleep 0.1; done
STORE=$(head -1 "$TMP/store-out")
check "the store stand-in serves the clip" test -n "$STORE"

# Before the stall: call-video registers the clip and listens to main's event.
check "the clip registers" wait_for call-video \
  "await $IPC.invoke('media_stream_register', {fileId: 'clip', url: '$STORE/clip.webm', auth: '', mime: 'video/webm'}); return 'registered'" '"registered"'
check "call-video listens" wait_for call-video \
  "if (!window.__ping) { window.__ping = []; const id = $IPC.events.registerListener('slots:ping', (e) => window.__ping.push([e.payload, e.source])); await $IPC.invoke('plugin:event|listen', {event: 'slots:ping', id}); } return true" true

# Twelve requests that the server takes and never answers.
curl -sf -X POST -H 'Content-Type: application/json' -d '{"path":"/stall","hang":true,"times":12}' "$CONTROL/faults/rest" >/dev/null
hook eval main "window.__stalls = []; for (let i = 0; i < 12; i++) window.__stalls.push($IPC.invoke('api_fetch', {method: 'GET', url: 'https://$HOST/api/v1/stall', headers: {}, followRedirects: true, cancelId: 'stall-' + i}).then(() => 'answered', (e) => String(e))); return true" >/dev/null
held() { curl -sf "$CONTROL/log?kind=http&path=/api/v1/stall" | node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>console.log(JSON.parse(s).items.length))'; }
for _ in $(seq 450); do [ "$(held)" = 12 ] && break; sleep 0.2; done
check "the server holds all twelve requests (got $(held))" test "$(held)" = 12

# A trivial command from call-video, five times; each try gives up after 10 s.
TIMED="const times = []; for (let i = 0; i < 5; i++) { const t0 = performance.now(); const r = await Promise.race([$IPC.invoke('settings_get', {}).then(() => 'ok', () => 'ok'), new Promise((go) => setTimeout(() => go('late'), 10000))]); times.push(r === 'ok' ? Math.round(performance.now() - t0) : 'late'); } times.sort((a, b) => a - b); return times"
times=$(hook eval call-video "$TIMED" | sed -n 's/.*"value":\[\([0-9,]*\)\].*/\1/p')
echo "  call-video's trivial command took ${times:-nothing} ms"
# Held behind main's calls, a try would never answer: each must answer while they are still held
# (a "late" among the times leaves none read). How long they took is printed, not checked: a
# loaded machine takes what it takes.
check "call-video's trivial command answers every time while main's calls are held (${times:-nothing})" test -n "$times"

hook eval main "$IPC.invoke('plugin:event|emit', {event: 'slots:ping', payload: 'from main'}); return true" >/dev/null
check "main's event reaches call-video" wait_for call-video "return window.__ping.map((p) => p.join('/')).join(',')" '"from main/main"'

hook eval login "await $IPC.invoke('plugin:window|show', {label: 'call-video'}); return true" >/dev/null
hook eval call-video "const v = document.createElement('video'); v.muted = true; v.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:240px;z-index:9'; v.src = $IPC.mediaBase + 'clip'; document.body.appendChild(v); window.__clip = v; v.play().catch((e) => { window.__clipError = String(e); }); return true" >/dev/null
check "the video plays from the listener" wait_for call-video \
  "return window.__clipError || (window.__clip.currentTime > 1.5 && !window.__clip.paused)" true
id=$(xdotool search --name '^(Görüntülü arama|Video call) — varnela$' 2>/dev/null | head -1)
[ -n "$id" ] && import -window "$id" "$OUT/call-video-playing.png" 2>/dev/null
# A page that loads during the stall opens its socket all the same.
hook eval settings "window.__old = true; setTimeout(() => location.reload(), 50); return true" >/dev/null
check "settings, reloaded during the stall, answers a call" wait_for settings \
  "if (window.__old) return 'not reloaded yet'; return await Promise.race([$IPC.invoke('settings_get', {}).then(() => 'answered', () => 'answered'), new Promise((go) => setTimeout(() => go('late'), 3000))])" '"answered"'
check "main's twelve calls are still waiting" wait_for main \
  "const s = await Promise.all(window.__stalls.map((p) => Promise.race([p, new Promise((go) => setTimeout(() => go('waiting'), 50))]))); return s.filter((x) => x === 'waiting').length" 12

# Cancelled, the calls end with the cancel text.
hook eval main "for (let i = 0; i < 12; i++) await $IPC.invoke('api_fetch_cancel', {cancelId: 'stall-' + i}); return true" >/dev/null
check "the cancelled calls end" wait_for main \
  "const s = await Promise.all(window.__stalls); return s.every((x) => x.includes('iptal'))" true

# No preflight per call: plain calls need none, and raw calls share one answer of the engine's cache.
preflights() { hook listener main - | sed -n 's/.*"preflights":\([0-9]*\).*/\1/p'; }
before=$(preflights)
hook eval main "for (let i = 0; i < 10; i++) { await $IPC.invoke('settings_get', {}).catch(() => {}); await $IPC.invoke('media_cache_put', new Uint8Array(1024), {fileId: 'pf' + i}).catch(() => {}); } return true" >/dev/null
after=$(preflights)
check "ten calls and ten raw calls sent at most one preflight (got $((${after:-99} - ${before:-0})))" test $((${after:-99} - ${before:-0})) -le 1

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
