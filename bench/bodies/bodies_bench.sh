#!/usr/bin/env bash
# What a large body in one window costs another window, in the real binary under Xvfb: call-video
# calls a trivial command (os_lock_state) again and again while main, in turn, does nothing (the
# baseline), reads a cached file of 300 MiB (media_cache_get), and posts 300 MiB to the cache
# (media_cache_put) from an ArrayBuffer and from a Blob the page already holds (the bridge posts
# either in slices of 4 MiB). The cases
# interleave, their order rotating from run to run; for each, the longest wait of call-video's
# command during it (median and spread over the runs), its median wait, and how long main's call took.
# Usage: bodies_bench.sh VARNELA OUT [RUNS]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN="$1" OUT="$2" RUNS="${3:-5}"
for tool in python3; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
. "$ROOT/tests/shell/hooks.sh"

start_shell "$OUT/stderr.log"
IPC='window.__VARNELA_IPC__'
wait_for main "return !!$IPC" true >/dev/null || { echo "FAIL the main page did not boot"; exit 1; }
wait_for call-video "return !!$IPC" true >/dev/null || { echo "FAIL the call-video page did not boot"; exit 1; }

SIZE=$((300 << 20))
SETUP="const b = new Uint8Array($SIZE); for (let i = 0; i < b.length; i += 4096) b[i] = (i >> 12) & 255;
window.__buf = b; window.__blob = new Blob([b]);
await $IPC.invoke('media_cache_put', window.__blob, {fileId: 'big'});
const got = await $IPC.invoke('media_cache_get', {fileId: 'big'}); return got.byteLength"
answer=$(HOOK_TIMEOUT=120 hook eval main "$(tr '\n' ' ' <<<"$SETUP")")
case "$answer" in *"\"value\":$SIZE"*) ;; *) echo "FAIL the 300 MiB file is not cached: $answer"; quit_shell; exit 1 ;; esac

# call-video's command, one call after another with 5 ms between them: [end (wall clock), wait].
SAMPLE="window.__samples = []; window.__sampling = true; (async () => { while (window.__sampling) {
  const t0 = performance.now(); await $IPC.invoke('os_lock_state', {});
  window.__samples.push([Date.now(), performance.now() - t0]); await new Promise((go) => setTimeout(go, 5)); } })(); return true"
hook eval call-video "$(tr '\n' ' ' <<<"$SAMPLE")" >/dev/null

CASES="const ipc = $IPC, pause = (ms) => new Promise((go) => setTimeout(go, ms));
const cases = {
  idle: () => pause(1000),
  get: async () => { const b = await ipc.invoke('media_cache_get', {fileId: 'big'}); if (b.byteLength !== $SIZE) throw new Error('short read'); },
  'post ArrayBuffer': () => ipc.invoke('media_cache_put', window.__buf.buffer, {fileId: 'big'}),
  'post Blob': () => ipc.invoke('media_cache_put', window.__blob, {fileId: 'big'}),
};
const names = Object.keys(cases), spans = [];
for (let run = 0; run < $RUNS; run++) {
  for (let k = 0; k < names.length; k++) {
    const name = names[(k + run) % names.length];
    await pause(300);
    const start = Date.now(); await cases[name](); spans.push([name, start, Date.now()]);
  }
}
await pause(300);
return spans"
HOOK_TIMEOUT=900 hook eval main "$(tr '\n' ' ' <<<"$CASES")" >"$TMP/spans.json"
hook eval call-video "window.__sampling = false; return window.__samples.map(([at, w]) => [at, Math.round(w * 10) / 10])" >"$TMP/samples.json"
quit_shell

echo "  machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (shared with other work)"
python3 - "$TMP/spans.json" "$TMP/samples.json" <<'PY'
import json, sys
def value(path):
    text = open(path).read()
    j = json.loads(text[text.index('{'):]) if '{' in text else {}
    if not j.get('ok'): sys.exit('FAIL the figures: ' + text[:400])
    return j['value']
spans, samples = value(sys.argv[1]), value(sys.argv[2])
def pct(xs, q):
    xs = sorted(xs); k = (len(xs) - 1) * q; f = int(k); c = min(f + 1, len(xs) - 1)
    return xs[f] + (xs[c] - xs[f]) * (k - f)
by = {}
for name, start, end in spans:
    # Every call that was waiting at some moment of the case: it began before the case ended and
    # ended after it began.
    waits = [w for at, w in samples if at - w <= end and at >= start]
    if not waits: sys.exit(f'FAIL no call of call-video during a case {name}')
    by.setdefault(name, []).append((max(waits), pct(waits, .5), end - start))
for name, runs in by.items():
    worst, mid, took = [r[0] for r in runs], [r[1] for r in runs], [r[2] for r in runs]
    print(f"{name:30s} call-video's longest wait {pct(worst, .5):8.1f} ms [p10 {pct(worst, .1):8.1f}, p90 {pct(worst, .9):8.1f}, "
          f"max {max(worst):8.1f}]   median wait {pct(mid, .5):6.1f} ms   main's call {pct(took, .5):7.0f} ms "
          f"[{min(took):.0f}-{max(took):.0f}]   ({len(runs)} runs)")
PY
