#!/usr/bin/env bash
# The main window's desktop duties in the real binary, signed in to the local test workspace,
# under Xvfb with the stand-in tray watcher and notification server (fake_desktop_bus): a
# message from another user raises one toast whose click opens that chat (and reading it takes
# the toast away); the tray menu carries the unread count and the pause; a varnela:// link given
# to a second start opens its target in the first; the settings window switches the language
# and the theme of every window. Screenshots of the settings pages, the snooze chip and, with
# LOCK_SHOT=1 (a wait of a quarter minute), the lock screen go to OUT.
set -uo pipefail
export VARNELA_BIN="$1"
FAKE="$2"
OUT="$3"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/requirements.sh"
require_workspace Xvfb dbus-run-session convert python3
# Everything shares one session bus: the stand-ins, the keyring and the shell.
if [ -z "${VARNELA_SMOKE_BUS:-}" ]; then
  exec env VARNELA_SMOKE_BUS=1 dbus-run-session -- bash "$0" "$@"
fi
BIN="$ROOT/tests/signin/with-keyring.sh"
. "$ROOT/tests/signin/workspace.sh"

"$FAKE" serve >"$TMP/fake.log" 2>&1 &
FAKE_PID=$!
trap 'kill "$FAKE_PID" "$SERVER" 2>/dev/null; cleanup' EXIT
for _ in $(seq 900); do grep -q ready "$TMP/fake.log" && break; sleep 0.1; done
check "the stand-ins are ready" grep -q ready "$TMP/fake.log"

start_shell() { # stderr log
  coproc SHELL_PROC { exec "$BIN" 2>"$1"; }
  SHELL_PID=$SHELL_PROC_PID
  exec 5<&"${SHELL_PROC[0]}" 6>&"${SHELL_PROC[1]}"
}
ctl() { "$FAKE" ctl "$@"; }
ask() { # python expression over the JSON answer j, ctl args...
  local expr=$1; shift
  ctl "$@" | python3 -c "import json, sys; j = json.load(sys.stdin); print($expr)"
}
window_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
shot() { # window title, file name
  local id
  id=$(window_id "$1")
  screenshot_rendered "$id" "$OUT/$2.png"
  check "screenshot $2 ($colours colours)" test "$colours" -gt 2
}

PAGE='const fill = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v); el.dispatchEvent(new Event("input", {bubbles: true})); return true; }; const enter = (el) => { el.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true})); return true; }; const choose = (label, text) => { const s = document.querySelector(`select[aria-label="${label}"]`); if (!s) return false; Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, text); s.dispatchEvent(new Event("change", {bubbles: true})); return true; }; const click = (sel) => { const b = document.querySelector(sel); if (!b) return false; b.click(); return true; };'
SELECTED='return document.querySelector("[data-qa=chat-row][aria-current=true]")?.dataset.chatId ?? null'

# The pages start in Turkish whatever the system's language ("C" here).
mkdir -p "$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop"
echo '{"settings":{"language":"tr"}}' >"$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop/settings.json"
start_shell "$OUT/stderr.log"
check "login page boots" wait_for login "return document.querySelector('[data-window=login]')?.dataset.step ?? null" '"tenant"'
hook eval login "$PAGE return fill(document.querySelector('[data-window=login] input'), '$HOST')" >/dev/null
check "workspace continues" wait_for login "$PAGE return enter(document.querySelector('[data-window=login] input')) && document.querySelector('[data-window=login]').dataset.step" '"login"'
hook eval login "$PAGE return fill(document.getElementById('login-email'), 'alice@acme.test') && fill(document.getElementById('login-password'), 'Parola123!')" >/dev/null
hook eval login "$PAGE return enter(document.getElementById('login-password'))" >/dev/null
check "main is signed in with the conversations listed" wait_for main 'return document.querySelectorAll("[data-qa=chat-row]").length > 1 && document.querySelector("[data-window=main]").dataset.authed' '"true"'
check "no chat is open" wait_for main "$SELECTED" null

