#!/usr/bin/env bash
# A call's buttons while main is busy, in the real binary: two copies of the client
# (tests/calls/pair.sh, in a network namespace of loopback only) and the test workspace. Alice
# calls Bob and Bob answers; in Alice's `call-compact` the benchmark presses mute (and unmute) and
# hang-up, each press once with Alice's main idle and once during a burst of 2,000 messages into
# one of her chats (burst.mjs, through the server's control channel, as fast as it takes them),
# interleaved round by round. Press-to-effect is the later of two moments after the click in
# `call-compact`: the server logged the command from Alice's socket (`call:media` with `muted`,
# `call:end`), and `call-compact` shows the new state (the microphone button's other label, the
# call no longer active). Printed: the p95 and the median of each, busy and idle, and main's
# longest task during each burst (the page's long-task entries).
# Usage: call_press.sh VARNELA OUT [ROUNDS]
set -uo pipefail
export VARNELA_BIN="$1"
OUT="$2"
ROUNDS=${3:-6}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tests/calls/pair.sh"

BURST_CONV=c-team BURST_FROM=u-carol BURST_SIZE=2000
SAMPLES="$OUT/samples.txt"
: >"$SAMPLES"

control_mark() { curl -sf "$CONTROL/log/mark" | sed -n 's/.*"n":\([0-9]*\).*/\1/p'; }
# When the server logged Alice's event after the mark, as epoch ms (empty when it did not in 30 s).
server_at() { # event, mark
  curl -sf "$CONTROL/log/wait?kind=rt&dir=in&userId=u-alice&event=$1&since=$2&timeoutMs=30000" |
    node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>{try{console.log(Date.parse(JSON.parse(s).at))}catch{}})'
}
# Presses a button of call-compact and answers "pressed-at shown-at" (epoch ms; shown -1 when the
# window did not show the new state within 30 s).
press() { # mute|end
  local script
  # One line: the hook channel takes a script per line.
  script="const mute = '$1' === 'mute'; const sel = mute ? '[data-testid=call-mute]' : '[data-testid=call-end]';"
  script+=" const button = document.querySelector(sel); if (!button) return 'none'; const before = button.title;"
  script+=" const shown = () => mute ? document.querySelector(sel)?.title !== before : document.querySelector('[data-window=call-compact]')?.dataset.phase !== 'active';"
  script+=" let obs; const seen = new Promise((resolve) => { obs = new MutationObserver(() => shown() && resolve(Date.now()));"
  script+=" obs.observe(document.body, { subtree: true, childList: true, attributes: true }); setTimeout(() => resolve(-1), 30000); });"
  script+=" const at = Date.now(); button.click(); const t = await seen; obs.disconnect(); return at + ' ' + t"
  hook eval call-compact "$script" | sed -n 's/.*"value":"\([^"]*\)".*/\1/p'
}
# One press measured: appends "what busy|idle ms" to the samples.
measure() { # mute|end, busy|idle
  local mark times at shown server event ms
  mark=$(control_mark)
  event=call:end
  [ "$1" = mute ] && event=call:media
  times=$(press "$1")
  at=${times% *} shown=${times#* }
  server=$(server_at "$event" "$mark")
  if [ -z "$times" ] || [ "$times" = none ] || [ "$shown" = -1 ] || [ -z "$server" ]; then
    echo "  $1 ($2): no effect seen (window ${shown:-?}, server ${server:-none})"
    return 1
  fi
  ms=$((server > shown ? server - at : shown - at))
  echo "  $1 ($2): $ms ms (server $((server - at)), window $((shown - at)))"
  echo "$1 $2 $ms" >>"$SAMPLES"
}

# Main's long tasks, noted from now on; `longest` gives the longest since the mark.
LONG='window.__long = window.__long || []; if (!window.__longObs) { window.__longObs = new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => [e.startTime, e.duration]))); window.__longObs.observe({ type: "longtask" }); } window.__from = performance.now(); return true'
LONGEST='return Math.round(Math.max(0, ...window.__long.filter(([s]) => s >= window.__from).map(([, d]) => d)))'
PROGRESS="$TMP/burst-progress"
burst_started() { # the burst is under way: a tenth of it sent
  for _ in $(seq 300); do [ "$(cut -d' ' -f1 "$PROGRESS" 2>/dev/null || echo 0)" -ge $((BURST_SIZE / 10)) ] 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
start_burst() {
  use A
  hook eval main "$LONG" >/dev/null
  rm -f "$PROGRESS"
  node "$ROOT/bench/shell/burst.mjs" "$CONTROL" "$BURST_CONV" "$BURST_FROM" "$BURST_SIZE" "$PROGRESS" &
  BURSTER=$!
  burst_started
}
end_burst() {
  wait "$BURSTER"
  use A
  # Main has taken the burst in once it answers and its chat list shows the last message.
  wait_for main "return [...document.querySelectorAll('[data-window=main] [data-chat-id=$BURST_CONV]')].some((r) => r.textContent.includes('dalga $((BURST_SIZE - 1))'))" true >/dev/null
  sleep 1
  local longest
  longest=$(hook eval main "$LONGEST" | sed -n 's/.*"value":\([0-9]*\).*/\1/p')
  echo "  main's longest task during the burst: ${longest:-?} ms"
  echo "long burst ${longest:-0}" >>"$SAMPLES"
}

place_call() {
  use A
  wait_for main "$PAGE const row = [...document.querySelectorAll('[data-window=main] [data-chat-id]')].find((r) => r.dataset.chatId === 'c-ab'); if (!row) return false; row.click(); return true" true >/dev/null &&
    wait_for main "$PAGE return click('[data-qa=call-audio]')" true >/dev/null || return 1
  use B
  wait_for call-toast 'return document.querySelector("[data-window=call-toast]")?.dataset.phase ?? null' '"incoming"' >/dev/null &&
    wait_for call-toast "$PAGE return click('[data-testid=call-accept]')" true >/dev/null || return 1
  use A
  wait_for call-compact 'return document.querySelector("[data-window=call-compact]")?.dataset.phase ?? null' '"active"' >/dev/null
}
settle_call() { # both sides idle again
  use A
  wait_for call-video "$PHASE" '"idle"' >/dev/null
  use B
  wait_for call-video "$PHASE" '"idle"' >/dev/null
}

start_client A 7 8
start_client B 9 10
use A; sign_in alice@acme.test Parola123! "alice@acme.test: "
use B; sign_in bob@acme.test Parola123! "bob@acme.test: "
check "both main windows hold a realtime connection" both_connected
echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"

for n in $(seq "$ROUNDS"); do
  echo "round $n"
  place_call || { echo "  the call did not become active"; continue; }
  # Odd rounds press with main idle first, even rounds during the burst first; the hang-up comes
  # last, so it too takes turns: both conditions get the same presses in the same run.
  if [ $((n % 2)) = 1 ]; then first=idle second=busy; else first=busy second=idle; fi
  for mode in $first $second; do
    [ "$mode" = busy ] && start_burst
    use A
    measure mute "$mode"
    measure mute "$mode"
    [ "$mode" = "$second" ] && measure end "$mode"
    [ "$mode" = busy ] && end_burst
  done
  settle_call
done
echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"
quit_clients A B

python3 - "$SAMPLES" <<'PY'
import math, statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
def p95(v):
    s = sorted(v)
    return s[min(len(s) - 1, math.ceil(len(s) * 0.95) - 1)]
def line(label, v):
    if not v:
        return "%-38s no samples" % label
    return "%-38s p95 %5d ms   median %5d ms   max %5d ms   n %d" % (label, p95(v), statistics.median(v), max(v), len(v))
print("press-to-effect in call-compact (the later of the server's log and the window's new state)")
for what, name in (("mute", "mute"), ("end", "hang-up"), (None, "mute and hang-up")):
    for mode in ("busy", "idle"):
        v = [int(r[2]) for r in rows if r[1] == mode and (what is None and r[0] in ("mute", "end") or r[0] == what)]
        print(line("%s, main %s" % (name, "busy (burst)" if mode == "busy" else "idle"), v))
longs = [int(r[2]) for r in rows if r[0] == "long"]
print(line("main's longest task in a burst", longs))
busy = [int(r[2]) for r in rows if r[1] == "busy" and r[0] in ("mute", "end")]
print("goal: press-to-effect within 100 ms at p95 with main busy (%s), main's longest task under 100 ms (%s)" % (
    "met" if busy and p95(busy) <= 100 else "not met", "met" if longs and max(longs) < 100 else "not met"))
sys.exit(0 if busy else 1)
PY
