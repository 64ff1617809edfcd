#!/usr/bin/env bash
# What the shipped client costs while the user does nothing, in one run under Xvfb: the CPU time
# (user and system, from /proc) of the release executable and all its engine processes over a
# fixed window, as a share of one core, in three states of the same start: main unlocked with no
# field focused (the baseline), the directory's search field focused, and behind the idle lock
# (its password field focused). Each round starts the release executable on a stored session and
# goes through the three states in that order; medians and spread over the rounds, with the load.
# The test build signs in once (it stores the session and sets the idle lock to one minute) and
# tells where the rail's directory button and the search field lie; the release executable is
# driven from outside only (pointer clicks), as a user would.
# Usage: idle_cpu.sh RELEASE_VARNELA TEST_VARNELA OUT [ROUNDS] [WINDOW_S] [OTHER_RELEASE_VARNELA]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE="$1" TEST_BUILD="$2" OUT="$3" ROUNDS=${4:-5} WINDOW_S=${5:-10} OTHER=${6:-}
export VARNELA_BIN="$TEST_BUILD"
BIN="$ROOT/tests/signin/with-keyring.sh"
SERVER_DIR="$ROOT/testing/workspace"
. "$ROOT/bench/shell/workspace.sh"
need_workspace "$SERVER_DIR" xdotool import convert compare node curl python3 gnome-keyring-daemon
W=1600 H=1000
. "$ROOT/tests/shell/hooks.sh"
export VARNELA_SERVICE_DOMAINS=.varnela.test
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
start_workspace "$SERVER_DIR" "$OUT/server.log" || exit 1

MAIN_TITLE='varnela — Belkot'
# The centre of the first element the selector finds, in the page's pixels, as "x y".
CENTRE='const r = document.querySelector(SEL).getBoundingClientRect(); return Math.round(r.x + r.width / 2) + " " + Math.round(r.y + r.height / 2);'
centre_of() { # selector
  local got
  got=$(hook eval main "const SEL = '$1'; $CENTRE")
  got=${got##*\"value\":\"}
  echo "${got%\"*}"
}

fresh_home signin
# The pages' own connections (the realtime socket) trust the test CA in this HOME too: a socket
# that keeps failing would keep the connection's progress bar moving, a frame each turn.
"$ROOT/testing/tls/trust-nss.sh" || exit 1
start_shell "$OUT/stderr-signin.log"
wait_for login "return !!document.querySelector('[data-window=login] input')" true >/dev/null || { echo "FAIL login did not boot"; exit 1; }
sign_in_alice
wait_for main 'return !!document.querySelector("[data-qa=chat-row]")' true >/dev/null || { echo "FAIL the sign-in did not list the chats"; exit 1; }
RAIL=$(centre_of '[data-qa=rail-directory]')
wait_for main "document.querySelector('[data-qa=rail-directory]').click(); return !!document.querySelector('[data-testid=directory-tab] input')" true >/dev/null ||
  { echo "FAIL the directory's search field did not show"; exit 1; }
SEARCH=$(centre_of '[data-testid=directory-tab] input')
wait_for main "document.querySelector('[data-qa=rail-chats]').click(); return !!document.querySelector('[data-qa=chat-row]')" true >/dev/null
quit_shell
# The lock comes after a minute without input (the shortest choice the settings offer); a start
# takes the preferences from the settings file.
SETTINGS=$(find "$XDG_CONFIG_HOME" -name settings.json | head -1)
python3 -c 'import json, sys
d = json.load(open(sys.argv[1])); d["settings"]["idleMinutes"] = 1
json.dump(d, open(sys.argv[1], "w"))' "$SETTINGS" || { echo "FAIL no settings file to set the idle lock in"; exit 1; }
echo "  rail's directory button at $RAIL, its search field at $SEARCH (page pixels)"

# From here on the release executable, with no test hooks.
unset VARNELA_TEST_HOOKS
export VARNELA_BIN="$RELEASE"
TICKS=$(getconf CLK_TCK)
cpu_ticks() { # root pid: user and system ticks of it and its descendants
  local total=0 p f
  for p in $(tree "$1"); do
    f=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null) || continue
    set -- $f
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}
measure() { # root pid: percent of one core over WINDOW_S seconds (wall clock from /proc/uptime)
  local c0 c1 t0 t1
  t0=$(cut -d' ' -f1 /proc/uptime); c0=$(cpu_ticks "$1")
  sleep "$WINDOW_S"
  t1=$(cut -d' ' -f1 /proc/uptime); c1=$(cpu_ticks "$1")
  python3 -c "print(f'{100 * ($c1 - $c0) / $TICKS / ($t1 - $t0):.2f}')"
}
main_window() { xdotool search --onlyvisible --name "^$MAIN_TITLE\$" 2>/dev/null | head -1; }
differs() { # picture, picture: the share of pixels that differ, in percent
  local n
  n=$(compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 | cut -d' ' -f1)
  python3 -c "print(int(100 * float('${n:-0}') / $(convert "$1" -format '%[fx:w*h]' info:)))"
}

