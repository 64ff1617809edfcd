#!/usr/bin/env bash
# A program the client starts gets the environment the client was started with, in the real
# binary: the client sets the toolkit's platform, the engine's switches and (with an accessibility
# bus that does not answer) the accessibility switch for itself, and the handler of a mail link
# main opens must see none of that, and the engine switches the desktop gave as given.
# Usage: launch_env.sh VARNELA OUT_DIR
set -uo pipefail
BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v gdbus >/dev/null || ! /usr/bin/python3 -c 'import gi' 2>/dev/null; then
  echo "SKIP: gdbus or python3-gi is not installed"
  exit 77
fi
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"
# The accessibility switch is set only when the bus is there and does not answer.
. "$ROOT/tests/shell/silent_service.sh"
silent_service org.a11y.Bus /org/a11y/bus QTWEBENGINE_CHROMIUM_FLAGS=--given-by-the-desktop
unset QT_QPA_PLATFORM QT_LINUX_ACCESSIBILITY_ALWAYS_ON

# The mail links' handler, for this home only: it writes down the environment it was started with.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat >"$TMP/record-env.sh" <<SH
#!/bin/sh
env >"$TMP/launched.part" && mv "$TMP/launched.part" "$TMP/launched.env"
SH
chmod +x "$TMP/record-env.sh"
printf '[Desktop Entry]\nType=Application\nName=Record\nExec=%s %%u\nMimeType=x-scheme-handler/mailto;\n' \
  "$TMP/record-env.sh" >"$XDG_DATA_HOME/applications/record-env.desktop"
printf '[Default Applications]\nx-scheme-handler/mailto=record-env.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

IPC='window.__VARNELA_IPC__'
start_shell "$OUT/stderr.log"
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'
check "the client set the accessibility switch for itself" \
  grep -q 'the accessibility bus does not answer' "$OUT/stderr.log"
check "main opens a mail link" wait_for main "return await $IPC.invoke('plugin:opener|open_url', {url: 'mailto:ayse@example.com'}).then(() => 'opened', (e) => String(e))" '"opened"'
check "the link's handler started" wait_until 90 test -s "$TMP/launched.env"
env_of() { sed -n "s/^$1=//p" "$TMP/launched.env"; }
check "the handler was not given the client's platform ($(env_of QT_QPA_PLATFORM))" test -z "$(env_of QT_QPA_PLATFORM)"
check "nor its accessibility switch ($(env_of QT_LINUX_ACCESSIBILITY_ALWAYS_ON))" \
  test -z "$(env_of QT_LINUX_ACCESSIBILITY_ALWAYS_ON)"
check "and the engine switches as the desktop gave them ($(env_of QTWEBENGINE_CHROMIUM_FLAGS))" \
  test "$(env_of QTWEBENGINE_CHROMIUM_FLAGS)" = --given-by-the-desktop

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
