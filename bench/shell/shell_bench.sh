#!/usr/bin/env bash
# The shell benchmark, in one run under Xvfb, each figure beside its baseline measured in the same
# run and printed as a ratio:
#   memory    total PSS of the client and all its engine processes after signing in to the test
#             workspace, against the bare program (six views of a small page) once loaded
#   start-up  exec to the painted login window, against exec to the bare program's painted first
#             window (median of seven interleaved rounds), and the login page's own timeline;
#             a signed-in start, exec to main's chat list, against the bare program showing main
#   IPC       api_fetch of 1 KiB and 10 MiB from a page, against the page's own fetch() of the
#             same URL from the same server; a trivial command's round trip
# Usage: shell_bench.sh VARNELA BARE_VIEWS OUT
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# The client runs with an unlocked login keyring, as in a desktop session (see the sign-in test).
export VARNELA_BIN="$1"
BIN="$ROOT/tests/signin/with-keyring.sh" BARE="$2" OUT="$3"
SERVER_DIR="$ROOT/testing/workspace"
. "$ROOT/bench/shell/workspace.sh"
need_workspace "$SERVER_DIR" xdotool import convert node curl openssl python3 gnome-keyring-daemon
. "$ROOT/tests/shell/hooks.sh"
export VARNELA_SERVICE_DOMAINS=.varnela.test
# The page's own fetch() goes to the benchmark's server, whose test CA only the native side trusts.
# The bare program gets the client's engine switches too: the window table's browser arguments
# and the one renderer for all windows (the client adds them itself; each appears once).
. "$ROOT/bench/shell/client_switches.sh"
CLIENT_SWITCHES=$(client_switches "$ROOT")
export QTWEBENGINE_CHROMIUM_FLAGS="--ignore-certificate-errors $CLIENT_SWITCHES"

start_workspace "$SERVER_DIR" "$OUT/server.log" || exit 1
"$ROOT/testing/tls/issue-cert.sh" "$TMP/cert" acme.varnela.test
node "$(dirname "$0")/bytes_server.js" "$TMP/cert" >"$TMP/bytes.out" 2>&1 &
BYTES=$!
trap 'kill $SERVER $BYTES 2>/dev/null; cleanup' EXIT
for _ in $(seq 100); do [ -s "$TMP/bytes.out" ] && break; sleep 0.1; done
BYTES_URL="https://acme.varnela.test:$(head -1 "$TMP/bytes.out")"

# The engine refuses its sandbox to root; the client turns it off itself there, the bare program
# the same way.
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

# Memory: the client signed in (the page's steps of the sign-in test), then the bare program.
fresh_home signin
start_shell "$OUT/stderr-signin.log"
wait_for login "return !!document.querySelector('[data-window=login] input')" true || { echo "FAIL login did not boot"; exit 1; }
sign_in_alice
wait_for main 'const m = document.querySelector("[data-window=main]"); return m ? m.dataset.authed : null' '"true"' || { echo "FAIL the sign-in did not complete"; exit 1; }
IDLE_S=20
sleep $IDLE_S
client_pid=$(for p in $(tree "$SHELL_PID"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = varnela ] && echo "$p"; done | head -1)
client_mb=$(smaps_mb Pss "$client_pid")
client_anon=$(smaps_mb Anonymous "$client_pid")
client_parts=$(breakdown "$client_pid")
# Where the difference lies: each process's largest anonymous mappings (kB), in the output folder.
top_anon() { # pid: the ten largest anonymous mappings, kB
  awk '/^[0-9a-f]+-[0-9a-f]+ /{name=$6} /^Anonymous:/{if ($2 > 0) print $2, (name == "" ? "[anon]" : name)}' "/proc/$1/smaps" 2>/dev/null | sort -rn | head -10
}
rm -f "$OUT"/anon-*.txt
for p in $(tree "$client_pid"); do top_anon "$p" >"$OUT/anon-client-$p-$(cat /proc/$p/comm 2>/dev/null).txt"; done
quit_shell

# The bare program as the client was measured: the main window's size shown, started the same way
# (its own session bus and unlocked keyring), after the same idle time.
fresh_home bare
BARE_VIEWS_SHOW=1 VARNELA_BIN="$BARE" dbus-run-session -- "$BIN" >"$TMP/bare.out" 2>/dev/null &
BARE_PID=$!
for _ in $(seq 200); do grep -q ready "$TMP/bare.out" && break; sleep 0.1; done
sleep $IDLE_S
bare_root=$(for p in $(tree "$BARE_PID"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = shell_bare_view ] && echo "$p"; done | head -1)
bare_mb=$(smaps_mb Pss "$bare_root")
bare_anon=$(smaps_mb Anonymous "$bare_root")
bare_parts=$(breakdown "$bare_root")
for p in $(tree "$bare_root"); do top_anon "$p" >"$OUT/anon-bare-$p-$(cat /proc/$p/comm 2>/dev/null).txt"; done
kill "$bare_root"; wait "$BARE_PID" 2>/dev/null