one_round() { # executable, name: the three states of one start, each figure appended to $TMP/NAME-STATE
  local pid id root x y
  fresh_home signin
  VARNELA_BIN="$1" dbus-run-session -- "$BIN" >"$OUT/release-$2-$round.log" 2>&1 &
  pid=$!
  id=
  for _ in $(seq 600); do id=$(main_window); [ -n "$id" ] && break; sleep 0.1; done
  [ -n "$id" ] || { echo "FAIL the release executable did not show main"; exit 1; }
  root=$(pgrep -P "$pid" -x "$(basename "$1" | cut -c1-15)")
  # The start's work (the first sync, the cache) done: 20 s, well before the lock's minute.
  screenshot_rendered "$id" "$OUT/unlocked-$2-$round.png"
  sleep 20
  measure "$root" >>"$TMP/$2-unlocked"
  read -r x y <<<"$RAIL"; xdotool mousemove --window "$id" "$x" "$y" click 1
  sleep 1
  read -r x y <<<"$SEARCH"; xdotool mousemove --window "$id" "$x" "$y" click 1
  # The pointer leaves the window, so no hover state is drawn while the field is measured.
  sleep 1; xdotool mousemove $((W - 1)) $((H - 1)); sleep 2
  import -window "$id" "$OUT/focused-$2-$round.png" 2>/dev/null
  measure "$root" >>"$TMP/$2-focused"
  # The lock comes at most 75 s after the last input (a check every 15 s after a minute); the
  # window under it is blurred, so most of its picture changes.
  for _ in $(seq 60); do
    sleep 2; import -window "$id" "$TMP/l.png" 2>/dev/null
    [ "$(differs "$OUT/focused-$2-$round.png" "$TMP/l.png")" -gt 5 ] && break
  done
  sleep 3
  import -window "$id" "$OUT/locked-$2-$round.png" 2>/dev/null
  [ "$(differs "$OUT/focused-$2-$round.png" "$OUT/locked-$2-$round.png")" -gt 5 ] || { echo "FAIL the idle lock did not come"; exit 1; }
  measure "$root" >>"$TMP/$2-locked"
  kill "$root" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# The other build (say, the release executable of the commit before a change) runs in the same
# rounds, the order turning each round.
builds=(client) ; [ -n "$OTHER" ] && builds+=(other)
echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$ROUNDS"); do
  order=("${builds[@]}"); [ $((round % 2)) = 0 ] && mapfile -t order < <(printf '%s\n' "${builds[@]}" | tac)
  for b in "${order[@]}"; do
    if [ "$b" = client ]; then one_round "$RELEASE" client; else one_round "$OTHER" other; fi
  done
done
echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$TMP" "$WINDOW_S" "${builds[@]}" <<'PY'
import statistics, sys
tmp, window, builds = sys.argv[1], sys.argv[2], sys.argv[3:]
states = [("unlocked", "unlocked (base)"), ("focused", "search field focused"), ("locked", "behind the idle lock")]
for build in builds:
    rows = {k: [float(x) for x in open(f"{tmp}/{build}-{k}").read().split()] for k, _ in states}
    base = statistics.median(rows["unlocked"])
    name = "client" if build == "client" else "other build"
    print(f"{name}: CPU of the release executable and its engine processes, {len(rows['unlocked'])} rounds of {window} s each")
    for k, label in states:
        xs = rows[k]
        m = statistics.median(xs)
        print(f"  {label:22} median {m:5.2f} % of a core ({min(xs):.2f}-{max(xs):.2f})   {m - base:+.2f} points   runs {xs}")
print("  goal: at most 1 % of a core behind the lock and with a field focused")
PY
