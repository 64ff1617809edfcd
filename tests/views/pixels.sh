#!/usr/bin/env bash
# Photographs every window of the real binary and compares each picture with its reference in
# tests/views/pixels/: login, main (a chat open, the detail panel and each tab of the rail) and
# settings in the light and the dark theme, the three call windows in their one dark set.
# Nothing may change what a user sees, so a picture passes only when at most MAX_PIXELS of its
# pixels differ from the reference by more than FUZZ (see the README).
#   pixels.sh BINARY OUTPUT-FOLDER [--record]
# --record writes the pictures of this run as the new references (scripts/record-pixels.sh).
# What varies between runs is held still: the workspace server's clock starts at a fixed moment,
# the pages' clock stands at one (test build, app/stillPage.ts) with carets and animations at
# rest, the pointer is parked outside every window, and time zone and language are fixed.
set -uo pipefail
export VARNELA_BIN="$1"
BIN="$(cd "$(dirname "$0")" && pwd)/../signin/with-keyring.sh"
OUT="$2"
RECORD="${3:-}"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
REF="$ROOT/tests/views/pixels"
FUZZ=${FUZZ:-2%}
MAX_PIXELS=${MAX_PIXELS:-40}
for tool in convert compare; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
export TZ=UTC LANG=tr_TR.UTF-8 LANGUAGE=tr LC_ALL=
SERVER_CLOCK=2026-03-10T09:00:00Z
PAGE_CLOCK=2026-03-10T09:01:00Z
# Settings shows the workspace's host up to the port's first digit: ports of one width and digit.
TENANT=acme SERVER_ARGS=(--clock "$SERVER_CLOCK") SERVER_PORTS="47311 47329 47353 47387"
. "$ROOT/tests/signin/workspace.sh"

# A task, two mentions of Alice and a shared file, so the tabs have rows.
post() { curl -sf -X POST -H 'Content-Type: application/json' -d "$2" "$CONTROL$1" >/dev/null; }
post /seed '{"tasks":[{"convId":"c-team","createdBy":"u-alice","title":"Sunumu hazırla","assigneeUserId":"u-alice","dueDate":"2026-03-12"},{"convId":"c-team","createdBy":"u-bob","title":"Tasarımları gözden geçir","assigneeUserId":"u-alice"}]}'
post /messages '{"convId":"c-team","senderId":"u-bob","text":"@Alice Aksoy sunum hazır mı?","mentions":[{"userId":"u-alice","offset":0,"length":12}]}'
post /messages '{"convId":"c-team","senderId":"u-carol","text":"@Alice Aksoy tasarımlar ekte","mentions":[{"userId":"u-alice","offset":0,"length":12}]}'
post /files/seed '{"senderId":"u-bob","convId":"c-team","name":"arsiv.zip","mime":"application/zip","size":40960}'

IPC='const ipc = window.__VARNELA_IPC__;'
declare -A TITLE=([login]='^varnela$' [main]='^varnela .*Belkot$' [settings]='^Ayarlar .*varnela$'
  [call-toast]='^Gelen arama' [call-compact]='^Arama ' [call-video]='^G.*nt.*arama')
ALL="['login', 'main', 'settings', 'call-toast', 'call-compact', 'call-video']"

