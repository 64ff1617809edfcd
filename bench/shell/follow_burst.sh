#!/usr/bin/env bash
# How soon the open chat shows the newest message of a burst, in the shipped executable under
# Xvfb, against a bare socket client taking in the same burst, in interleaved rounds of one run.
# Each round sends 2,000 messages into one group (burst.mjs, 50 in flight, its texts tagged with
# the round) once with the client running and once with the bare client alone (the order taking
# turns round by round):
#   client  the client (a start on the session stored by the first round's sign-in) has the group
#           open at its newest message; the moment is the frame after the one in which the
#           burst's newest bubble (the message the server gave the highest seq) lies wholly
#           inside the message list's viewport, so that frame has been painted
#   bare    a Socket.IO client signed in as the same user (bare_socket.mjs); the moment is the
#           arrival of the burst's last message
# In the client's rounds a second bare client takes in the same burst beside the client, which
# shows the server's pace while the client runs (the client's own work slows the server down on
# a loaded machine).
# Both are counted from the burst's first send; the client's also from its last send. The shipped
# executable has no test hooks: the pages are reached through the engine's own remote debugging
# port (cdp.mjs). Printed: each round, then the medians with their spread and the load.
# Usage: follow_burst.sh VARNELA OUT [ROUNDS]   (VARNELA: the release executable, src/shell/varnela)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# The client runs with an unlocked login keyring, as in a desktop session (see the sign-in test).
export VARNELA_BIN="$1"
BIN="$ROOT/tests/signin/with-keyring.sh" OUT="$2"
ROUNDS=${3:-5}
SERVER_DIR="$ROOT/testing/workspace"
. "$ROOT/bench/shell/workspace.sh"
need_workspace "$SERVER_DIR" node curl python3 gnome-keyring-daemon
. "$ROOT/tests/shell/hooks.sh"
export VARNELA_SERVICE_DOMAINS=.varnela.test
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
start_workspace "$SERVER_DIR" "$OUT/server.log" || exit 1

CONV=c-team BURST=2000 IN_FLIGHT=50
DEBUG_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$DEBUG_PORT
SAMPLES="$OUT/samples.txt"
: >"$SAMPLES"
trap '' PIPE

# The group's list: its last drawn row once the list is shown, and whether a row's bubble lies
# wholly inside its viewport.
LIST='const scroller = document.querySelector("[data-testid=message-list] [data-virtuoso-scroller]"); const lastRow = () => (scroller && scroller.style.visibility !== "hidden" ? [...scroller.querySelectorAll("[data-qa=msg]")].at(-1) : null); const whole = (row) => { const v = scroller.getBoundingClientRect(); const b = row.firstElementChild.getBoundingClientRect(); return b.top >= v.top - 0.5 && b.bottom <= v.bottom + 0.5; };'

signed_in=0
start_client() {
  start_shell "$OUT/client.log"
  if [ $signed_in = 0 ]; then
    page_sign_in_alice || return 1
    signed_in=1
  fi
  page_until main 'return document.querySelector("[data-window=main]")?.dataset.authed ?? null' '"true"'
}
end_client() {
  local p left
  left=$(tree "$SHELL_PID")
  page login "window.__VARNELA_IPC__.invoke('quit_app', {}); return true" >/dev/null
  wait_exit
  for p in $left; do kill "$p" 2>/dev/null; done
}
burst() { # tag: sends the burst; answers "FIRST LAST NEWEST" (epoch ms, and the newest message's number)
  node "$ROOT/bench/shell/burst.mjs" "$CONTROL" "$CONV" u-carol "$BURST" "$TMP/progress" "$IN_FLIGHT" "$1" >/dev/null &&
    sed -n 's/^[0-9]* done //p' "$TMP/progress"
}

