#!/usr/bin/env bash
# Signs in through the real binary against the local test workspace server, then opens the task
# panel of a group, the tasks tab, the activity feed, a profile card in the directory, the search
# results and the new-chat dialog, taking a screenshot of each into OUT. The pages go by element,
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

shot() { # name
  sleep 0.8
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

check "the new-chat dialog opens" wait_for main "$PAGE if (document.querySelector('[data-testid=newchat-dialog]')) return true; key('n', {ctrlKey: true}); return false" true
shot 6-newchat-dialog
check "Escape closes it" wait_for main "$PAGE key('Escape'); return !document.querySelector('[data-testid=newchat-dialog]')" true

quit_shell
check "quit_app ends the run with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
