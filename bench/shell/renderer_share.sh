#!/usr/bin/env bash
# What main's work costs a call, in the real binary under Xvfb, for the product's process model
# (the call windows on a profile and so a renderer of their own: "own") against the earlier one
# (all six windows in one renderer, the test switch VARNELA_TEST_SHARED_CALL_RENDERER=1:
# "shared"), in interleaved rounds of the same work. Each round starts the client, waits until
# every window's page has its document (no hook reaches a page before that), signs in to the
# test workspace, measures the memory after 20 s idle, then has main build 2,000 message rows
# into its document and lay them out in one go while call-video runs a 10 ms timer and the
# native side sends call-video an event every 10 ms (as it delivers a call's signals). Printed
# as medians with the spread over the rounds:
#   stall   the longest gap between two of call-video's 10 ms timer turns during main's burst
#   delay   the 95th percentile (and the longest) of the native side's events' way into
#           call-video, from their sending to call-video's listener, during the burst
#   burst   how long main's rendering took
#   memory  PSS and anonymous memory of the client and all its engine processes after sign-in
#           and 20 s idle, and how many renderers run
# With MODES="own shared separate" the rounds also run a renderer of each view's own
# (VARNELA_TEST_SEPARATE_RENDERERS=1).
# Usage: renderer_share.sh VARNELA OUT [ROUNDS]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# The client runs with an unlocked login keyring, as in a desktop session (see the sign-in test).
export VARNELA_BIN="$1"
BIN="$ROOT/tests/signin/with-keyring.sh" OUT="$2"
ROUNDS=${3:-4}
MODES=${MODES:-own shared}
SERVER_DIR="$ROOT/testing/workspace"
. "$ROOT/bench/shell/workspace.sh"
need_workspace "$SERVER_DIR" node curl python3 gnome-keyring-daemon
. "$ROOT/tests/shell/hooks.sh"
export VARNELA_SERVICE_DOMAINS=.varnela.test

start_workspace "$SERVER_DIR" "$OUT/server.log" || exit 1

renderer_count() { # root pid
  local n=0
  # The engine's child processes write their switches into one line of their own.
  for p in $(tree "$1"); do tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q -- '--type=renderer' && n=$((n + 1)); done
  echo "$n"
}
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
# A hook written to a client that has gone fails that round, not the run.
trap '' PIPE
# Ends the round's client: through quit_app, else by a kill; returns once it is gone, so that the
# next round's client is not handed over to it as a second instance.
end_client() {
  local p left
  left=$(tree "$SHELL_PID")
  quit_shell
  for p in $left; do kill "$p" 2>/dev/null; done
  for _ in $(seq 100); do
    for p in $left; do kill -0 "$p" 2>/dev/null && { sleep 0.1; continue 2; }; done
    break
  done
}

sign_in() {
  wait_for login "return !!document.querySelector('[data-window=login] input')" true >/dev/null || return 1
  sign_in_alice || return 1
  wait_for main 'const m = document.querySelector("[data-window=main]"); return m ? m.dataset.authed : null' '"true"' >/dev/null
}

# call-video: a 10 ms timer notes its gaps, a listener notes how long each of the native side's
# events took to reach it; both only while the measurement is on. The way is read on the wall clock
# the native side stamped the event with (Date.now()): the page's timeOrigin plus its monotonic
# performance.now() drifts from that clock, which gave negative delays.
PINGER='const i = window.__VARNELA_IPC__; window.__gaps = []; window.__trips = []; window.__on = false; const id = i.events.registerListener("bench:pulse", (e) => { if (window.__on) window.__trips.push(Date.now() - e.payload.t); }); await i.invoke("plugin:event|listen", {event: "bench:pulse", id}); let last = performance.now(); setInterval(() => { const now = performance.now(); if (window.__on) window.__gaps.push(now - last); last = now; }, 10); return true'
BURST='const t = performance.now(); const list = document.createElement("div"); list.style.cssText = "position:fixed;left:0;top:0;width:600px;height:400px;overflow:auto;opacity:0.01"; for (let n = 0; n < 2000; n++) { const row = document.createElement("div"); row.style.cssText = "display:flex;gap:8px;padding:6px"; const av = document.createElement("span"); av.textContent = "AY"; av.style.cssText = "width:32px;height:32px;border-radius:16px;background:#0a5c63;color:#fff"; const body = document.createElement("div"); const name = document.createElement("b"); name.textContent = "Ayşe Yılmaz " + n; const text = document.createElement("p"); text.textContent = "Toplantı notları ve ekler, mesaj " + n + ": " + "lorem ipsum dolor sit amet ".repeat(1 + (n % 7)); const time = document.createElement("time"); time.textContent = "12:" + String(n % 60).padStart(2, "0"); body.append(name, text, time); row.append(av, body); list.append(row); } document.body.append(list); list.getBoundingClientRect(); for (const row of list.children) row.offsetHeight; window.__burst = Math.round(performance.now() - t); list.remove(); return true'
STATS='window.__on = false; const s = [...window.__trips].sort((a, b) => a - b); const max = (a) => a.length ? Math.max(...a) : -1; const p95 = s.length ? s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)] : -1; return [Math.round(max(window.__gaps)), Math.round(p95), Math.round(max(s)), s.length].join(" ")'

