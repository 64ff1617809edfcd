#!/usr/bin/env bash
# The main window of the real binary against the demo workspace: sign in, open the assistant's
# chat, type a message and send it with the keyboard, see the bot's answer arrive. The watchdog's
# cycle is shortened to 2 s here, so three unanswered pings would warn within seconds; none may.
# Screenshots of the composer in light and dark, Turkish and English, go to OUT.
set -uo pipefail
export VARNELA_BIN="$1"
BIN="$(cd "$(dirname "$0")" && pwd)/with-keyring.sh"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=demo SERVER_ARGS=(--demo)
. "$ROOT/tests/signin/workspace.sh"
export VARNELA_TEST_WATCHDOG_MS=2000

# The composer's field, its value, and the text of the message list.
FIELD='document.querySelector("[data-testid=composer-input]")'
LIST='(document.querySelector("[data-testid=message-list]")?.textContent ?? "")'
# Sets the composer's text as typing does, for the screenshots.
# A draft kept from the last round may already hold the text; React only hears a change of value.
COMPOSE='const compose = (v) => { const el = '"$FIELD"'; const set = (x) => { Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(el, x); el.setSelectionRange(x.length, x.length); el.dispatchEvent(new Event("input", {bubbles: true})); }; set(""); set(v); return true; };'
# Stores a theme and a language as the settings window does, then reloads the page.
prefs_reload() { # themeMode, language
  hook eval main "const s = {...JSON.parse(localStorage.getItem('varnela.settings') || '{}'), themeMode: '$1', language: '$2'}; localStorage.setItem('varnela.settings', JSON.stringify(s)); const flags = {}; for (const k of ['varnela.autostartMigrated', 'varnela.deviceId', 'varnela.lastWorkspace']) if (localStorage.getItem(k) !== null) flags[k] = localStorage.getItem(k); await window.__VARNELA_IPC__.invoke('settings_set', {value: JSON.stringify({settings: s, flags})}); setTimeout(() => location.reload(), 50); return true" >/dev/null
  sleep 1
}
open_chat() { # conversation id
  wait_for main "const row = document.querySelector('[data-qa=chat-row][data-chat-id=$1]'); if (!row) return false; row.click(); return !!$FIELD" true
}

start_shell "$OUT/stderr.log"
sign_in ayse@demo.test Demo1234!
check "main is shown after sign-in" shown main
MAIN=$(window_id 'varnela — Belkot')

check "the assistant's chat opens" open_chat c-ayse-asistan
check "the composer takes the focus" wait_for main "$FIELD.focus(); return document.activeElement === $FIELD" true
# Real key presses from the X server to the focused window.
xdotool windowfocus --sync "$MAIN" 2>/dev/null || true
xdotool type --delay 40 'Merhaba asistan, toplanti 3te'
check "the typed text is in the field" wait_for main "return $FIELD.value" '"Merhaba asistan, toplanti 3te"'
xdotool key Return
check "Enter sends: the field empties and the message is in the list" wait_for main "return $FIELD.value === '' && $LIST.includes('Merhaba asistan, toplanti 3te')" true
sent() { curl -sf "$CONTROL/log?kind=rt" | node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>process.exit(JSON.parse(s).items.some((e)=>e.dir==="in"&&e.event==="msg:send"&&JSON.stringify(e.payload).includes("toplanti 3te"))?0:1))'; }
check "the server received the message over the realtime connection" sent
check "the bot's answer arrives" wait_for main "return $LIST.includes('Bana bir şey yazın, hemen yanıtlayayım')" true
shot "$MAIN" main-chat-system-light

# Ten seconds is five watchdog cycles: three unanswered pings in a row would have warned.
sleep 10
check "the watchdog never warned" test -z "$(grep -a '\[bekçi\]' "$OUT/stderr.log" | grep -av 'başladı' || true)"

# The composer with a mention picker open, in both themes and two languages.
for combo in tr:light tr:dark en:dark en:light; do
  lang=${combo%%:*} theme=${combo##*:}
  prefs_reload "$theme" "$lang"
  check "main comes back signed in ($lang, $theme)" wait_for main 'return document.querySelector("[data-window=main]")?.dataset.authed' '"true"'
  check "the group opens ($lang, $theme)" open_chat c-urun
  check "the mention picker opens ($lang, $theme)" wait_for main "$COMPOSE compose('Sürüm notlarına @'); return !!document.querySelector('[data-testid=mention-picker] [role=option]')" true
  shot "$MAIN" "main-composer-$lang-$theme"
done
check "the watchdog stayed quiet through the reloads" test -z "$(grep -a '\[bekçi\]' "$OUT/stderr.log" | grep -av 'başladı' || true)"

echo "eval 999 main await window.__VARNELA_IPC__.invoke('quit_app', {})" >&6
wait_exit
check "quit_app ends the run with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -30 "$OUT/stderr.log"; }
exit $((failures > 0))
