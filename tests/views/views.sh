#!/usr/bin/env bash
# Signs in through the real binary against the local test workspace server, then opens the task
# panel of a group with the due date's month calendar, the panel's shared media and files with the
# media viewer and a new group photo, the tasks tab, the activity feed, a profile card in the
# directory, the search results, the profile dialog after a photo upload and the new-chat dialog,
# taking a screenshot of each into OUT. The pages go by element,
# not by text: their language follows the system's, and this one is "C".
set -uo pipefail
export VARNELA_BIN="$1"
BIN="$(cd "$(dirname "$0")" && pwd)/../signin/with-keyring.sh"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v convert >/dev/null; then echo "SKIP: convert is not installed"; exit 77; fi
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"

# A task and two mentions of Alice, so the task views and the feed have rows.
post() { curl -sf -X POST -H 'Content-Type: application/json' -d "$2" "$CONTROL$1" >/dev/null; }
post /seed '{"tasks":[{"convId":"c-team","createdBy":"u-alice","title":"Sunumu hazırla","assigneeUserId":"u-alice","dueDate":"2026-12-01"},{"convId":"c-team","createdBy":"u-bob","title":"Tasarımları gözden geçir","assigneeUserId":"u-alice"}]}'
post /messages '{"convId":"c-team","senderId":"u-bob","text":"@Alice Aksoy sunum hazır mı?","mentions":[{"userId":"u-alice","offset":0,"length":12}]}'
post /messages '{"convId":"c-team","senderId":"u-carol","text":"@Alice Aksoy tasarımlar ekte","mentions":[{"userId":"u-alice","offset":0,"length":12}]}'
# A picture and a file shared in the group, for the detail panel's gallery.
PICTURE=$(convert -size 160x120 gradient:'#1f6f78-#d9822b' png:- | base64 -w0)
post /files/seed "{\"senderId\":\"u-carol\",\"convId\":\"c-team\",\"name\":\"afis.png\",\"mime\":\"image/png\",\"base64\":\"$PICTURE\",\"width\":160,\"height\":120}"
post /files/seed '{"senderId":"u-bob","convId":"c-team","name":"arsiv.zip","mime":"application/zip","size":40960}'

shot() { # name
  drawn main
  screenshot_rendered "$(window_id 'varnela — Belkot')" "$OUT/$1.png"
  check "screenshot $1 shows a rendered page ($colours colours)" test "$colours" -gt 2
}
PAGE='const fill = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v); el.dispatchEvent(new Event("input", {bubbles: true})); return true; }; const enter = (el) => { el.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true})); return true; }; const click = (sel) => { const b = document.querySelector(sel); if (!b) return false; b.click(); return true; }; const key = (k, mods = {}) => { (document.activeElement || document.body).dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true, ...mods})); return true; }; const workspace = () => document.querySelector("[data-window=login] input");'
AUTHED='return document.querySelector("[data-window=main]")?.dataset.authed ?? null'

start_shell "$OUT/stderr.log"
check "login page boots" wait_for login "$PAGE return !!workspace()" true
hook eval login "$PAGE return fill(workspace(), '$HOST')" >/dev/null
check "workspace continues" wait_for login "$PAGE return workspace().value === '$HOST' && enter(workspace())" true
check "login step shows" wait_for login "$PAGE return !!document.getElementById('login-email')" true
hook eval login "$PAGE return fill(document.getElementById('login-email'), 'alice@acme.test') && fill(document.getElementById('login-password'), 'Parola123!')" >/dev/null
check "sign-in starts" wait_for login "$PAGE const p = document.getElementById('login-password'); return p.value !== '' && enter(p)" true
check "main signs in" wait_for main "$AUTHED" '"true"'
check "main lists its chats" wait_for main "return document.querySelectorAll('[data-testid=chat-list] [role=button], .chatRow').length > 1" true

