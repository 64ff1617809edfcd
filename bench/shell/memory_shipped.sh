#!/usr/bin/env bash
# Memory of the shipped executable signed in, for it and another build of it (the one before a
# change), against the bare program, in one run under Xvfb. The test build signs Alice in once
# (the release executable has no hooks to drive its login page); every start after that is a
# signed-in start on a copy of that home folder: the release executable shows main with its chat
# list, and 20 s after main's window is drawn the whole tree's PSS and anonymous memory are read,
# with each process's beside. Interleaved rounds (the order turns each round), medians and spread.
# Usage: memory_shipped.sh TEST_VARNELA VARNELA OTHER_VARNELA BARE_VIEWS OUT [ROUNDS]
# (copy each release executable into a folder of its own under the name `varnela`: the script
# finds the client's process by that name).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TEST_CLIENT="$1" CLIENT="$2" OTHER="$3" BARE="$4" OUT="$5" ROUNDS=${6:-3}
BIN="$ROOT/tests/signin/with-keyring.sh"
SERVER_DIR="$ROOT/testing/workspace"
. "$ROOT/bench/shell/workspace.sh"
. "$ROOT/bench/shell/memory_rounds.sh"
need_workspace "$SERVER_DIR" xdotool import convert node python3 gnome-keyring-daemon
. "$ROOT/tests/shell/hooks.sh"
export VARNELA_SERVICE_DOMAINS=.varnela.test
. "$ROOT/bench/shell/client_switches.sh"
export QTWEBENGINE_CHROMIUM_FLAGS="$(client_switches "$ROOT")"
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

start_workspace "$SERVER_DIR" "$OUT/server.log" || exit 1
IDLE_S=20
RESULTS=$TMP/results
: >"$RESULTS"

# One sign-in stores the session (and fills the cache) that every start below reads.
fresh_home signin
export VARNELA_BIN="$TEST_CLIENT"
start_shell "$OUT/stderr-signin.log"
wait_for login "return !!document.querySelector('[data-window=login] input')" true >/dev/null || { echo "FAIL login did not boot"; exit 1; }
sign_in_alice
wait_for main 'return !!document.querySelector("[data-qa=chat-row]")' true >/dev/null || { echo "FAIL the sign-in did not list the chats"; exit 1; }
quit_shell

named_in_tree() { # root pid, process name: the first process of that name in the tree
  local p
  for p in $(tree "$1"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$2" ] && echo "$p" && return; done
}
measure() { # who, executable, process name, window title, [BARE_VIEWS_SHOW]
  rm -rf "$TMP/start"
  cp -a "$TMP/signin" "$TMP/start"
  fresh_home start
  BARE_VIEWS_SHOW=${5:-} VARNELA_BIN="$2" dbus-run-session -- "$BIN" >"$OUT/stdout-$1.log" 2>"$OUT/stderr-$1.log" &
  local launcher=$! pid
  painted "$4" >/dev/null || { echo "FAIL $1: its window was not drawn"; kill "$launcher"; return 1; }
  sleep $IDLE_S
  pid=$(named_in_tree "$launcher" "$3")
  echo "$1 $(smaps_mb Pss "$pid") $(smaps_mb Anonymous "$pid") | $(breakdown "$pid")" >>"$RESULTS"
  kill "$pid"
  wait "$launcher" 2>/dev/null
}

client_round() { measure client "$CLIENT" varnela 'varnela — Belkot'; }
other_round() { measure other "$OTHER" varnela 'varnela — Belkot'; }
bare_round() { measure bare "$BARE" shell_bare_view bare-1 1; }
memory_rounds "$ROUNDS"
cp "$RESULTS" "$OUT/memory-rounds.txt"
memory_summary "$RESULTS"