# A message from Bora while no chat is watched: one toast naming him, with his text. It is sent
# once the first sync has settled: a message that lands during it is announced by the catch-up
# toast ("1 yeni mesaj") instead, which is right but not what this step checks.
check "the first sync has settled" wait_until 90 grep -q '\[DeltaSync\] Complete' "$OUT/stderr.log"
open_before=$(ask "j['children'][0]['label']" menu)
curl -sf -X POST "$CONTROL/messages" -H 'content-type: application/json' -d '{"convId":"c-ab","senderId":"u-bob","text":"Toast denemesi"}' >/dev/null
toasts() { ask "[(n['summary'], n['body']) for n in j['notes'] if n.get('body') == 'Toast denemesi']" notes; }
one_toast() { test "$(toasts)" = "[('Bora Bulut', 'Toast denemesi')]"; }
toast_came() { wait_until 90 one_toast && return 0; echo "  toasts: $(ctl notes)"; return 1; }
check "one toast for the message" toast_came
count_of() { sed -n "s/^Varnela'yı aç · \([0-9]*\)$/\1/p" <<<"$1"; }
check "the tray's open entry counts the new message ($open_before)" wait_until 90 bash -c "[ \"\$(\"$FAKE\" ctl menu | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"children\"][0][\"label\"])' | sed -n \"s/^Varnela'yı aç · \\([0-9]*\\)\$/\\1/p\")\" = $(($(count_of "$open_before") + 1)) ]"
check "the tray item shows the unread dot" test "$(ask "j['amber_pixels'] > 0" item)" = True

note_id=$(ask "([n['id'] for n in j['notes'] if n.get('body') == 'Toast denemesi'] + [0])[0]" notes)
ctl invoke "$note_id" default >/dev/null
check "the toast's click opens Bora's chat" wait_for main "$SELECTED" '"c-ab"'
toast_closed() { test "$(ask "{'closed': $note_id} in j['notes']" notes)" = True; }
check "reading the chat takes its toast away" wait_until 90 toast_closed

# The pause from the tray menu: its title, the rail chip, and resuming from the chip.
ctl click "30 dakika" >/dev/null
check "the pause shows in the tray menu" wait_until 90 bash -c "\"$FAKE\" ctl menu | grep -q 'Bildirimler duraklatıldı · 30 dk kaldı'"
check "the rail shows the snooze chip" wait_for main 'return document.querySelector("[data-qa=rail-snooze]")?.textContent ?? null' '"30 dk"'
shot 'varnela — Belkot' snooze-chip
curl -sf -X POST "$CONTROL/messages" -H 'content-type: application/json' -d '{"convId":"c-team","senderId":"u-carol","text":"Sessiz mesaj"}' >/dev/null
# The page decides on a message's toast in the step that lists it, so once the chat list shows it
# the paused message has been decided on.
check "the paused message reaches the chat list" wait_for main 'return document.querySelector("[data-qa=chat-row][data-chat-id=c-team]")?.textContent.includes("Sessiz mesaj") ?? null' true
hook eval main "$PAGE return click('[data-qa=rail-snooze]')" >/dev/null
check "the chip resumes notifications" wait_until 90 bash -c "[ \"\$(\"$FAKE\" ctl menu | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"children\"][2][\"label\"])')\" = 'Bildirimleri duraklat' ]"
# A message after the pause toasts; toasts reach the server in the order they are asked for, so
# once it is there a toast of the paused message would be there before it.
curl -sf -X POST "$CONTROL/messages" -H 'content-type: application/json' -d '{"convId":"c-team","senderId":"u-carol","text":"Sonraki mesaj"}' >/dev/null
toast_with() { test "$(ask "len([n for n in j['notes'] if '$1' in n.get('body', '')])" notes)" = "$2"; }
check "the message after the pause toasts" wait_until 90 toast_with 'Sonraki mesaj' 1
check "no toast for the message sent while paused" toast_with 'Sessiz mesaj' 0

# A second start with a link: the first opens its target, the second ends with 0.
"$VARNELA_BIN" 'varnela://chat/c-team'; second=$?
check "the second start ends with 0 (got $second)" test "$second" = 0
check "the first opens the linked chat" wait_for main "$SELECTED" '"c-team"'
# Every chat main opens from here on is written down.
hook eval main 'const open = () => document.querySelector("[data-qa=chat-row][aria-current=true]")?.dataset.chatId; let last = open(); window.__opened = []; new MutationObserver(() => { const id = open(); if (id && id !== last) window.__opened.push((last = id)); }).observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ["aria-current"]}); return true' >/dev/null
"$VARNELA_BIN" 'varnela://chat/..%2Fc-ab'; hostile=$?
# Links are followed in the order they come: once the one after it has been followed, the
# hostile one has been taken in.
"$VARNELA_BIN" 'varnela://calls'
check "the link after it opens the calls tab" wait_for main 'return document.querySelector("[data-qa=rail-calls]")?.getAttribute("aria-current") ?? null' '"page"'
opened=$(hook eval main 'return window.__opened.join(",")')
check "a link with a hostile id opens nothing ($hostile, ${opened:-no answer})" grep -q '"value":""' <<<"$opened"
hook eval main "$PAGE return click('[data-qa=rail-chats]')" >/dev/null
check "back on the chats, the linked chat is still open" wait_for main "$SELECTED" '"c-team"'

