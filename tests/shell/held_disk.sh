#!/usr/bin/env bash
# A read that does not end holds up no native request, in the real binary: something waits on
# a file the disk does not give (a named pipe nobody writes stands in for it) while main sends an
# api_fetch, or pins the session's host and then sends it, or asks the windows' thread for a
# trivial answer and then sends it; the workspace server must take the request while the read
# is still held. What reads: the message cache's open (msgdb_open, on the cache's own thread,
# the cache's key), the main thread itself (the test hook `hold`, as a window's work or a plugin's
# file read on it would), the autostart plugin (plugin:autostart|is_enabled, its entry), the
# camera's privacy setting (media_authorization_status, the desktop settings' schemas) and the
# opener (plugin:opener|open_url, the desktop's list of default handlers; the handler it finds
# then is the test's own, which opens nothing). From the start, the default handlers' list and
# the autostart entry are held too: the start-up's scheme registration and autostart repair read
# them, and main must answer meanwhile.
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
TRIVIAL="$IPC.invoke('os_lock_state', {})"
KEY=$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop/secrets/msgcache.key
AUTOSTART=$XDG_CONFIG_HOME/autostart/varnela.desktop
MIMEAPPS=$XDG_CONFIG_HOME/mimeapps.list
# Held from the start: the default handlers' list the link schemes are registered in, and the
# autostart entry (one of an executable that has since moved) the start-up repair reads.
for file in "$MIMEAPPS" "$AUTOSTART"; do mkdir -p "$(dirname "$file")" && mkfifo "$file"; done
start_shell "$OUT/stderr.log"
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'
check "start: main answers a trivial command while the start-up files are held" \
  wait_for main "return await $TRIVIAL.then(() => 'answered', (e) => String(e))" '"answered"'
# Let go: the read waiting on each pipe reads nothing, every later read finds the plain file.
: >"$TMP/old-list"
printf '[Desktop Entry]\nType=Application\nName=Varnela\nExec=/moved/varnela\n' >"$TMP/old-entry"
{ mv "$TMP/old-list" "$MIMEAPPS"; } 7>"$MIMEAPPS"
{ mv "$TMP/old-entry" "$AUTOSTART"; } 7>"$AUTOSTART"
check "start: the link scheme is registered once the list reads" \
  wait_until 90 grep -q 'x-scheme-handler/varnela=varnela.desktop' "$MIMEAPPS"
check "start: the autostart entry names this executable again" wait_until 90 grep -q 'test-build/varnela' "$AUTOSTART"

FETCH="$IPC.invoke('api_fetch', {method: 'GET', url: 'https://$HOST/api/v1/held-CASE', headers: {}, followRedirects: false})"
PIN="$IPC.invoke('host_pin_session_set', {host: '$HOST'})"
HELD_MAIN=$TMP/main-thread
mkdir -p "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=Test browser\nExec=true %%u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n' \
  >"$XDG_DATA_HOME/applications/varnela-test-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=varnela-test-browser.desktop\n' >"$XDG_DATA_HOME/applications/mimeapps.list"
# case | the file held | what main sends meanwhile | who reads the file: a call of main's page, or
# the main thread (hook)
CASES=(
  "cache|$KEY|$FETCH|$IPC.invoke('msgdb_open', {userId: 'u1', slug: 'acme', host: '$HOST'})"
  "main|$HELD_MAIN|$FETCH|hook"
  "pin|$HELD_MAIN|$PIN.then(() => $FETCH)|hook"
  "autostart|$AUTOSTART|$TRIVIAL.then(() => $FETCH)|$IPC.invoke('plugin:autostart|is_enabled', {})"
  "privacy|$XDG_DATA_HOME/glib-2.0/schemas/gschemas.compiled|$TRIVIAL.then(() => $FETCH)|$IPC.invoke('media_authorization_status', {target: 'camera'})"
  "opener|$MIMEAPPS|$TRIVIAL.then(() => $FETCH)|$IPC.invoke('plugin:opener|open_url', {url: 'https://$HOST/opened'})"
)
# Lets the held read go: a line for every reader that opens the pipe until it is stopped. Another
# reader of the same file in the process (the desktop's settings library reads its schemas too)
# may open the pipe first and close it unread, so one line alone could go to it and end the write
# with SIGPIPE while the held call still waits.
release_fifo() { # fifo; sets RELEASER
  (
    trap '' PIPE
    while [ -p "$1" ]; do timeout 1 sh -c '[ -p "$0" ] && echo >"$0"' "$1" 2>/dev/null; done
  ) &
  RELEASER=$!
}
send_line() { # hook command, label, rest: sent without waiting for the answer, which the held
  # main thread may hold too
  local n=$(($(cat "$HOOK_SEQ") + 1))
  echo "$n" >"$HOOK_SEQ"
  echo "$1 $n $2 $3" >&6
}
for entry in "${CASES[@]}"; do
  IFS='|' read -r name file meanwhile reader <<<"$entry"
  mkdir -p "$(dirname "$file")"
  rm -f "$file"
  mkfifo "$file"
  sent="window.__fetched = ${meanwhile//CASE/$name}.then(() => 'answered', (e) => String(e))"
  if [ "$reader" = hook ]; then
    hook eval main "window.__held = Promise.resolve('answered'); window.__go = () => { $sent; }; return true" >/dev/null
    send_line hold main "$file window.__go()"
  else
    send_line eval main "window.__held = $reader.then(() => 'answered', (e) => String(e)); $sent; return true"
  fi
  took=$(curl -s -o /dev/null -w '%{http_code}' "$CONTROL/log/wait?kind=http&path=/api/v1/held-$name&timeoutMs=20000")
  # Still held when the request came: nothing has written to the pipe yet.
  check "$name: the server takes the request while the read is held (log wait answered $took)" test "$took" = 200
  release_fifo "$file"
  check "$name: the held call answers once its file reads" wait_for main "return await window.__held" '"answered"'
  check "$name: the request answers" wait_for main "return await window.__fetched" '"answered"'
  kill $RELEASER 2>/dev/null
  wait $RELEASER 2>/dev/null
  rm -f "$file"
done

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