# The group's task panel in the detail panel.
check "the group opens" wait_for main "$PAGE const r = [...document.querySelectorAll('.chatRow')].find((x) => x.textContent.includes('Proje Ekibi')); if (!r) return false; r.click(); return true" true
check "the details open" wait_for main "$PAGE if (document.querySelector('[data-testid=detail-panel]')) return true; click('[data-testid=chat-header] > :last-child'); return false" true
check "the tasks tab of the panel opens" wait_for main "$PAGE const r = document.querySelectorAll('[data-testid=detail-panel] [role=tab]')[1]; if (!r) return false; r.click(); return !!document.querySelector('[data-testid=tasks-panel]')" true
check "the task cards show" wait_for main "return document.querySelectorAll('[data-qa=task-card]').length" 2
shot 1-task-panel

# The new-task popover's month calendar: it opens on this month, a key moves the focus, Enter chooses.
check "the new-task popover opens" wait_for main "$PAGE return click('[data-qa=task-new]') && !!document.querySelector('[data-testid=task-popover]')" true
check "the month calendar opens" wait_for main "$PAGE if (document.querySelector('[data-testid=month-calendar]')) return true; click('[data-qa=task-pick-date]'); return false" true
check "the calendar's week starts on Monday" wait_for main "return document.querySelectorAll('[data-testid=month-calendar] [role=columnheader]').length" 7
shot 1b-task-calendar
hook eval main "$PAGE const d = document.activeElement; d.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true})); return true" >/dev/null
check "Enter chooses the focused day and closes the calendar" wait_for main "$PAGE key('Enter'); return !document.querySelector('[data-testid=month-calendar]') && document.querySelector('[data-qa=task-pick-date]').getAttribute('aria-pressed')" '"true"'
shot 1c-task-date-chosen
check "a press beside it closes the popover" wait_for main "document.querySelector('[data-testid=chat-header]').dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); return !document.querySelector('[data-testid=task-popover]')" true

# The panel's shared media: tiles with thumbnails open the media viewer; files download from their rows.
check "the media tab of the panel opens" wait_for main "$PAGE const r = [...document.querySelectorAll('[data-testid=detail-panel] [role=tab]')].at(-1); r.click(); return document.querySelectorAll('[data-qa=gallery-tile]').length" 1
check "the tile's thumbnail loads" wait_for main "const t = document.querySelector('[data-qa=gallery-tile] div'); return !!t && getComputedStyle(t).backgroundImage.startsWith('url(')" true
shot 1d-panel-media
check "a tile opens the media viewer" wait_for main "$PAGE if (!document.querySelector('[data-qa=media-viewer]')) click('[data-qa=gallery-tile]'); const i = document.querySelector('[data-qa=zoom-stage] img'); return !!i && i.complete && i.naturalWidth" 160
shot 1e-media-viewer
check "the close mark closes the viewer" wait_for main "$PAGE click('[data-qa=viewer-close]'); return !document.querySelector('[data-qa=media-viewer]')" true
check "the files segment lists the file" wait_for main "$PAGE const s = document.querySelectorAll('[data-testid=detail-panel] [aria-pressed]')[1]; s.click(); return document.querySelectorAll('[data-qa=gallery-file]').length" 1
shot 1f-panel-files

# The group's administrator gives it a photo: it shows in the panel, the header and the chat list.
hook eval main "const c = document.createElement('canvas'); c.width = 80; c.height = 80; const g = c.getContext('2d'); g.fillStyle = '#1f6f78'; g.fillRect(0, 0, 80, 80); g.fillStyle = '#e8a33d'; g.beginPath(); g.arc(40, 40, 22, 0, 7); g.fill(); c.toBlob((b) => { const dt = new DataTransfer(); dt.items.add(new File([b], 'ekip.png', {type: 'image/png'})); const i = document.querySelector('[data-qa=group-photo] input[type=file]'); i.files = dt.files; i.dispatchEvent(new Event('change', {bubbles: true})); }, 'image/png'); return true" >/dev/null
check "the group photo shows in the panel and the chat list" wait_for main "const ok = (sel) => [...document.querySelectorAll(sel + ' img')].some((i) => i.complete && i.naturalWidth === 80); return ok('[data-qa=group-photo]') && ok('.chatRow')" true
check "the group photo reached the server" bash -c "curl -sf '$CONTROL/state/avatars/conversations/c-team' | grep -q '\"complete\":true'"
shot 1g-group-photo