round_client() { # round
  local tag="r$1 " first last newest seen
  start_client || { echo "  client: did not sign in"; end_client; return 1; }
  page_until main "const r = document.querySelector('[data-window=main] [data-chat-id=$CONV]'); if (!r) return false; r.click(); return true" true &&
    page_until main "$LIST const last = lastRow(); return !!last && whole(last)" true ||
    { echo "  client: the group did not open"; end_client; return 1; }
  # For each message of the burst that was the list's last row, drawn whole: the frame after the
  # first one that drew it so, which has then been painted. Which one is the newest is known only
  # once the burst is sent.
  page main "$LIST window.__whole = {}; const prefix = '${tag}dalga '; const look = () => requestAnimationFrame(() => { const row = lastRow(); const text = row?.textContent ?? ''; const at = text.indexOf(prefix); if (at >= 0 && whole(row)) { const n = parseInt(text.slice(at + prefix.length), 10); if (!(n in window.__whole)) { window.__whole[n] = 0; requestAnimationFrame(() => (window.__whole[n] = Date.now())); } } look(); }); look(); return true" >/dev/null
  # A bare client beside it takes in the same burst: the server's pace with the client running.
  rm -f "$TMP/bare-ready"
  node "$ROOT/bench/shell/bare_socket.mjs" "$HOST" alice@acme.test "$CONV" "$BURST" "$tag" "$TMP/bare-ready" >"$TMP/beside-out" &
  local beside=$!
  wait_until 30 test -s "$TMP/bare-ready"
  read -r first last newest <<<"$(burst "$tag")"
  wait $beside
  if page_until main "return window.__whole[$newest] > 0" true; then
    seen=$(page main "return window.__whole[$newest]")
    local arrived
    arrived=$(cat "$TMP/beside-out")
    echo "  client: newest painted $((seen - first)) ms after the first send, $((seen - last)) ms after the last (sending took $((last - first)) ms; the bare client beside it had the last at $((arrived - first)) ms)"
    echo "client $((seen - first)) $((seen - last)) $1 $((arrived - first))" >>"$SAMPLES"
  else
    echo "  client: the newest message was not painted within 120 s of the last send; the list then:"
    echo "    $(page main "$LIST const rows = scroller ? [...scroller.querySelectorAll('[data-qa=msg]')] : []; return JSON.stringify({ newest: $newest, seen: window.__whole[$newest], pill: !!document.querySelector('[data-qa=new-msg-pill]'), fromEnd: scroller && Math.round(scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight), rows: rows.length, last: rows.at(-1)?.textContent.slice(0, 40), listed: [...document.querySelectorAll('[data-window=main] [data-chat-id=$CONV]')].some((r) => r.textContent.includes('${tag}dalga $newest:')) })")"
    echo "client-missed" >>"$SAMPLES"
  fi
  end_client
}
round_bare() { # round
  local tag="r$1 " first last newest arrived
  rm -f "$TMP/bare-ready"
  node "$ROOT/bench/shell/bare_socket.mjs" "$HOST" alice@acme.test "$CONV" "$BURST" "$tag" "$TMP/bare-ready" >"$TMP/bare-out" &
  local bare=$!
  wait_until 30 test -s "$TMP/bare-ready" || { echo "  bare: not connected"; kill $bare 2>/dev/null; return 1; }
  read -r first last newest <<<"$(burst "$tag")"
  wait $bare
  arrived=$(cat "$TMP/bare-out")
  [ -n "$arrived" ] || { echo "  bare: the burst did not arrive whole"; return 1; }
  echo "  bare: last arrival $((arrived - first)) ms after the first send"
  echo "bare $((arrived - first)) - $1" >>"$SAMPLES"
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
for n in $(seq "$ROUNDS"); do
  echo "round $n"
  if [ $((n % 2)) = 1 ]; then
    round_bare "$n.b"
    round_client "$n.c"
  else
    round_client "$n.c"
    round_bare "$n.b"
  fi
done
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$SAMPLES" "$LOAD_BEFORE" "$LOAD_AFTER" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
client = [int(r[1]) for r in rows if r[0] == "client"]
after = [int(r[2]) for r in rows if r[0] == "client"]
bare = [int(r[1]) for r in rows if r[0] == "bare"]
missed = sum(1 for r in rows if r[0] == "client-missed")
print("  load (1, 5, 15 min): %s at the start, %s at the end" % (sys.argv[2], sys.argv[3]))
def spread(v):
    return "median %6d ms   (%d-%d, n %d)" % (statistics.median(v), min(v), max(v), len(v)) if v else "no samples"
print("newest row painted, from the first send   client %s" % spread(client))
print("last message arrived, from the first send bare   %s" % spread(bare))
print("newest row painted, from the last send    client %s   (goal: at most 5000 ms)" % spread(after))
if client and bare:
    print("ratio of the medians (client / bare)      %.2fx   (goal: at most 1.5x)" % (statistics.median(client) / statistics.median(bare)))
    # A round's two bursts, side by side: the tag names the round ("3.c", "3.b").
    by = {}
    for r in rows:
        if r[0] in ("client", "bare"):
            by.setdefault(r[3].split(".")[0], {})[r[0]] = int(r[1])
    beside = [int(r[1]) / int(r[4]) for r in rows if r[0] == "client" and len(r) > 4 and int(r[4]) > 0]
    if beside:
        print("ratio to the bare client beside it        median %.2fx   (%s; the same burst, taken in beside the client)" % (statistics.median(beside), ", ".join("%.2f" % p for p in beside)))
    pairs = [v["client"] / v["bare"] for v in by.values() if "client" in v and "bare" in v]
    if pairs:
        print("ratio within each round                   median %.2fx   (%s)" % (statistics.median(pairs), ", ".join("%.2f" % p for p in pairs)))
print("rounds whose newest row never showed      %d of %d" % (missed, missed + len(client)))
sys.exit(0 if client and bare else 1)
PY
