#!/usr/bin/env bash
# The real binary under a real window manager without a taskbar (openbox): a minimised window
# comes back, unminimised and focused, from the tray item's activation, from its menu's open
# entry and from a second start; and a tray watcher that appears only after the start (a panel
# started later) gets the item, with the product's title, the unread count in its tooltip and
# its images in the panels' sizes.
set -uo pipefail
BIN="$1"
FAKE="$2"
OUT="$3"
FAKE_ARGS=--late-watcher
if ! command -v openbox >/dev/null || ! command -v xprop >/dev/null; then
  echo "SKIP: openbox or xprop is not installed"
  exit 77
fi
source "$(dirname "$0")/fake_bus.sh"

openbox --sm-disable >"$TMP/openbox.log" 2>&1 &
WM_PID=$!
trap 'kill "${FAKE_PID:-}" "$WM_PID" 2>/dev/null; cleanup' EXIT
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
check "the window manager runs" wait_until 90 wm_running

coproc SHELL_PROC { exec "$BIN" 2>"$OUT/stderr.log"; }
SHELL_PID=$SHELL_PROC_PID
exec 5<&"${SHELL_PROC[0]}" 6>&"${SHELL_PROC[1]}"
check "login page boots" wait_for login 'return window.__VARNELA_IPC__ ? window.__VARNELA_IPC__.label : null' '"login"'

# The tray: no watcher at the start, one later.
item_json() { ctl item; }
check "no item while there is no watcher" test "$(item_json)" = null
check "the watcher takes its name" test "$(ctl own-watcher)" = owned
registered() { [ "$(ask "j and j['id']" item 2>/dev/null)" = varnela ]; }
check "the item registers with the watcher that came later" wait_until 90 registered
check "its title is the product's name ($(ask "j['title']" item))" test "$(ask "j['title']" item)" = Varnela
check "its images come in the panels' sizes ($(ask "j['sizes']" item))" \
  test "$(ask "' '.join(j['sizes'])" item)" = "16x16 22x22 24x24 32x32 48x48 64x64"
check "its tooltip names the product ($(ask "j['tooltip']" item))" test "$(ask "j['tooltip']['title']" item)" = Varnela
hook eval login "await window.__VARNELA_IPC__.invoke('update_tray', {state: {unread: 4}}); return true" >/dev/null
tooltip_count() { [ "$(ask "j['tooltip']['title']" item)" = "Varnela · 4" ]; }
check "the tooltip gives the unread count ($(ask "j['tooltip']" item))" wait_until 90 tooltip_count
check "and the images the amber dot" test "$(ask "j['amber_pixels'] > 0" item)" = True

# The window: minimised by the window manager, brought back three ways.
login=$(xdotool search --onlyvisible --name '^varnela$' 2>/dev/null | head -1)
check "the login window is found" test -n "$login"
wm_state() { xprop -id "$login" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
active() { [ "$(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //')" = "$(printf '0x%x' "$login")" ]; }
normal_and_active() { [ "$(wm_state)" = Normal ] && active; }
minimise() {
  xdotool windowminimize "$login"
  wait_until 90 bash -c "xprop -id $login WM_STATE | grep -q 'window state: Iconic'"
}
check "the window shows and is active at first" wait_until 90 normal_and_active

check "minimised" minimise
ctl activate >/dev/null
check "the tray item's activation brings it back and focuses it (state $(wm_state))" wait_until 90 normal_and_active

check "minimised again" minimise
ctl click "Varnela'yı aç · 4" >/dev/null
check "the menu's open entry brings it back (state $(wm_state))" wait_until 90 normal_and_active

check "minimised again" minimise
"$BIN"
check "a second start brings it back (state $(wm_state))" wait_until 90 normal_and_active

# The settings window's desktop title (what task switchers show) follows the interface's language.
title_of() { hook eval login "return await window.__VARNELA_IPC__.invoke('plugin:window|title', {label: '$1'})"; }
check "the settings page boots" wait_for settings 'return window.__VARNELA_IPC__ ? window.__VARNELA_IPC__.label : null' '"settings"'
hook eval settings "await window.__VARNELA_IPC__.invoke('plugin:event|emit', {event: 'settings:changed', payload: {language: 'tr'}}); return true" >/dev/null
check "in Turkish the settings window's title is Turkish" wait_for login "return await window.__VARNELA_IPC__.invoke('plugin:window|title', {label: 'settings'})" '"Ayarlar — varnela"'
hook eval settings "await window.__VARNELA_IPC__.invoke('plugin:event|emit', {event: 'settings:changed', payload: {language: 'en'}}); return true" >/dev/null
check "after a switch to English it is English ($(title_of settings))" wait_for login "return await window.__VARNELA_IPC__.invoke('plugin:window|title', {label: 'settings'})" '"Settings — varnela"'
check "and so is the video call window's" wait_for login "return await window.__VARNELA_IPC__.invoke('plugin:window|title', {label: 'call-video'})" '"Video call — varnela"'
hook eval login "await window.__VARNELA_IPC__.invoke('plugin:window|show', {label: 'settings'}); return true" >/dev/null
settings_win() { xdotool search --onlyvisible --name '^Settings — varnela$' 2>/dev/null | head -1; }
check "the window manager shows the English title" wait_until 90 test -n "$(settings_win)"
screenshot_rendered "$(settings_win)" "$OUT/settings-en.png"

quit_shell
check "the binary ends with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