show_only() { # label: hides the other windows, shows this one at the top-left corner
  hook eval "$1" "$IPC for (const l of $ALL) if (l !== '$1') await ipc.invoke('plugin:window|hide', {label: l}); await ipc.invoke('plugin:window|set_position', {label: '$1', x: 40, y: 30}); await ipc.invoke('plugin:window|show', {label: '$1'}); return true" >/dev/null
}
theme() { # light | dark: every window switches, as when the user picks it in settings
  hook eval login "$IPC await ipc.invoke('plugin:event|emit', {event: 'theme:mode', payload: {mode: '$1'}}); return true" >/dev/null
  check "the pages are $1" wait_for "$2" "return document.documentElement.dataset.theme" "\"$1\""
}
REST='const frames = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))); await document.fonts.ready; const s = document.querySelector("[data-testid=message-list] [data-virtuoso-scroller]"); if (s) s.scrollTop = s.scrollHeight; await frames(); return !s || s.scrollTop + s.clientHeight >= s.scrollHeight - 1'
compared=0
# Photographs the window and compares the picture with its reference (or records it).
snap() { # label, name
  local id diff
  id=$(xdotool search --onlyvisible --name "${TITLE[$1]}" 2>/dev/null | head -1)
  check "$2: the $1 window is on screen" test -n "$id"
  [ -n "$id" ] || return
  # A message list rests at its end (a late change of a row's height can leave it a few pixels
  # short, and it follows smoothly); then two frames, so what is photographed is what stays, and
  # two more, so that the last of those is on screen.
  check "$2: the page has come to rest" wait_for "$1" "$REST" true
  check "$2: the page has drawn it" drawn "$1"
  import -window "$id" "$OUT/$2.png" 2>/dev/null
  if [ "$RECORD" = --record ]; then
    cp "$OUT/$2.png" "$REF/$2.png" && echo "recorded $2"
    return
  fi
  compared=$((compared + 1))
  if [ ! -f "$REF/$2.png" ]; then check "$2 has a reference picture" false; return; fi
  if [ "$(identify -format %wx%h "$OUT/$2.png")" != "$(identify -format %wx%h "$REF/$2.png")" ]; then
    check "$2 is as large as its reference" false; return
  fi
  # A page that is still settling (a late layout pass, a repaint after a font or an image came in)
  # is photographed again, twice at most, each time once it has come to rest and drawn again; a
  # real change stays in every picture.
  local attempt
  for attempt in 1 2 3; do
    diff=$(compare -metric AE -fuzz "$FUZZ" "$REF/$2.png" "$OUT/$2.png" "$OUT/$2.diff.png" 2>&1 >/dev/null)
    diff=${diff%%[^0-9]*}
    [ "${diff:-999999}" -le "$MAX_PIXELS" ] && break
    [ "$attempt" = 3 ] && break
    echo "     $2: $diff pixels differ in picture $attempt; photographing it again"
    wait_for "$1" "$REST" true >/dev/null
    drawn "$1"
    import -window "$id" "$OUT/$2.png" 2>/dev/null
  done
  check "$2 matches its reference ($diff pixels differ by more than $FUZZ, $MAX_PIXELS allowed)" test "${diff:-999999}" -le "$MAX_PIXELS"
}
both_themes() { # label, name, wait script: photographs the state in the light and the dark theme
  local t
  for t in light dark; do
    theme "$t" "$1"
    [ -n "${3:-}" ] && check "$2 ($t) is drawn" wait_for "$1" "$PAGE $3" true
    snap "$1" "$2-$t"
  done
  theme light "$1"
}

# The pointer rests outside every window, so nothing is drawn hovered.
xdotool mousemove $((W - 5)) $((H - 5))
# Starts the shell until its login page boots, three times at most; a start that does not come
# up says why in the test's output (its last lines) before the next one.
boot_shell() {
  local attempt
  for attempt in 1 2 3; do
    start_shell "$OUT/stderr.log"
    wait_for login "$PAGE return !!workspace()" true && return 0
    echo "  start $attempt did not boot; the shell's last lines:"
    tail -n 15 "$OUT/stderr.log" | sed 's/^/    /'
    kill "$SHELL_PID" 2>/dev/null
    wait "$SHELL_PID" 2>/dev/null
  done
  return 1
}
check "login page boots" boot_shell
# The pages hold still from their next start on.
hook eval login "localStorage.setItem('varnela.test.still', JSON.stringify({at: '$PAGE_CLOCK'})); return true" >/dev/null
# The call windows keep their local storage on a profile of their own.
check "the call windows hold still too" wait_for call-video "localStorage.setItem('varnela.test.still', JSON.stringify({at: '$PAGE_CLOCK'})); return true" true
hook eval login "window.__VARNELA_IPC__.invoke('plugin:process|restart', {}); return true" >/dev/null
# The pages of the run before read the real clock, so only the new start's pages answer this.
check "the pages start again with the clock standing" wait_for login "return new Date().toISOString()" "\"${PAGE_CLOCK%Z}.000Z\""
check "login page boots again" wait_for login "$PAGE return !!workspace()" true

show_only login
both_themes login login

sign_in alice@acme.test 'Parola123!'
check "main lists its chats" wait_for main "return document.querySelectorAll('.chatRow').length > 1" true

