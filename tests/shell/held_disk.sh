#!/usr/bin/env bash
# A file read that does not end holds up no native request, in the real binary: main asks for
# something whose file the disk does not give (a named pipe nobody writes stands in for it) and
# at once sends an api_fetch, or pins the session's host and then sends it; the workspace server
# must take the request while the read is still held. The files: the message cache's key
# (msgdb_open, on the cache's own thread) and the autostart entry (plugin:autostart|is_enabled,
# read where the windows are served).
# Usage: held_disk.sh VARNELA OUT_DIR
set -uo pipefail
export VARNELA_BIN="$1"
OUT="$2"
# An unlocked keyring, as a desktop session has one: the cache's key is read as it is there.
BIN="$(cd "$(dirname "$0")" && pwd)/../signin/with-keyring.sh"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"

IPC='window.__VARNELA_IPC__'
start_shell "$OUT/stderr.log"
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'

FETCH="$IPC.invoke('api_fetch', {method: 'GET', url: 'https://$HOST/api/v1/held-CASE', headers: {}, followRedirects: false})"
KEY=$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop/secrets/msgcache.key
AUTOSTART=$XDG_CONFIG_HOME/autostart/varnela.desktop
# case | the file held | what main sends meanwhile | the call that reads it
CASES=(
  "cache|$KEY|$FETCH|$IPC.invoke('msgdb_open', {userId: 'u1', slug: 'acme', host: '$HOST'})"
  "autostart|$AUTOSTART|$FETCH|$IPC.invoke('plugin:autostart|is_enabled', {})"
  "pin|$AUTOSTART|$IPC.invoke('host_pin_session_set', {host: '$HOST'}).then(() => $FETCH)|$IPC.invoke('plugin:autostart|is_enabled', {})"
)
for entry in "${CASES[@]}"; do
  IFS='|' read -r name file meanwhile call <<<"$entry"
  mkdir -p "$(dirname "$file")"
  rm -f "$file"
  mkfifo "$file"
  # Sent without waiting for its answer: while the read is held, the page's answer may have to
  # wait too.
  n=$(($(cat "$HOOK_SEQ") + 1))
  echo "$n" >"$HOOK_SEQ"
  echo "eval $n main window.__held = $call.then(() => 'answered', (e) => String(e)); window.__fetched = ${meanwhile//CASE/$name}.then(() => 'answered', (e) => String(e)); return true" >&6
  took=$(curl -s -o /dev/null -w '%{http_code}' "$CONTROL/log/wait?kind=http&path=/api/v1/held-$name&timeoutMs=20000")
  # Still held when the request came: nothing has written to the pipe yet.
  check "$name: the server takes the request while the read is held (log wait answered $took)" test "$took" = 200
  echo >"$file"
  check "$name: the held call answers once its file reads" wait_for main "return await window.__held" '"answered"'
  check "$name: the request answers" wait_for main "return await window.__fetched" '"answered"'
  rm -f "$file"
done

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