# Start-up: seven interleaved rounds after a warm-up, each program from a cold process with its own
# warm profile, both started the same way (a session bus of their own, the unlocked keyring).
# Where each client start goes, from the login page's own timeline read once it has painted: exec to
# the page's navigation, then (from there) its document answered, its DOM parsed, its load event (the
# entry script run) and its first paint.
TIMELINE_JS='const n = performance.getEntriesByType("navigation")[0]; const p = performance.getEntriesByType("paint")[0];
return [performance.timeOrigin, n.responseEnd, n.domInteractive, n.loadEventEnd, p ? p.startTime : -1].map(Math.round).join(" ");'
starts_client=() starts_bare=() timelines=() signed_in=() signed_in_painted=() signed_in_bare=() main_timelines=() login_mapped=0
. "$ROOT/tests/signin/windows.sh"
fresh_home startup
for round in 0 1 2 3 4 5 6 7 8; do
  t0=$(now_ms); start_shell "$OUT/stderr-start.log"; t1=$(painted varnela) || { echo "FAIL the login window was not painted"; tail -20 "$OUT/stderr-start.log"; exit 1; }
  if [ "$round" = 8 ]; then break; fi  # the last start stays up for the IPC figures
  line=$(hook eval login "$(tr '\n' ' ' <<<"$TIMELINE_JS")"); line=${line##*\"value\":\"}; read -r origin rest <<<"${line%\"*}"
  quit_shell
  [ "$round" -gt 0 ] && starts_client+=($((t1 - t0)))
  [ "$round" -gt 0 ] && [ -n "${rest:-}" ] && timelines+=("$((origin - t0)) $rest")
  t0=$(now_ms); VARNELA_BIN="$BARE" dbus-run-session -- "$BIN" >"$OUT/bare-start.log" 2>&1 & BARE_PID=$!; t1=$(painted bare-0) || { echo "FAIL the bare window was not painted"; tail -20 "$OUT/bare-start.log"; exit 1; }
  for p in $(tree "$BARE_PID"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = shell_bare_view ] && kill "$p"; done
  wait "$BARE_PID" 2>/dev/null
  [ "$round" -gt 0 ] && starts_bare+=($((t1 - t0)))
  [ "$round" = 8 ] && continue
  # A signed-in start (the sign-in's HOME, its session stored): exec to main painted with its chat
  # list, and whether the login window was mapped on the way; against the bare program showing
  # main's size. Both from their own warm profiles.
  fresh_home signin
  watch_maps || { echo "FAIL the map recorder did not start"; exit 1; }
  t0=$(now_ms); start_shell "$OUT/stderr-signed-in.log"
  t1=$(painted 'varnela — Belkot') || { echo "FAIL main was not painted"; tail -20 "$OUT/stderr-signed-in.log"; exit 1; }
  for _ in $(seq 600); do
    case "$(HOOK_TIMEOUT=5 hook eval main 'return !!document.querySelector("[data-qa=chat-row]")')" in *'"value":true'*) break ;; esac
    sleep 0.02
  done
  t2=$(now_ms)
  line=$(hook eval main "$(tr '\n' ' ' <<<"$TIMELINE_JS")"); line=${line##*\"value\":\"}; read -r origin rest <<<"${line%\"*}"
  [ "$round" -gt 0 ] && [ -n "${rest:-}" ] && main_timelines+=("$((origin - t0)) $rest")
  was_mapped login && login_mapped=$((login_mapped + 1))
  quit_shell; kill "$MAP_WATCH" 2>/dev/null
  fresh_home startup
  t3=$(now_ms); BARE_VIEWS_SHOW=1 VARNELA_BIN="$BARE" dbus-run-session -- "$BIN" >"$OUT/bare-start.log" 2>&1 & BARE_PID=$!; t4=$(painted bare-1) || { echo "FAIL the bare main window was not painted"; exit 1; }
  for p in $(tree "$BARE_PID"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = shell_bare_view ] && kill "$p"; done
  wait "$BARE_PID" 2>/dev/null
  [ "$round" -gt 0 ] && signed_in+=($((t2 - t0))) && signed_in_painted+=($((t1 - t0))) && signed_in_bare+=($((t4 - t3)))
done
[ ${#starts_bare[@]} -gt 7 ] && starts_bare=("${starts_bare[@]:0:7}")

# IPC from the login page: interleaved rounds of each pair, milliseconds per call.
wait_for login 'return !!window.__VARNELA_IPC__' true >/dev/null
IPC_JS="const ipc = window.__VARNELA_IPC__; const time = async (n, f) => { const t = performance.now(); for (let i = 0; i < n; i++) await f(); return (performance.now() - t) / n; };
const page = (url) => async () => { const r = await fetch(url, {cache: 'no-store'}); await r.arrayBuffer(); };
const api = (url) => async () => { await ipc.invoke('api_fetch', {method: 'GET', url, headers: {}, followRedirects: false}); };
const out = {};
for (const [name, n, count] of [['1k', 1024, 100], ['10m', 10485760, 6]]) {
  const url = '$BYTES_URL/bytes?n=' + n; await page(url)(); await api(url)();
  let a = 0, p = 0; for (let r = 0; r < 4; r++) { a += await time(count, api(url)); p += await time(count, page(url)); }
  out[name] = [a / 4, p / 4];
}
out.trivial = await time(300, () => ipc.invoke('os_lock_state', {}));
return out;"
ipc=$(HOOK_TIMEOUT=120 hook eval login "$(tr '\n' ' ' <<<"$IPC_JS")")
quit_shell

echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  client processes (PSS/anonymous MB): $client_parts"
echo "  bare processes (PSS/anonymous MB):   $bare_parts"
echo "  largest anonymous mappings (kB) of the client's own process: $(head -4 "$OUT"/anon-client-*-varnela.txt | tr '\n' ' ')"
echo "  ... and of the bare program's: $(head -4 "$OUT"/anon-bare-*-shell_bare_view.txt | tr '\n' ' ') (all processes: $OUT/anon-*.txt)"
python3 - "$ipc" "$client_mb" "$bare_mb" "$client_anon" "$bare_anon" "${starts_client[*]}" "${starts_bare[*]}" "$(IFS=,; echo "${timelines[*]}")" \
  "${signed_in[*]}" "${signed_in_painted[*]}" "${signed_in_bare[*]}" "$login_mapped" "$(IFS=,; echo "${main_timelines[*]}")" <<'PY'
import json, statistics, sys
answer, client_mb, bare_mb, client_anon, bare_anon = sys.argv[1], *map(int, sys.argv[2:6])
client_starts, bare_starts = ([int(x) for x in a.split()] for a in sys.argv[6:8])
timelines = [[int(x) for x in t.split()] for t in sys.argv[8].split(',') if len(t.split()) == 5]
signed_in, signed_in_painted, signed_in_bare = ([int(x) for x in a.split()] for a in sys.argv[9:12])
login_mapped = int(sys.argv[12])
main_timelines = [[int(x) for x in t.split()] for t in sys.argv[13].split(',') if len(t.split()) == 5]
client_ms, bare_ms = statistics.median(client_starts), statistics.median(bare_starts)
j = json.loads(answer[answer.index('{'):])
if not j.get('ok'): sys.exit('FAIL the IPC figures: ' + answer)
v = j['value']
print(f"memory after sign-in   client {client_mb:6d} MB   bare six views {bare_mb:6d} MB   ratio {client_mb / bare_mb:.2f}x   (PSS; goal: at most 1.15x)")
print(f"anonymous memory       client {client_anon:6d} MB   bare six views {bare_anon:6d} MB   ratio {client_anon / bare_anon:.2f}x   (goal: at most 1.25x)")
print(f"start-up to painted    client {client_ms:6.0f} ms   bare six views {bare_ms:6.0f} ms   ratio {client_ms / bare_ms:.2f}x   (median of {len(client_starts)}; goal: at most 1.2x)")
print(f"                       client runs {client_starts} ms; bare runs {bare_starts} ms")
si, sb = statistics.median(signed_in), statistics.median(signed_in_bare)
print(f"signed-in start        client {si:6.0f} ms   bare main view   {sb:6.0f} ms   ratio {si / sb:.2f}x   (exec to the chat list; median of {len(signed_in)}; goal: at most 1.3x)")
print(f"                       client runs {signed_in} ms (main painted {signed_in_painted}); bare runs {signed_in_bare} ms; login window mapped in {login_mapped} of {len(signed_in) + 1} starts")
steps = ('exec to navigation', 'document answered', 'DOM parsed', 'entry script run (load)', 'first paint')
for page, lines in (('login page', timelines), ('signed-in start, main page', main_timelines)):
    if not lines: continue
    cols = list(zip(*lines))
    print(f"  client start, {page} (median, min-max ms; after exec to navigation, from the navigation): " +
          "; ".join(f"{name} {statistics.median(c):.0f} ({min(c)}-{max(c)})" for name, c in zip(steps, cols)))
for name, label in (('1k', 'api_fetch 1 KiB '), ('10m', 'api_fetch 10 MiB')):
    a, p = v[name]
    print(f"{label}       page   {a:9.3f} ms   page's fetch()  {p:9.3f} ms   ratio {a / p:.2f}x   (goal: at most 1.3x)")
print(f"trivial command        page   {v['trivial']:9.3f} ms per round trip (os_lock_state)")
PY