declare -a RESULTS
round() { # mode (own|shared|separate)
  local mode=$1 burst stats pid pss anon renderers
  unset VARNELA_TEST_SEPARATE_RENDERERS VARNELA_TEST_SHARED_CALL_RENDERER
  case "$mode" in
    shared) export VARNELA_TEST_SHARED_CALL_RENDERER=1 ;;
    separate) export VARNELA_TEST_SEPARATE_RENDERERS=1 ;;
  esac
  # A home of its own each round: the pages start from the same empty profile.
  export HOME=$TMP/$mode-$RANDOM XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$HOME/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # The pages trust the test workspace's CA, as the native side does through the system store.
  [ -f /var/lib/varnela-test-ca/ca.crt ] && command -v certutil >/dev/null && "$ROOT/testing/tls/trust-nss.sh" >/dev/null 2>&1
  start_shell "$OUT/stderr-$mode.log"
  if ! all_documents "$OUT/stderr-$mode.log" || ! sign_in; then
    echo "  $mode: the pages did not boot or the sign-in did not complete"
    end_client
    return 1
  fi
  sleep 20
  pid=$(for p in $(tree "$SHELL_PID"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = varnela ] && echo "$p"; done | head -1)
  pss=$(smaps_mb Pss "$pid") anon=$(smaps_mb Anonymous "$pid") renderers=$(renderer_count "$pid")
  if ! wait_for call-video "$PINGER" true >/dev/null; then
    echo "  $mode: call-video did not answer"
    end_client
    return 1
  fi
  hook pulse call-video 10 >/dev/null
  hook eval call-video 'window.__on = true; return true' >/dev/null
  sleep 0.3
  HOOK_TIMEOUT=60 hook eval main "$BURST" >/dev/null
  burst=$(wait_for main 'return typeof window.__burst' '"number"' >/dev/null && hook eval main 'return window.__burst' | sed -n 's/.*"value":\([0-9]*\).*/\1/p')
  # The events held back by a stall arrive once it is over.
  sleep 0.5
  stats=$(hook eval call-video "$STATS" | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
  hook pulse call-video 0 >/dev/null
  echo "  $mode: renderers $renderers, PSS/anonymous ${pss}/${anon} MB, burst ${burst:-?} ms, call-video stall/delay p95/max/events: ${stats:-?}"
  RESULTS+=("$mode ${burst:-x} ${stats:-x x x x} $pss $anon $renderers")
  end_client
  unset VARNELA_TEST_SEPARATE_RENDERERS VARNELA_TEST_SHARED_CALL_RENDERER
  sleep 1
}
read -ra modes <<<"$MODES"
for n in $(seq "$ROUNDS"); do
  # Each round runs the modes in another order.
  for k in "${!modes[@]}"; do round "${modes[$(((k + n) % ${#modes[@]}))]}"; done
done
printf '%s\n' "${RESULTS[@]}" | python3 -c '
import statistics, sys
rows = {}
for line in sys.stdin:
    p = line.split()
    if len(p) < 9 or "x" in p[1:9]: continue
    rows.setdefault(p[0], []).append([int(v) for v in p[1:9]])
def cell(vals, unit="ms"):
    return "%5d %s (%d-%d)" % (statistics.median(vals), unit, min(vals), max(vals))
print("median over rounds (min-max); the machine is shared, so the spread is wide")
print("%-9s %-20s %-20s %-22s %-20s %-20s %-18s %s" % ("renderer", "main burst", "call-video stall", "signalling delay p95", "longest delay", "PSS after sign-in", "anonymous", "renderers rounds"))
for mode in sys.argv[1:]:
    r = rows.get(mode, [])
    if not r: continue
    col = lambda i: [x[i] for x in r]
    print("%-9s %-20s %-20s %-22s %-20s %-20s %-18s %d %d" % (mode, cell(col(0)), cell(col(1)), cell(col(2)), cell(col(3)), cell(col(5), "MB"), cell(col(6), "MB"), statistics.median(col(7)), len(r)))
if "own" in rows and "shared" in rows:
    own = statistics.median([x[2] for x in rows["own"]])
    pss = statistics.median([x[5] for x in rows["own"]]) - statistics.median([x[5] for x in rows["shared"]])
    print("own renderer for the call windows: signalling delay p95 %d ms (goal: at most 100 ms), memory %+d MB PSS against one renderer for all" % (own, pss))
if len(rows) < 2: sys.exit(1)
' "${modes[@]}"
