#!/usr/bin/env bash
# The page's native request path against the page's own fetch(), in the shipped executable under
# Xvfb: api_fetch of 1 KiB (read as text, as the REST client reads its JSON) and of 10 MiB (read
# as a blob, as files are, and as an ArrayBuffer), read as web/session/bridge.ts does it (a blob of
# the body streamed on the raw-body port, the metadata over the view's socket; the bytes as
# the frame's pieces over the view's socket, and, for comparison, a blob made of them, the way
# before the stream), against fetch() of the same URL from
# the same HTTPS server, whose certificate the engine trusts through the test CA in its
# certificate store, read the same way. 30 runs, the two sides interleaved in alternating order;
# medians, the 10th and 90th percentiles, and the ratio of the medians. Beside the blob runs, the
# page's fetch() of the same 10 MiB from a plain HTTP server on 127.0.0.1 read as a blob: what
# handing bytes already held natively to the page by a loopback URL costs by itself. A blob made
# in the page is whole only once its bytes have gone on to the browser process, while the page's
# own fetch() fills its blob there: read as a blob and whole, each side reads its blob's last
# byte before it stops the clock. Also a trivial command's round trip, and then, for the
# streamed blob, where its time goes as the engine's network events show it (stream_steps.mjs).
# The executable is the release one (src/shell/varnela), which has no test hooks: its login page
# is reached through the engine's own remote debugging port (bench/shell/cdp.mjs), which only this
# run's environment opens (QTWEBENGINE_REMOTE_DEBUGGING).
# Usage: ipc_bench.sh VARNELA OUT [RUNS]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN="$1" OUT="$2" RUNS="${3:-30}"
for tool in node openssl python3 certutil; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
# The debugging port is reached with the WebSocket client of the test workspace server's packages.
if [ ! -d "$ROOT/testing/workspace/node_modules" ]; then echo "SKIP: the workspace server's packages are not installed"; exit 77; fi
if ! getent hosts acme.varnela.test >/dev/null || [ ! -f /var/lib/varnela-test-ca/ca.key ]; then
  echo "SKIP: the test CA and host names are not set up (testing/tls/trust.sh)"; exit 77
fi
. "$ROOT/tests/shell/hooks.sh"
. "$ROOT/bench/shell/workspace.sh"
# The shipped executable, reached only through the engine's debugging port of this run.
unset VARNELA_TEST_HOOKS
export VARNELA_SERVICE_DOMAINS=.varnela.test
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
DEBUG_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$DEBUG_PORT

"$ROOT/testing/tls/issue-cert.sh" "$TMP/cert" acme.varnela.test
node "$ROOT/bench/shell/bytes_server.js" "$TMP/cert" >"$TMP/bytes.out" 2>&1 &
BYTES=$!
trap 'kill $BYTES 2>/dev/null; cleanup' EXIT
for _ in $(seq 100); do [ "$(wc -l <"$TMP/bytes.out")" -ge 2 ] && break; sleep 0.1; done
URL="https://acme.varnela.test:$(head -1 "$TMP/bytes.out")/bytes?n="
HANDOVER_URL="http://127.0.0.1:$(sed -n 2p "$TMP/bytes.out")/bytes?n="

start_shell "$OUT/stderr.log"
page_until login 'return !!window.__VARNELA_IPC__' true || { echo "FAIL the login page did not boot"; exit 1; }
BENCH_JS="const ipc = window.__VARNELA_IPC__;
const split = (reply) => { const pieces = (Array.isArray(reply) ? reply : [reply]).map((b) => new Uint8Array(b)); const first = pieces[0];
  const n = new DataView(first.buffer).getUint32(0, true); const meta = JSON.parse(new TextDecoder().decode(first.subarray(4, 4 + n)));
  return { meta, body: [first.subarray(4 + n), ...pieces.slice(1)] }; };