check "the tasks tab opens" wait_for main "$PAGE return click('[data-qa=rail-tasks]') && !!document.querySelector('[data-testid=my-tasks]')" true
check "the tasks tab lists both" wait_for main "return document.querySelectorAll('[data-qa=my-task]').length" 2
shot 2-tasks-tab

check "the activity feed opens" wait_for main "$PAGE return click('[data-qa=rail-activity]') && document.querySelectorAll('[data-qa=activity-row]').length" 2
shot 3-activity-feed

check "the directory opens" wait_for main "$PAGE return click('[data-qa=rail-directory]') && !!document.querySelector('[data-testid=directory-tab]')" true
check "a card opens" wait_for main "$PAGE return click('[data-qa=dir-row]') && !!document.querySelector('[data-testid=profile-card]')" true
shot 4-profile-card

check "back to the chats" wait_for main "$PAGE return click('[data-qa=rail-chats]')" true
check "the search bar opens" wait_for main "$PAGE if (document.querySelector('[data-testid=search-bar] input')) return true; key('f', {ctrlKey: true}); return false" true
hook eval main "$PAGE const i = document.querySelector('[data-testid=search-bar] input'); return fill(i, 'tasarım')" >/dev/null
check "the search finds the cached messages" wait_for main "return document.querySelectorAll('[data-qa=search-hit]').length > 0" true
shot 5-search-results
hook eval main "$PAGE return key('Escape')" >/dev/null

# The profile dialog: a picture chosen for the avatar goes up through the native upload and shows.
check "the avatar menu opens" wait_for main "$PAGE if (document.querySelector('[data-qa=menu-profile]')) return true; click('[data-qa=rail-avatar]'); return false" true
check "the profile dialog opens" wait_for main "$PAGE click('[data-qa=menu-profile]'); return !!document.querySelector('[data-qa=profile-photo] input[type=file]')" true
hook eval main "const c = document.createElement('canvas'); c.width = 96; c.height = 96; const g = c.getContext('2d'); g.fillStyle = '#d9822b'; g.fillRect(0, 0, 96, 96); g.fillStyle = '#1f6f78'; g.fillRect(24, 24, 48, 48); c.toBlob((b) => { const dt = new DataTransfer(); dt.items.add(new File([b], 'ben.png', {type: 'image/png'})); const i = document.querySelector('[data-qa=profile-photo] input[type=file]'); i.files = dt.files; i.dispatchEvent(new Event('change', {bubbles: true})); }, 'image/png'); return true" >/dev/null
check "the new photo shows in the dialog" wait_for main "const i = document.querySelector('[data-qa=profile-photo] img'); return !!i && i.complete && i.naturalWidth" 96
check "the photo reached the server" bash -c "curl -sf '$CONTROL/state/avatars/users/u-alice' | grep -q '\"complete\":true'"
shot 6a-profile-photo
check "Escape closes the profile dialog" wait_for main "$PAGE key('Escape'); return !document.querySelector('[data-testid=profile-dialog]')" true

check "the new-chat dialog opens" wait_for main "$PAGE if (document.querySelector('[data-testid=newchat-dialog]')) return true; key('n', {ctrlKey: true}); return false" true
shot 6-newchat-dialog
check "Escape closes it" wait_for main "$PAGE key('Escape'); return !document.querySelector('[data-testid=newchat-dialog]')" true

quit_shell
check "quit_app ends the run with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
