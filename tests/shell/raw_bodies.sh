#!/usr/bin/env bash
# Raw bodies beside held media, in the real binary: main plays six videos from a store that sends
# each answer's head and one byte and then stalls (then, again, from a store that never answers),
# so the media elements hold six of the engine's connections to the listener (the engine's limit
# per host and port); then the page itself fetches six stream URLs from the stalled store, which
# the engine pools with the uncredentialed posts of raw bodies. Meanwhile a 1-byte
# media_cache_put and an upload's body still answer, and call-video's trivial command too. Then
# the whole path of a large cached file: main stores 300 MiB from a Blob and reads it back with
# media_cache_get; while main's renderer is held still mid-read, so that the reply cannot end,
# call-video's trivial command answers.
# Usage: raw_bodies.sh VARNELA OUT_DIR
set -uo pipefail
BIN="$1" OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"

IPC='window.__VARNELA_IPC__'
start_shell "$OUT/stderr.log"
check "call-video page boots with its bridge" wait_for call-video "return $IPC ? $IPC.label : null" '"call-video"'
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'

# Six stored videos (their presigned GET URLs) and a presigned PUT URL of an upload, as Alice.
URLS=$(
  cd "$SERVER_DIR" && node --input-type=module -e "
import { apiClient } from './lib/testclient.js';
const control = (path, body) => fetch('$CONTROL' + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());
const api = apiClient('$HOST');
await api.login('alice@acme.test', 'Parola123!');
const gets = [];
for (let i = 0; i < 6; i++) {
  const f = await control('/files/seed', { senderId: 'u-alice', convId: 'c-ab', name: 'v' + i + '.webm', mime: 'video/webm', size: 1 << 20 });
  gets.push((await api.call('GET', '/files/' + f.fileId + '/download')).headers.location);
}
const up = (await api.call('POST', '/files', { body: { conversationId: 'c-ab', name: 'up.bin', sizeBytes: 1, mime: 'application/octet-stream' } })).json();
console.log(JSON.stringify({ gets, put: up.uploadUrl, putHeaders: up.headers }));
"
)
check "the store holds six videos and grants an upload" test -n "$(sed -n '/"put":"https/p' <<<"$URLS")"

# Each raw call, and a trivial command from call-video, answers while the six are held: the store
# holds them for an hour, so an answer at all shows that the call did not wait behind them, however
# slow the machine (the hook gives up after 90 s).
late() { echo "return await $1.then(() => 'answered', (e) => 'failed: ' + String(e))"; }
# ANSWER_WITHIN, when set, is the bound in seconds (90 otherwise).
answers() { # label, script
  local got
  got=$(HOOK_TIMEOUT=${ANSWER_WITHIN:-90} hook eval "$1" "$2")
  case "$got" in *'"value":"answered"'*) return 0 ;; esac
  echo "  answer: ${got:-none}"; return 1
}
store_gets() { curl -sf "$CONTROL/log?kind=http&method=GET&host=files.store.test:$PORT&since=$1" | node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>console.log(JSON.parse(s).items.length))'; }

