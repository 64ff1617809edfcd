#!/usr/bin/env bash
# Memory after sign-in for the client and another build of it (the one before a change), against
# the bare program, in one run under Xvfb: interleaved rounds (the order turns each round), each
# program started cold with a fresh profile, signed in to the test workspace (the client) and
# measured after 20 s idle: total PSS and anonymous memory of it and all its engine processes, and
# each process beside; for the clients also when each window's root was ready (`boot:root`, ms
# from exec) and login's first paint. Medians and spread. A build that marks no `boot:root` has
# its roots waited for by their window's frame and left out of the roots' times.
# Usage: memory_builds.sh VARNELA OTHER_VARNELA BARE_VIEWS OUT [ROUNDS]
# EXTRA_FLAGS, when set, are engine switches given to the client (not the other build) on top of
# its own, to measure one against the same build without them (OTHER_VARNELA the same file).
# Both clients run with the engine's precise heap figures, so that each renderer's JavaScript heap
# (`performance.memory`, one heap for all the pages of a renderer) is printed beside.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
CLIENT="$1" OTHER="$2" BARE="$3" OUT="$4" ROUNDS=${5:-3}
BIN="$ROOT/tests/signin/with-keyring.sh"
SERVER_DIR="$ROOT/testing/workspace"
. "$ROOT/bench/shell/workspace.sh"
. "$ROOT/bench/shell/memory_rounds.sh"
need_workspace "$SERVER_DIR" node python3 gnome-keyring-daemon
. "$ROOT/tests/shell/hooks.sh"
export VARNELA_SERVICE_DOMAINS=.varnela.test
. "$ROOT/bench/shell/client_switches.sh"
CLIENT_SWITCHES=$(client_switches "$ROOT")
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

start_workspace "$SERVER_DIR" "$OUT/server.log" || exit 1

# When a page's root was ready and (for a shown page) its first paint, in ms after the page's time
# origin; -1 when not there.
MARKS_JS='const r = performance.getEntriesByName("boot:root")[0]; const p = performance.getEntriesByType("paint")[0]; return [performance.timeOrigin, r ? r.startTime : -1, p ? p.startTime : -1].map(Math.round).join(" ");'
IDLE_S=20
RESULTS=$TMP/results
: >"$RESULTS"

build_round() { # name, executable, extra switches
  rm -rf "$TMP/$1"
  fresh_home "$1"
  export QTWEBENGINE_CHROMIUM_FLAGS="$CLIENT_SWITCHES --enable-precise-memory-info $3"
  local t0 line origin root paint label pid marks=""
  t0=$(now_ms)
  export VARNELA_BIN="$2"
  start_shell "$OUT/stderr-$1.log"
  all_documents "$OUT/stderr-$1.log" || { echo "FAIL $1: not every page loaded"; return 1; }
  wait_for login "return !!document.querySelector('[data-window=login] input')" true >/dev/null || { echo "FAIL $1: login did not boot"; return 1; }
  for label in login main settings call-compact call-video call-toast; do
    wait_for "$label" 'return performance.getEntriesByName("boot:root").length > 0 || !!document.querySelector("[data-window]")' true >/dev/null
    line=$(hook eval "$label" "$MARKS_JS"); line=${line##*\"value\":\"}; read -r origin root paint <<<"${line%\"*}"
    marks+="$label:$([ "${root:--1}" -ge 0 ] && echo $((origin + root - t0)) || echo -1):$([ "${paint:--1}" -ge 0 ] && echo $((origin + paint - t0)) || echo -1) "
  done
  sign_in_alice
  wait_for main 'const m = document.querySelector("[data-window=main]"); return m ? m.dataset.authed : null' '"true"' || { echo "FAIL $1: the sign-in did not complete"; return 1; }
  sleep $IDLE_S
  pid=$(for p in $(tree "$SHELL_PID"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = varnela ] && echo "$p"; done | head -1)
  local heaps="" r
  for label in main call-video; do
    r=$(hook eval "$label" 'return (performance.memory.usedJSHeapSize / 1048576).toFixed(1) + "/" + (performance.memory.totalJSHeapSize / 1048576).toFixed(1)')
    r=${r##*\"value\":\"}; heaps+="js-heap-$label:${r%%\"*} "
  done
  echo "$1 $(smaps_mb Pss "$pid") $(smaps_mb Anonymous "$pid") $marks| $(breakdown "$pid")$heaps" >>"$RESULTS"
  quit_shell
}
bare_round() {
  rm -rf "$TMP/bare"
  fresh_home bare
  export QTWEBENGINE_CHROMIUM_FLAGS="$CLIENT_SWITCHES"
  BARE_VIEWS_SHOW=1 VARNELA_BIN="$BARE" dbus-run-session -- "$BIN" >"$TMP/bare.out" 2>/dev/null &
  local launcher=$! root
  for _ in $(seq 300); do grep -qs ready "$TMP/bare.out" && break; sleep 0.1; done
  sleep $IDLE_S
  root=$(for p in $(tree "$launcher"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = shell_bare_view ] && echo "$p"; done | head -1)
  echo "bare $(smaps_mb Pss "$root") $(smaps_mb Anonymous "$root") | $(breakdown "$root")" >>"$RESULTS"
  kill "$root"; wait "$launcher" 2>/dev/null
}

client_round() { build_round client "$CLIENT" "${EXTRA_FLAGS:-}"; }
other_round() { build_round other "$OTHER" ""; }
memory_rounds "$ROUNDS"
cp "$RESULTS" "$OUT/memory-rounds.txt"
memory_summary "$RESULTS"