const joined = (body) => { const out = new Uint8Array(body.reduce((n, p) => n + p.byteLength, 0)); let at = 0; for (const p of body) { out.set(p, at); at += p.byteLength; } return out.buffer; };
const decoded = (body) => { const d = new TextDecoder(); let t = ''; for (const p of body) t += d.decode(p, { stream: true }); return t + d.decode(); };
const typeOf = (meta) => { for (const [k, v] of meta.headers) if (k.toLowerCase() === 'content-type') return v; return ''; };
const args = (url) => ({ method: 'GET', url, headers: {}, followRedirects: true });
const api = (url) => ipc.invoke('api_fetch', args(url)).then(split);
const streamed = async (url) => { const { value, blob } = await ipc.invokeStreamed('api_fetch', args(url)); return blob.slice(0, blob.size, typeOf(value)); };
const read = {
  text: { api: async (url) => decoded((await api(url)).body).length, page: async (url) => (await (await fetch(url)).text()).length },
  blob: { api: async (url) => (await streamed(url)).size, page: async (url) => (await (await fetch(url)).blob()).size },
  socket: { api: async (url) => { const { meta, body } = await api(url); return new Blob(body, { type: typeOf(meta) }).size; },
            page: async (url) => (await (await fetch(url)).blob()).size },
  buffer: { api: async (url) => joined((await api(url)).body).byteLength, page: async (url) => (await (await fetch(url)).arrayBuffer()).byteLength },
};
const whole = (made) => async (url) => { const b = await made(url); await b.slice(b.size - 1).arrayBuffer(); return b.size; };
read.ready = { api: whole(streamed), page: whole(async (url) => (await fetch(url)).blob()) };
const handover = async (size) => (await (await fetch('$HANDOVER_URL' + size)).blob()).size;
const time = async (f, n) => { const t = performance.now(); for (let i = 0; i < n; i++) await f(); return (performance.now() - t) / n; };
const out = {};
for (const [name, size, how, batch] of [['1k', 1024, 'text', 20], ['10m', 10485760, 'blob', 1], ['10m-socket', 10485760, 'socket', 1], ['10m-buffer', 10485760, 'buffer', 1], ['10m-ready', 10485760, 'ready', 1]]) {
  const url = '$URL' + size, r = read[how];
  if ((await r.api(url)) !== size || (await r.page(url)) !== size) throw new Error('wrong size for ' + name);
  for (let w = 0; w < 3; w++) { await r.api(url); await r.page(url); }
  const a = [], p = [], h = [];
  for (let run = 0; run < $RUNS; run++) {
    if (run % 2 === 0) { a.push(await time(() => r.api(url), batch)); p.push(await time(() => r.page(url), batch)); }
    else { p.push(await time(() => r.page(url), batch)); a.push(await time(() => r.api(url), batch)); }
    if (how === 'blob') h.push(await time(() => handover(size), batch));
  }
  out[name] = { api: a, page: p, handover: h };
}
const trivial = [];
for (let run = 0; run < $RUNS; run++) trivial.push(await time(() => ipc.invoke('os_lock_state', {}), 20));
out.trivial = trivial;
return out;"
answer=$(page login "$BENCH_JS")
# Then the streamed blob's steps, with the engine's network events heard (which costs time of
# its own, so these runs come after the figures).
steps=$(node "$ROOT/bench/ipc/stream_steps.mjs" "$DEBUG_PORT" "${URL}10485760" 10 2>>"$OUT/cdp.log")
# quit_app never answers: the page goes with the process.
page login "window.__VARNELA_IPC__.invoke('quit_app', {}); return true" >/dev/null
wait_exit

echo "  machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (shared with other work)"
python3 - "$answer" <<'PY'
import json, sys
answer = sys.argv[1]
try:
    v = json.loads(answer)
except ValueError:
    v = None
if not isinstance(v, dict): sys.exit('FAIL the figures: ' + answer)
def pct(xs, q):
    xs = sorted(xs); k = (len(xs) - 1) * q; f = int(k); c = min(f + 1, len(xs) - 1)
    return xs[f] + (xs[c] - xs[f]) * (k - f)
for name, label in (('1k', 'api_fetch 1 KiB  (text)'), ('10m', 'api_fetch 10 MiB (blob)'),
                    ('10m-socket', 'api_fetch 10 MiB (blob, by the socket)'),
                    ('10m-buffer', 'api_fetch 10 MiB (arrayBuffer)'),
                    ('10m-ready', 'api_fetch 10 MiB (blob, whole)')):
    a, p, h = v[name]['api'], v[name]['page'], v[name]['handover']
    ma, mp = pct(a, .5), pct(p, .5)
    print(f"{label}  api_fetch {ma:8.3f} ms [p10 {pct(a, .1):8.3f}, p90 {pct(a, .9):8.3f}]   "
          f"page's fetch() {mp:8.3f} ms [p10 {pct(p, .1):8.3f}, p90 {pct(p, .9):8.3f}]   "
          f"ratio {ma / mp:.2f}x   (goal: at most 1.2x; {len(a)} runs)")
    if h:
        # What handing bytes the native side already holds to the page by a loopback URL costs by
        # itself: the page's fetch() of the same bytes from a plain HTTP server on 127.0.0.1.
        mh = pct(h, .5)
        print(f"  hand-over by a loopback URL alone {mh:8.3f} ms [p10 {pct(h, .1):8.3f}, p90 {pct(h, .9):8.3f}]   "
              f"{mh / mp:.2f}x the page's fetch()")
t = v['trivial']
print(f"trivial command (os_lock_state)  {pct(t, .5):.3f} ms per round trip [p10 {pct(t, .1):.3f}, p90 {pct(t, .9):.3f}]")
PY
echo "  the 10 MiB blob's steps as the engine saw them (medians; its network events heard):"
sed 's/^/    /' <<<"$steps"
