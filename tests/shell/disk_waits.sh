#!/usr/bin/env bash
# Long disk work holds up no other window, in the real binary: while login reads a dropped
# 512 MiB file (read_file_for_upload) and main runs searches in a message cache of a million
# messages, a trivial command from call-video answers before either has finished: while the
# client still holds the file open (watched in /proc), and before half of the searches have
# answered. With ROUNDS
# (the benchmark, bench/shell/README.md) it times that command too: under that load and idle,
# in interleaved rounds, printing the medians and ranges.
# Usage: disk_waits.sh VARNELA DRAG_SOURCE VARNELA_INVOKE VARNELA_CACHE_SQL OUT [ROUNDS]
# DISK_WAITS_ROWS sets the cache's size (1000000 by default).
set -uo pipefail
export VARNELA_BIN="$1"
DRAG_SOURCE="$2" INVOKE="$3" CACHE_SQL="$4" OUT="$5" ROUNDS="${6:-0}"
# An unlocked keyring, as a desktop session has one: the client reads the cache's key as the
# harness left it.
BIN="$(cd "$(dirname "$0")" && pwd)/../signin/with-keyring.sh"
ROWS=${DISK_WAITS_ROWS:-1000000}
for tool in xdotool; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
. "$(dirname "$0")/hooks.sh"
IPC='window.__VARNELA_IPC__'

# The cache is made before the client starts: the harness opens it for the owner the page opens
# it for (which makes its key, a plain entry without a Secret Service), then the cache's SQL
# tool writes the rows in one transaction.
OWNER='{"userId":"u1","slug":"acme","host":"acme.varnela.test"}'
echo "{\"id\":1,\"cmd\":\"msgdb_open\",\"args\":$OWNER}" |
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$INVOKE" >"$TMP/open.out" 2>/dev/null
APP_DIR=$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop
KEY=$(cat "$APP_DIR/secrets/msgcache.key" 2>/dev/null)
check "the harness made the cache and its key" test -n "$KEY"
FILL="BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS - 1)
INSERT INTO messages(id, conv_id, seq, sender_id, type, sent_at, body, body_norm, deleted, wire)
SELECT 'm' || i, 'c' || (i % 1000), i / 1000 + 1, 'u' || (i % 50), 'text',
  strftime('%Y-%m-%dT%H:%M:%fZ', 1767225600 + i, 'unixepoch'),
  'ileti ' || i || ' kelime' || (i % 5000) || ' ortak', 'ileti ' || i || ' kelime' || (i % 5000) || ' ortak', 0, '{}'
FROM n; COMMIT;"
count=$(printf '%s\n' "PRAGMA key = \"x'$KEY'\";" "$(tr '\n' ' ' <<<"$FILL")" "SELECT count(*) FROM messages;" |
  "$CACHE_SQL" "$APP_DIR/msgcache.db" 2>&1 | tail -1)
check "the cache holds $ROWS messages (got $count)" test "$count" = "$ROWS"

start_shell "$OUT/stderr.log"
for label in login main call-video; do
  check "$label page boots with its bridge" wait_for $label "return $IPC ? $IPC.label : null" "\"$label\""
done
check "main opens the cache of $ROWS messages" wait_for main \
  "await $IPC.invoke('msgdb_open', $OWNER); return (await $IPC.invoke('msgdb_stats', {})).messages" "$ROWS"

# A 512 MiB file (in the page cache once written), dragged from another program onto login.
BIG="$TMP/big upload.bin"
head -c $((512 << 20)) /dev/zero >"$BIG"
cat "$BIG" >/dev/null
hook eval login "window.__drops = []; const id = $IPC.events.registerListener('varnela://drag-drop', (e) => window.__drops.push(e.payload.paths.join(','))); await $IPC.invoke('plugin:event|listen', {event: 'varnela://drag-drop', id}); return true" >/dev/null
drop_big() {
  start_drag_source "file://${BIG// /%20}" || { echo "  the drag source is not on screen"; kill "$DRAG_PID" 2>/dev/null; return 1; }
  xdotool mousemove 50 50 mousedown 1; sleep 0.2
  for x in 80 200 400 700 750 800; do xdotool mousemove $x 400; sleep 0.1; done
  xdotool mouseup 1
  wait_for login "return window.__drops.length" "$1" >/dev/null
  local ok=$?
  kill "$DRAG_PID" 2>/dev/null
  return $ok
}