# The settings window from the tray: every page, then language and theme for every window.
ctl click "Ayarlar" >/dev/null
settings_shown() { test -n "$(window_id 'Ayarlar — varnela')"; }
check "the settings window is shown" wait_until 90 settings_shown
check "the settings window shows the user" wait_for settings 'return document.querySelector("[data-testid=settings-user]")?.textContent ?? null' '"Alice Aksoy"'
for section in general notif privacy storage appearance about; do
  hook eval settings "$PAGE return click('[data-qa=settings-nav-$section]')" >/dev/null
  check "settings page $section" wait_for settings 'return document.querySelector("[data-window=settings]").dataset.section' "\"$section\""
  drawn settings
  shot 'Ayarlar — varnela' "settings-$section"
done
# Settings' test notification goes out as the page's own notification, which the shell shows.
hook eval settings "$PAGE return click('[data-qa=settings-nav-notif]')" >/dev/null
check "the test notification is sent" wait_for settings "const b = [...document.querySelectorAll('[data-window=settings] button')].find((x) => x.textContent.trim() === 'Gönder'); if (!b) return false; b.click(); return true" true
TEST_BODY='Test bildirimi — bu görünüyorsa bildirimler çalışıyor'
test_note() { test "$(ask "[(n['summary'], n['body']) for n in j['notes'] if n.get('body') == '$TEST_BODY']" notes)" = "[('Varnela', '$TEST_BODY')]"; }
shown_or_say() { wait_until 90 "$@" && return 0; echo "  notes: $(ctl notes)"; return 1; }
check "Settings' test notification reaches the server" shown_or_say test_note
check "Settings says it was sent" wait_for settings 'return document.querySelector("[data-testid=notif-test-result]")?.textContent ?? null' '"Gönderildi — bildirim görünmüyorsa sistem izinlerini denetleyin"'
hook eval settings "$PAGE return click('[data-qa=settings-nav-general]')" >/dev/null
check "English is chosen in settings" wait_for settings "$PAGE return choose('Dil / Language', 'English')" true
check "the settings window speaks English" wait_for settings 'return document.querySelector("[data-qa=settings-nav-about]")?.textContent ?? null' '"About"'
check "main speaks English" wait_for main 'return document.querySelector("[data-qa=rail-settings]")?.title.startsWith("Settings") ?? null' true
check "the tray menu follows" wait_until 90 bash -c "\"$FAKE\" ctl menu | grep -q 'Open Varnela'"
english_title() { test -n "$(window_id 'Settings — varnela')"; }
check "so does the settings window's title" wait_until 90 english_title
hook eval settings "$PAGE return click('[data-qa=settings-nav-appearance]')" >/dev/null
check "the dark theme card is chosen" wait_for settings "$PAGE return click('[data-qa=theme-dark]') && document.documentElement.dataset.theme" '"dark"'
for label in main login settings; do
  check "$label is dark" wait_for "$label" 'return document.documentElement.dataset.theme' '"dark"'
done
shot 'Settings — varnela' settings-appearance-dark
# The settings window lies over main; main is drawn once it is in front alone.
settings_hidden() { test -z "$(window_id 'Ayarlar — varnela')" -a -z "$(window_id 'Settings — varnela')"; }
front_main() {
  hook eval settings "await window.__VARNELA_IPC__.invoke('plugin:window|hide', {label: 'settings'}); return true" >/dev/null
  hook eval main "await window.__VARNELA_IPC__.invoke('plugin:window|show', {label: 'main'}); await window.__VARNELA_IPC__.invoke('plugin:window|set_focus', {label: 'main'}); return true" >/dev/null
  check "the settings window is hidden" wait_until 90 settings_hidden
  drawn main
}
front_main
shot 'varnela — Belkot' main-dark-english

# The lock screen: with one minute chosen, main locks at its next check.
if [ "${LOCK_SHOT:-0}" = 1 ]; then
  ctl click "Settings" >/dev/null
  hook eval settings "$PAGE return click('[data-qa=settings-nav-privacy]')" >/dev/null
  check "idle lock after 1 minute" wait_for settings "$PAGE return choose('Lock when idle', '1 minute')" true
  hook eval settings "$PAGE return click('[data-qa=settings-nav-appearance]') && click('[data-qa=theme-light]')" >/dev/null
  # The last input in main lies far back, so the next 15 s check locks.
  check "the lock screen is up" wait_for main 'return !!document.querySelector("[data-testid=lock-screen]") && document.querySelector("[data-testid=main-content]").inert' true
  check "the settings window is covered" wait_for settings 'return !!document.querySelector("[data-testid=settings-locked]")' true
  shot 'Settings — varnela' settings-locked
  front_main
  shot 'varnela — Belkot' lock-screen
fi

quit_shell
check "quit ends with 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -30 "$OUT/stderr.log"; }
exit $((failures > 0))
