#!/usr/bin/env bash
# What one renderer for all six views costs a call, in the real binary under Xvfb: call-video
# sends itself a signalling event every 10 ms through the shell while main builds 2,000 message
# rows into its document and lays them out in one go. Measured for the shared renderer (the
# product's set-up) against a renderer of each view's own (the test switch
# VARNELA_TEST_SEPARATE_RENDERERS=1), in interleaved rounds of the same work; printed as medians
# with the spread over the rounds:
#   stall   the longest gap between two of call-video's 10 ms timer turns while main renders
#   delay   the longest round trip of a signalling event through the shell in that time
#   burst   how long main's rendering took
# Usage: renderer_share.sh VARNELA OUT [ROUNDS]
set -uo pipefail
BIN="$1"
OUT="$2"
ROUNDS=${3:-4}
for tool in python3; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
. "$(dirname "$0")/../../tests/shell/hooks.sh"

PINGER='const i = window.__VARNELA_IPC__; window.__gaps = []; window.__trips = []; window.__on = false; const id = i.events.registerListener("bench:sig", (e) => { if (window.__on) window.__trips.push(performance.now() - e.payload.t); }); await i.invoke("plugin:event|listen", {event: "bench:sig", id}); let last = performance.now(); setInterval(() => { const now = performance.now(); if (window.__on) window.__gaps.push(now - last); last = now; i.invoke("plugin:event|emit_to", {target: "call-video", event: "bench:sig", payload: {t: now}}); }, 10); return true'
BURST='const t = performance.now(); const list = document.createElement("div"); list.style.cssText = "position:fixed;left:0;top:0;width:600px;height:400px;overflow:auto;opacity:0.01"; for (let n = 0; n < 2000; n++) { const row = document.createElement("div"); row.style.cssText = "display:flex;gap:8px;padding:6px"; const av = document.createElement("span"); av.textContent = "AY"; av.style.cssText = "width:32px;height:32px;border-radius:16px;background:#0a5c63;color:#fff"; const body = document.createElement("div"); const name = document.createElement("b"); name.textContent = "Ayşe Yılmaz " + n; const text = document.createElement("p"); text.textContent = "Toplantı notları ve ekler, mesaj " + n + ": " + "lorem ipsum dolor sit amet ".repeat(1 + (n % 7)); const time = document.createElement("time"); time.textContent = "12:" + String(n % 60).padStart(2, "0"); body.append(name, text, time); row.append(av, body); list.append(row); } document.body.append(list); list.getBoundingClientRect(); for (const row of list.children) row.offsetHeight; window.__burst = Math.round(performance.now() - t); list.remove(); return true'
STATS='window.__on = false; const max = (a) => a.length ? Math.max(...a) : -1; return [Math.round(max(window.__gaps)), Math.round(max(window.__trips)), window.__trips.length].join(" ")'

declare -a RESULTS
round() { # mode (shared|separate)
  local mode=$1 burst stats
  if [ "$mode" = separate ]; then export VARNELA_TEST_SEPARATE_RENDERERS=1; else unset VARNELA_TEST_SEPARATE_RENDERERS; fi
  start_shell "$OUT/stderr-$mode.log"
  if ! wait_for main 'return document.getElementById("root").childElementCount > 0' true >/dev/null ||
    ! wait_for call-video "$PINGER" true >/dev/null; then
    echo "  $mode: the pages did not boot"
    quit_shell
    return 1
  fi
  sleep 2
  hook eval call-video 'window.__on = true; return true' >/dev/null
  sleep 0.3
  HOOK_TIMEOUT=60 hook eval main "$BURST" >/dev/null
  burst=$(wait_for main 'return typeof window.__burst' '"number"' >/dev/null && hook eval main 'return window.__burst' | sed -n 's/.*"value":\([0-9]*\).*/\1/p')
  sleep 0.5
  stats=$(hook eval call-video "$STATS" | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
  echo "  $mode: burst ${burst:-?} ms, call-video stall/delay/events: ${stats:-?}"
  RESULTS+=("$mode ${burst:-x} ${stats:-x x x}")
  quit_shell
  [ "$code" = 124 ] && kill "$SHELL_PID" 2>/dev/null
  unset VARNELA_TEST_SEPARATE_RENDERERS
  sleep 1
}
for n in $(seq "$ROUNDS"); do
  if [ $((n % 2)) = 1 ]; then round shared; round separate; else round separate; round shared; fi
done
printf '%s\n' "${RESULTS[@]}" | python3 -c '
import statistics, sys
rows = {}
for line in sys.stdin:
    p = line.split()
    if len(p) < 5 or "x" in p[1:4]: continue
    rows.setdefault(p[0], []).append([int(v) for v in p[1:4]])
def cell(vals):
    return "%5d ms (%d-%d)" % (statistics.median(vals), min(vals), max(vals))
print("median over rounds (min-max); the machine is shared, so the spread is wide")
print("%-9s %-22s %-22s %-22s %s" % ("renderer", "main burst", "call-video stall", "signalling delay", "rounds"))
for mode in ("shared", "separate"):
    r = rows.get(mode, [])
    if not r: continue
    print("%-9s %-22s %-22s %-22s %d" % (mode, cell([x[0] for x in r]), cell([x[1] for x in r]), cell([x[2] for x in r]), len(r)))
if len(rows) < 2: sys.exit(1)
'