# The store's stalls: name, fault, what every GET from the store does, who holds the six streams.
SLOW='{"method":"GET","mode":"slow","chunkBytes":1,"intervalMs":3600000,"times":0}'
FAULTS=(
  "slow|$SLOW|sends its head and one byte, then nothing for an hour|video"
  'hang|{"method":"GET","mode":"hang","times":0}|is never answered|video'
  "fetched|$SLOW|sends its head and one byte, then nothing for an hour (the page's own fetches)|fetch"
)
for fault in "${FAULTS[@]}"; do
  IFS='|' read -r name body what holder <<<"$fault"
  echo "-- every GET from the store $what"
  since=$(curl -sf "$CONTROL/log/mark" | sed -n 's/.*"n":\([0-9]*\).*/\1/p')
  requests=$(hook eval main "return (await $IPC.invoke('media_stream_stats', {})).requests" | sed -n 's/.*"value":\([0-9]*\).*/\1/p')
  curl -sf -X POST -H 'Content-Type: application/json' -d "$body" "$CONTROL/faults/store" >/dev/null
  hook eval main "$(tr '\n' ' ' <<<"const u = $URLS; window.__videos = []; for (let i = 0; i < 6; i++) {
    await $IPC.invoke('media_stream_register', {fileId: '$name-' + i, url: u.gets[i], auth: '', mime: 'video/webm'});
    if ('$holder' === 'fetch') { const stop = new AbortController(); const held = { readyState: 0, error: null, remove: () => stop.abort() };
      fetch($IPC.mediaBase + '$name-' + i, { signal: stop.signal }).then((r) => r.arrayBuffer()).then(() => { held.readyState = 4; }, (e) => { held.error = e; });
      window.__videos.push(held); continue; }
    const v = document.createElement('video'); v.muted = true; v.preload = 'auto'; v.src = $IPC.mediaBase + '$name-' + i;
    document.body.appendChild(v); v.play().catch(() => {}); window.__videos.push(v); } return true")" >/dev/null
  six_fetches() { [ "$(store_gets "$since")" -ge 6 ] 2>/dev/null; }
  check "$name: the store holds six media fetches" wait_until 90 six_fetches
  check "$name: the listener took six media requests" wait_for main \
    "const n = (await $IPC.invoke('media_stream_stats', {})).requests - ${requests:-0}; return n >= 6 || n" true

  check "$name: a 1-byte media_cache_put answers" answers main "$(late "$IPC.invoke('media_cache_put', new Uint8Array([7]), {fileId: 'one-byte-$name'})")"
  check "$name: the byte it stored reads back" wait_for main \
    "const b = await $IPC.invoke('media_cache_get', {fileId: 'one-byte-$name'}); return Array.from(new Uint8Array(b)).join(',')" '"7"'
  check "$name: an upload's body answers" answers main "const u = $URLS; $(late "$IPC.invoke('upload_to_url', new Blob([new Uint8Array([1])]), {'x-up-id': 'up-$name', 'x-up-url': u.put, 'x-up-method': 'PUT', 'x-up-headers': JSON.stringify(u.putHeaders || {})})")"
  check "$name: call-video's trivial command answers" answers call-video "$(late "$IPC.invoke('settings_get', {})")"
  check "$name: the six videos are still held" wait_for main \
    "return window.__videos.filter((v) => v.readyState < 2 && !v.error).length" 6
  hook eval main "for (const v of window.__videos) { if (v.load) { v.removeAttribute('src'); v.load(); } v.remove(); } return true" >/dev/null
  curl -sf -X DELETE "$CONTROL/faults/store" >/dev/null
done

# A cached file of 300 MiB: stored from a Blob, then read back whole while call-video's trivial
# command keeps answering.
SIZE=$((300 << 20))
stored() {
  local got
  got=$(HOOK_TIMEOUT=120 hook eval main "$(tr '\n' ' ' <<<"const b = new Uint8Array($SIZE); for (let i = 0; i < b.length; i += 4096) b[i] = (i >> 12) & 255; b[$SIZE - 1] = 42;
    await $IPC.invoke('media_cache_put', new Blob([b]), {fileId: 'big'}); return (await $IPC.invoke('media_cache_stats', {})).bytes >= $SIZE")")
  case "$got" in *'"value":true'*) return 0 ;; esac
  echo "  answer: ${got:-none}"; return 1
}
check "main stores 300 MiB" stored
# main's renderer is stopped once it has asked for the file, so the reply cannot end before it
# goes on again: the listener holds the rest of it for main's socket, which shows as the socket's
# unsent bytes. call-video's command, asked then, answers only if it waits for nobody's reply.
# The listener cuts a socket whose page takes nothing for 10 s, so the hold ends within 8 s of
# the reply standing still.
port=$(hook eval main "return new URL($IPC.mediaBase).port" | sed -n 's/.*"value":"\([0-9]*\)".*/\1/p')
renderer=$(hook renderer main - | sed -n 's/.*"value":\([0-9]*\).*/\1/p')
check "main's renderer and the listener's port are known (${renderer:-none}, ${port:-none})" test "${renderer:-0}" -gt 0 -a -n "$port"
hook eval main "window.__big = null; $IPC.invoke('media_cache_get', {fileId: 'big'}).then((b) => { const v = new Uint8Array(b); window.__big = [b.byteLength, v[4096 * 7], v[b.byteLength - 1]].join(','); }, (e) => { window.__big = String(e); }); return true" >/dev/null
[ "${renderer:-0}" -gt 0 ] && kill -STOP "$renderer"
unsent() { ss -tnH state established "( sport = :${port:-0} )" | awk '{ if ($2 > most) most = $2 } END { print most + 0 }'; }
reply_held() { [ "$(unsent)" -gt $((1 << 20)) ]; }
check "main's reply stands half-written while its renderer is held" wait_until 90 reply_held
held_since=$SECONDS
ANSWER_WITHIN=8 check "call-video's trivial command answers while main's 300 MiB reply cannot end" \
  answers call-video "$(late "$IPC.invoke('settings_get', {})")"
[ "${renderer:-0}" -gt 0 ] && kill -CONT "$renderer"
check "the hold lasted less than the listener's 10 s ($((SECONDS - held_since)) s)" test $((SECONDS - held_since)) -lt 10
check "the 300 MiB read arrives whole" wait_for main "return window.__big" "\"$SIZE,7,42\""
check "call-video's trivial command answers after it" answers call-video "$(late "$IPC.invoke('settings_get', {})")"

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
