#!/usr/bin/env bash
# A signed-in start, in one run under Xvfb: exec to main's first chat row, and to main's window
# drawn with it (what the user sees), for the client and for another build of it (the one before a
# change), against exec to the bare program showing main's size painted; interleaved rounds (the
# order turns each round) after a warm-up, medians and spread, and where the client's start went:
# its page's boot marks (`boot:…`) and the window drawn, from exec.
# Usage: signed_in_start.sh VARNELA OTHER_VARNELA BARE_VIEWS OUT [ROUNDS]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
CLIENT="$1" OTHER="$2" BARE="$3" OUT="$4" ROUNDS=${5:-7}
export VARNELA_BIN="$CLIENT"
BIN="$ROOT/tests/signin/with-keyring.sh"
SERVER_DIR="$ROOT/testing/workspace"
. "$ROOT/bench/shell/workspace.sh"
need_workspace "$SERVER_DIR" xdotool import convert node curl python3 gnome-keyring-daemon
. "$ROOT/tests/shell/hooks.sh"
export VARNELA_SERVICE_DOMAINS=.varnela.test
# The bare program gets the client's engine switches, as in the shell benchmark.
. "$ROOT/bench/shell/client_switches.sh"
CLIENT_SWITCHES=$(client_switches "$ROOT")
export QTWEBENGINE_CHROMIUM_FLAGS="$CLIENT_SWITCHES"
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

start_workspace "$SERVER_DIR" "$OUT/server.log" || exit 1
# The REST requests the server took after log entry `since`: when each of the first ones came, in
# ms after the page's time origin.
REST_JS='let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => { const [origin] = process.argv.slice(1).map(Number); const seen = new Set(); const out = []; for (const e of JSON.parse(s).items) { const p = e.path.replace("/api/v1", "rest"); if (!p.startsWith("rest") || seen.has(p)) continue; seen.add(p); out.push(p + ":" + (Date.parse(e.at) - origin)); } console.log(out.join(" ")); })'


# One sign-in stores the session (and fills the cache) that every client start below reads.
fresh_home signin
start_shell "$OUT/stderr-signin.log"
wait_for login "return !!document.querySelector('[data-window=login] input')" true >/dev/null || { echo "FAIL login did not boot"; exit 1; }
sign_in_alice
wait_for main 'return !!document.querySelector("[data-qa=chat-row]")' true >/dev/null || { echo "FAIL the sign-in did not list the chats"; exit 1; }
quit_shell

# The page's marks and first paint, in ms after the page's time origin, and the origin itself.
MARKS_JS='const p = performance.getEntriesByType("paint")[0]; return [Math.round(performance.timeOrigin), "paint:" + (p ? Math.round(p.startTime) : -1)].concat(performance.getEntriesByType("mark").filter((m) => m.name.startsWith("boot:")).map((m) => m.name.slice(5) + ":" + Math.round(m.startTime))).join(" ");'
client_start() { # executable: exec to the first chat row, then to main drawn with it, into $TMP/ms; the marks (from exec) into $TMP/marks
  local t0 t1 t2 line since rest drawn
  export VARNELA_BIN="$1"
  fresh_home signin
  since=$(curl -sf "$CONTROL/log/mark" | sed -n 's/.*"n":\([0-9]*\).*/\1/p')
  rm -f "$TMP/drawn"
  t0=$(now_ms); start_shell "$OUT/stderr-signed-in.log"
  # Main's window drawn, as the user sees it (the shell benchmark's test), watched beside the page.
  (painted 'varnela — Belkot' >"$TMP/drawn.part" && mv "$TMP/drawn.part" "$TMP/drawn") &
  drawn=$!
  for _ in $(seq 1500); do
    case "$(HOOK_TIMEOUT=5 hook eval main 'return !!document.querySelector("[data-qa=chat-row]")')" in *'"value":true'*) break ;; esac
    sleep 0.02
  done
  t1=$(now_ms)
  wait "$drawn"
  t2=$(cat "$TMP/drawn" 2>/dev/null || echo "$t1")
  line=$(hook eval main "$MARKS_JS"); line=${line##*\"value\":\"}; line=${line%\"*}
  rest=$(curl -sf "$CONTROL/log?kind=http&since=$since" | node -e "$REST_JS" "${line%% *}")
  echo "$((${line%% *} - t0)) ${line#* } drawn:$((t2 - ${line%% *})) $rest" >"$TMP/marks"
  quit_shell
  echo "$((t1 - t0)) $(( (t2 > t1 ? t2 : t1) - t0))" >"$TMP/ms"
}
bare_start() { # exec to the bare main window painted into $TMP/ms
  local t0 t1 pid p
  fresh_home bare
  t0=$(now_ms); BARE_VIEWS_SHOW=1 VARNELA_BIN="$BARE" dbus-run-session -- "$BIN" >"$OUT/bare-start.log" 2>&1 & pid=$!
  t1=$(painted bare-1) || { echo "FAIL the bare main window was not painted" >&2; return 1; }
  for p in $(pgrep -P "$pid") $(for c in $(pgrep -P "$pid"); do pgrep -P "$c"; done); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = shell_bare_view ] && kill "$p"
  done
  wait "$pid" 2>/dev/null
  echo "$((t1 - t0))" >"$TMP/ms"
}

echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"
client=() other=() bare=() marks=() client_seen=() other_seen=()
for round in $(seq 0 "$ROUNDS"); do
  for kind in $(python3 -c "k = ['client', 'other', 'bare']; r = $round % 3; print(' '.join(k[r:] + k[:r]))"); do
    case $kind in
      client) client_start "$CLIENT"; read -r row seen <"$TMP/ms"
        [ "$round" -gt 0 ] && client+=("$row") && client_seen+=("$seen") && marks+=("$(cat "$TMP/marks")") ;;
      other) client_start "$OTHER"; read -r row seen <"$TMP/ms"
        [ "$round" -gt 0 ] && other+=("$row") && other_seen+=("$seen") ;;
      bare) bare_start || exit 1; [ "$round" -gt 0 ] && bare+=("$(cat "$TMP/ms")") ;;
    esac
  done
done
echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "${client[*]}" "${other[*]}" "${bare[*]}" "$(IFS=,; echo "${marks[*]}")" "${client_seen[*]}" "${other_seen[*]}" <<'PY'
import statistics, sys
client, other, bare = ([int(x) for x in a.split()] for a in sys.argv[1:4])
client_seen, other_seen = ([int(x) for x in a.split()] for a in sys.argv[5:7])
def spread(xs): return f"median {statistics.median(xs):6.0f} ms, {min(xs)}-{max(xs)}"
b = statistics.median(bare)
print(f"signed-in start, exec to the first chat row (rounds {len(client)}; goal: at most 1.3x the bare program)")
print(f"  client       {spread(client)}   ratio {statistics.median(client) / b:.2f}x   runs {client}")
print(f"  other build  {spread(other)}   ratio {statistics.median(other) / b:.2f}x   runs {other}")
print(f"  bare main    {spread(bare)}   runs {bare}")
print(f"  client / other build: {statistics.median([c / o for c, o in zip(client, other)]):.2f}x (median of the rounds' ratios)")
print(f"signed-in start, exec to main's window drawn with the chat list in its page (as the user sees it)")
print(f"  client       {spread(client_seen)}   ratio {statistics.median(client_seen) / b:.2f}x   runs {client_seen}")
print(f"  other build  {spread(other_seen)}   ratio {statistics.median(other_seen) / b:.2f}x   runs {other_seen}")
print(f"  client / other build: {statistics.median([c / o for c, o in zip(client_seen, other_seen)]):.2f}x (median of the rounds' ratios)")
steps = {}
for line in sys.argv[4].split(','):
    if not line: continue
    origin, *parts = line.split()
    for p in parts:
        name, ms = p.rsplit(':', 1)
        steps.setdefault(name, []).append(int(origin) + int(ms))
    steps.setdefault('navigation', []).append(int(origin))
order = sorted(steps, key=lambda n: statistics.median(steps[n]))
print("  client's page, ms from exec (median, min-max): " + "; ".join(f"{n} {statistics.median(steps[n]):.0f} ({min(steps[n])}-{max(steps[n])})" for n in order))
PY
