#!/usr/bin/env bash
# A desktop bus service that holds a link's opening holds up no other window work, in the real
# binary: the desktop asks links with no handler of their own to be opened through its portal
# (GTK_USE_PORTAL=1), the portal (a test service) takes every call and never answers, and while
# main's page has a mail link opened, the windows' thread must answer trivial calls (a native
# command, a window plugin call) before the link's opening does, with the portal's first call still
# pending.
# Usage: held_open_url.sh VARNELA OUT_DIR
set -uo pipefail
BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v gdbus >/dev/null || ! command -v gio >/dev/null || ! /usr/bin/python3 -c 'import gi' 2>/dev/null; then
  echo "SKIP: gdbus, gio or python3-gi is not installed"
  exit 77
fi
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"
if gio mime x-scheme-handler/mailto 2>/dev/null | grep -q '\.desktop'; then
  echo "SKIP: this machine has a mail program for mailto links"
  exit 77
fi
. "$ROOT/tests/shell/silent_service.sh"
silent_service org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop GTK_USE_PORTAL=1

IPC='window.__VARNELA_IPC__'
start_shell "$OUT/stderr.log"
check "main page boots with its bridge" wait_for main "return $IPC ? $IPC.label : null" '"main"'

hook eval main "window.__order = []; window.__opened = $IPC.invoke('plugin:opener|open_url', {url: 'mailto:ayse@example.com'}).then(() => 'answered', (e) => String(e)).finally(() => window.__order.push('open')); return true" >/dev/null
portal_asked() { [ "$(held | cut -d, -f1)" -ge 1 ] 2>/dev/null; }
check "the portal is asked to open the link" wait_until 90 portal_asked
OTHERS="await Promise.all([$IPC.invoke('os_lock_state', {}), $IPC.invoke('plugin:window|is_visible', {label: 'login'})]); window.__order.push('others'); return window.__order.join(',')"
first=$(hook eval main "$OTHERS")
check "the windows' trivial calls answer while the link's opening is held (order: $first)" \
  grep -q '"value":"others"' <<<"$first"
check "they answered while the portal's first call was still pending (held, seconds: $(held))" held_younger_than 25

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