NOW='(performance.timeOrigin + performance.now())'
# This test's client process: the child of its session bus runner (not the session bus nor the
# engine's processes, nor the client of another test running beside this one).
CLIENT_EXE=$(readlink -f "$VARNELA_BIN")
client_pid() {
  local p stat
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$CLIENT_EXE" ] || continue
    stat=$(cat "$p/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    set -- $stat
    [ "$2" = "$SHELL_PID" ] && { echo "${p#/proc/}"; return; }
  done
}
# Writes the time (epoch ms) at which the client was last seen holding the big file open, until
# the file "$TMP/watch-stop" appears; "$TMP/watching" once it has looked at the client's files.
watch_open() { # pid
  rm -f "$TMP/open-seen"
  while [ ! -e "$TMP/watch-stop" ]; do
    ls -l "/proc/$1/fd" 2>/dev/null | grep -qF "$BIG" && date +%s%3N >"$TMP/open-seen"
    [ -e "$TMP/watching" ] || : >"$TMP/watching"
  done
}
TRIVIAL="const t0 = $NOW; await $IPC.invoke('media_stream_stats', {}); const t1 = $NOW; return [Math.round(t0), Math.round(t1)]"
# One round under load: the read and the searches start, then call-video's trivial command;
# prints "sent answered last_seen_open searches_answered_before read_bytes search_total"
# (times in epoch ms).
loaded_round() { # drops so far, after this round's
  drop_big "$1" || { echo "drop failed"; return 1; }
  rm -f "$TMP/watch-stop" "$TMP/watching"
  # The client is found (a walk over every process, slow on a busy machine) and watched before
  # the read starts: a read from the page cache can be over in a fraction of a second.
  local pid
  pid=$(client_pid)
  [ -n "$pid" ] || { echo "no client process"; return 1; }
  watch_open "$pid" &
  local watcher=$!
  wait_until 90 test -e "$TMP/watching" || { echo "the watcher did not start"; return 1; }
  hook eval login "window.__read = {}; $IPC.invoke('read_file_for_upload', {path: '$BIG'}).then((b) => { window.__read.end = Math.round($NOW); window.__read.bytes = b.byteLength; }, (e) => { window.__read.end = Math.round($NOW); window.__read.error = String(e); }); return true" >/dev/null
  hook eval main "window.__search = {times: []}; const runs = []; for (let i = 0; i < 40; i++) runs.push($IPC.invoke('msgdb_search', {matchQ: '\"kelime' + (i % 9 + 1) + '\"*', limit: 80, offset: 0}).then((r) => { window.__search.times.push(Math.round($NOW)); return r; })); Promise.all(runs).then((r) => { window.__search.end = Math.round($NOW); window.__search.total = r[0].total; }, (e) => { window.__search.end = Math.round($NOW); window.__search.error = String(e); }); return true" >/dev/null
  local trivial read search
  trivial=$(hook eval call-video "$TRIVIAL" | sed -n 's/.*"value":\[\([0-9]*\),\([0-9]*\)\].*/\1 \2/p')
  # On a loaded machine the read and its 512 MiB reply take long: up to 3 minutes each.
  local _
  for _ in 1 2 3 4 5 6 7 8 9; do wait_for login "return window.__read.end !== undefined" true >/dev/null && break; done
  for _ in 1 2 3 4 5 6 7 8 9; do wait_for main "return window.__search.end !== undefined" true >/dev/null && break; done
  touch "$TMP/watch-stop"
  wait $watcher
  read=$(hook eval login "return [window.__read.bytes || 0, window.__read.error || '']" | sed -n 's/.*"value":\[\([0-9]*\),.*/\1/p')
  set -- $trivial
  search=$(hook eval main "return [window.__search.times.filter((t) => t <= ${2:-0}).length, window.__search.total || 0]" | sed -n 's/.*"value":\[\([0-9]*\),\([0-9]*\)\].*/\1 \2/p')
  set -- $trivial $(cat "$TMP/open-seen" 2>/dev/null || echo 0) $search $read
  echo "${1:-0} ${2:-0} ${3:-0} ${4:-99} ${6:-0} ${5:-0}"
}

read -r sent answered last_open searches_before read_bytes search_total <<<"$(loaded_round 1 | tail -1)"
check "login read the whole dropped file ($read_bytes bytes)" test "$read_bytes" = $((512 << 20))
check "the searches found messages (total $search_total)" test "${search_total:-0}" -gt 0
check "call-video's trivial command answered" test "$answered" -gt 0
check "it answered while the client still read the file (answer $answered, file last seen open $last_open)" \
  test "$answered" -lt "$last_open"
check "it answered before half of the 40 searches had ($searches_before had)" test "$searches_before" -le 20

# The benchmark: each round times the trivial command idle (the median of five), then under the
# load; medians and ranges of both.
if [ "$ROUNDS" -gt 0 ]; then
  idle=() loaded=()
  for round in $(seq "$ROUNDS"); do
    times=()
    for _ in 1 2 3 4 5; do
      t=$(hook eval call-video "$TRIVIAL" | sed -n 's/.*"value":\[\([0-9]*\),\([0-9]*\)\].*/\2 - \1/p')
      times+=($((t)))
    done
    idle+=("$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)")
    read -r sent answered _ <<<"$(loaded_round $((round + 1)) | tail -1)"
    loaded+=($((answered - sent)))
  done
  stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {printf "median %d ms (%d-%d ms)", v[int((NR + 1) / 2)], v[1], v[NR]}'; }
  echo "[bench] trivial command from call-video, $ROUNDS rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "[bench] idle: $(stats "${idle[@]}") | during a 512 MiB read and searches at $ROWS rows: $(stats "${loaded[@]}")"
fi

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