show_only main
# The direct chat: the group keeps its five unread messages and the mention, whatever the
# window's focus, so the list and the rail look the same on every run.
check "the group's unread messages arrive" wait_for main "return document.querySelector('[data-qa=rail-chats]').textContent.trim()" '"5"'
check "the direct chat opens" wait_for main "const r = [...document.querySelectorAll('.chatRow')].find((x) => x.textContent.includes('Bora Bulut')); if (!r) return false; r.click(); return !!document.querySelector('[data-testid=chat-header]')" true
check "its messages show" wait_for main "return [...document.querySelectorAll('[data-testid=message-list] *')].some((e) => e.textContent === 'Merhaba Alice, nasılsın?')" true
# The composer keeps the focus, its caret drawn at rest.
both_themes main main-chat
check "the details open" wait_for main "$PAGE if (document.querySelector('[data-testid=detail-panel]')) return true; click('[data-testid=chat-header] > :last-child'); return false" true
both_themes main main-detail
check "the details close" wait_for main "$PAGE if (!document.querySelector('[data-testid=detail-panel]')) return true; click('[data-testid=chat-header] > :last-child'); return false" true
for tab in calls directory files activity tasks; do
  check "the $tab tab opens" wait_for main "$PAGE return click('[data-qa=rail-$tab]') && document.querySelector('[data-qa=rail-$tab]').getAttribute('aria-current') === 'page'" true
  case $tab in
    tasks) ready="return document.querySelectorAll('[data-qa=my-task]').length === 2" ;;
    activity) ready="return document.querySelectorAll('[data-qa=activity-row]').length === 2" ;;
    files) ready="return document.body.textContent.includes('arsiv.zip')" ;;
    *) ready="return true" ;;
  esac
  both_themes main "main-$tab" "$ready"
done
check "back to the chats" wait_for main "$PAGE return click('[data-qa=rail-chats]')" true

# main turns start-at-login on at its first run while settings may already have read the
# system's answer: settings starts again once the entry is there, and reads it.
check "main has turned start-at-login on" wait_for settings "return await window.__VARNELA_IPC__.invoke('plugin:autostart|is_enabled', {})" true
# The page before the reload carries a mark the new one does not.
hook eval settings "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true" >/dev/null
check "settings shows start-at-login on" wait_for settings "if (window.__beforeReload) return null; return document.querySelector('[data-window=settings] [role=switch]')?.getAttribute('aria-checked') ?? null" '"true"'
show_only settings
check "settings draws its sections and the signed-in user" wait_for settings "return !!document.querySelector('[data-window=settings]') && document.body.textContent.includes('Alice Aksoy')" true
both_themes settings settings

# The call windows draw what main broadcasts; a call's clock reads from the page's standing clock.
CALL='{ phase: "idle", kind: "audio", direction: "out", callId: "", convId: null, peerId: "u-bob", peerName: "Bora Bulut", peerTitle: "", peerInitials: "BB", connectedAt: null, endedAt: null, link: "good", muted: false, camOn: false, hidden: false, offerer: false, ice: null, remoteRinging: false, peerMuted: false, peerCameraOn: false, upgradePending: false, peerMediaIssue: null, screenSharing: false, peerScreenOn: false, screenPrompt: false, screenSharePolicy: "enabled" }'
broadcast() {
  hook eval main "$IPC await ipc.invoke('plugin:event|emit', {event: 'call:state', payload: Object.assign($CALL, { connectedAt: Date.now() - 65000 }, $1)}); return true" >/dev/null
}
show_only call-toast
broadcast '{ phase: "incoming", direction: "in", callId: "t1" }'
check "the toast shows the call" wait_for call-toast "return !!document.querySelector('[data-testid=call-incoming]')" true
snap call-toast call-toast
show_only call-compact
broadcast '{ phase: "active", direction: "out", callId: "c1" }'
check "the compact window shows the call" wait_for call-compact "return document.querySelector('[data-window=call-compact]')?.dataset.phase ?? null" '"active"'
snap call-compact call-compact
show_only call-video
broadcast '{ phase: "active", kind: "video", direction: "out", callId: "v1" }'
# Its controls hide a moment after the window shows, as they do for a user who leaves the mouse.
check "the video window shows the call, without a microphone on this machine, its controls hidden" wait_for call-video "return document.querySelector('[data-testid=call-video-view]')?.dataset.controls === '0' && !!document.querySelector('[data-testid=call-perm-overlay]')" true
snap call-video call-video
broadcast '{ phase: "idle" }'

[ "$RECORD" = --record ] || check "every window was compared ($compared pictures)" test "$compared" -ge 20
show_only login
quit_shell
check "quit_app ends the run with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
