#!/usr/bin/env bash
# The main window of the real binary against the demo workspace: sign in, open the assistant's
# chat, type a message and send it with the keyboard, see the bot's answer arrive. The watchdog's
# cycle is shortened to 2 s here, so three unanswered pings would warn within seconds; none may.
# Screenshots of the composer in light and dark, Turkish and English, with the mention picker and
# with staged files (one of them dropped on the window from another program), go to OUT.
set -uo pipefail
export VARNELA_BIN="$1"
BIN="$(cd "$(dirname "$0")" && pwd)/with-keyring.sh"
OUT="$2"
DRAG_SOURCE="${3:-}"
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
  hook eval main "const s = {...JSON.parse(localStorage.getItem('varnela.settings') || '{}'), themeMode: '$1', language: '$2'}; localStorage.setItem('varnela.settings', JSON.stringify(s)); const flags = {}; for (const k of ['varnela.autostartMigrated', 'varnela.deviceId', 'varnela.lastWorkspace']) if (localStorage.getItem(k) !== null) flags[k] = localStorage.getItem(k); await window.__VARNELA_IPC__.invoke('settings_set', {value: JSON.stringify({settings: s, flags})}); window.__old = true; setTimeout(() => location.reload(), 50); return true" >/dev/null
  # Until the reload, the old page answers too: the new one is the page without the mark.
  wait_for main 'return !window.__old' true >/dev/null
}
# Stages a picture, a three-page PDF and an archive through the attach button's file chooser.
STAGE='const c = document.createElement("canvas"); c.width = 480; c.height = 270; const g = c.getContext("2d"); g.fillStyle = "#2a9d8f"; g.fillRect(0, 0, 480, 270); g.fillStyle = "#e9c46a"; g.fillRect(60, 60, 200, 150); g.fillStyle = "#e76f51"; g.beginPath(); g.arc(340, 140, 70, 0, 7); g.fill(); const png = await new Promise((r) => c.toBlob(r, "image/png")); const page = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 200]>>"; const objs = ["<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3>>", page, page, page]; let pdf = "%PDF-1.4\n"; const at = objs.map((o, i) => { const here = pdf.length; pdf += `${i + 1} 0 obj\n${o}\nendobj\n`; return here; }); const xref = pdf.length; pdf += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n` + at.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("") + `trailer\n<</Size ${objs.length + 1} /Root 1 0 R>>\nstartxref\n${xref}\n%%EOF\n`; const dt = new DataTransfer(); dt.items.add(new File([png], "ekran görüntüsü.png", {type: "image/png"})); dt.items.add(new File([pdf], "teklif.pdf", {type: "application/pdf"})); dt.items.add(new File([new Uint8Array(48000)], "arsiv.zip", {type: "application/zip"})); const input = document.querySelector("[data-qa=attach-input]"); input.files = dt.files; input.dispatchEvent(new Event("change", {bubbles: true})); return true'
STAGED='return [...document.querySelectorAll("[data-qa=staged-file]")].map((e) => e.getAttribute("aria-label")).join("|")'
open_chat() { # conversation id
  wait_for main "const row = document.querySelector('[data-qa=chat-row][data-chat-id=$1]'); if (!row) return false; row.click(); return !!$FIELD" true
}

# Whether the staged PDF's preview shows its viewer's drawing settled, 90 s at most: the frame's
# area holds more than two colours with a white page at its centre, the same in two pictures in a row.
pdf_drawn() {
  local box bw bh bx by now colours centre deadline=$((SECONDS + 90)) last=""
  box=$(hook eval main "const r = document.querySelector('[data-qa=staged-preview] iframe')?.getBoundingClientRect(); return r ? [r.width, r.height, r.left, r.top].map(Math.round).join(' ') : ''" | sed -n 's/.*"value":"\([0-9 ]*\)".*/\1/p')
  read -r bw bh bx by <<<"$box"
  [ -n "$by" ] || { echo "  the PDF's frame has no place"; return 1; }
  while [ $SECONDS -lt $deadline ]; do
    import -window "$MAIN" -crop "${bw}x${bh}+${bx}+${by}" +repage "$TMP/pdf.png" 2>/dev/null
    now=$(convert "$TMP/pdf.png" -format %# info: 2>/dev/null)
    colours=$(convert "$TMP/pdf.png" -format %k info: 2>/dev/null || echo 0)
    centre=$(convert "$TMP/pdf.png" -format "%[pixel:p{$((bw / 2)),$((bh / 2))}]" info: 2>/dev/null)
    [ "$colours" -gt 2 ] && [[ "$centre" =~ ^(white|srgb\(255,255,255\))$ ]] && [ "$now" = "$last" ] && return 0
    last=$now
    sleep 0.3
  done
  echo "  last picture of the frame: $colours colours, $centre at its centre"
  return 1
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
# The list shows the message before the realtime send has gone out: wait for the send.
sent_soon() { for _ in $(seq 450); do sent && return 0; sleep 0.2; done; return 1; }
check "the server received the message over the realtime connection" sent_soon
check "the bot's answer arrives" wait_for main "return $LIST.includes('Bana bir şey yazın, hemen yanıtlayayım')" true
shot main "$MAIN" main-chat-system-light

# Three whole watchdog cycles: three unanswered pings in a row would have warned.
check "main hears the watchdog over three cycles" watchdog_cycles 4
check "the watchdog never warned" test -z "$(grep -a '\[bekçi\]' "$OUT/stderr.log" | grep -av 'başladı' || true)"

# The composer with a mention picker open, in both themes and two languages.
for combo in tr:light tr:dark en:dark en:light; do
  lang=${combo%%:*} theme=${combo##*:}
  prefs_reload "$theme" "$lang"
  check "main comes back signed in ($lang, $theme)" wait_for main 'return document.querySelector("[data-window=main]")?.dataset.authed' '"true"'
  check "the group opens ($lang, $theme)" open_chat c-urun
  check "the mention picker opens ($lang, $theme)" wait_for main "$COMPOSE compose('Sürüm notlarına @'); return !!document.querySelector('[data-testid=mention-picker] [role=option]')" true
  shot main "$MAIN" "main-composer-$lang-$theme"
  hook eval main "$COMPOSE return compose('')" >/dev/null
  # The first round also drops a file from another program onto the window: the shell hands the
  # page its path and the page has it read back and staged.
  if [ "$combo" = tr:light ] && [ -n "$DRAG_SOURCE" ]; then
    echo "Yol haritası: sürüm 2" >"$TMP/notlar.txt"
    check "the drag source is on screen" start_drag_source "file://$TMP/notlar.txt"
    eval "$(xdotool getwindowgeometry --shell "$MAIN")"
    xdotool mousemove 50 50 mousedown 1; sleep 0.2
    for step in 1 2 3 4 5; do xdotool mousemove $((X + 200 + step * 100)) $((Y + 450)); sleep 0.1; done
    xdotool mouseup 1
    check "a file dropped on the window is staged" wait_for main "$STAGED" '"notlar.txt"'
    kill "$DRAG_PID" 2>/dev/null
    hook eval main "document.querySelector('[data-qa=staged-file]')?.click(); return true" >/dev/null
    shot main "$MAIN" "main-composer-dropped-$lang-$theme"
  fi
  hook eval main "$STAGE" >/dev/null
  check "the chosen files are staged ($lang, $theme)" wait_for main "$STAGED.replace('notlar.txt|', '')" '"ekran görüntüsü.png|teklif.pdf|arsiv.zip"'
  hook eval main "[...document.querySelectorAll('[data-qa=staged-file]')].find((e) => e.getAttribute('aria-label') === 'ekran görüntüsü.png').click(); return true" >/dev/null
  shot main "$MAIN" "main-composer-staged-$lang-$theme"
  hook eval main "[...document.querySelectorAll('[data-qa=staged-file]')].find((e) => e.getAttribute('aria-label') === 'teklif.pdf').click(); return true" >/dev/null
  check "the PDF's page count shows ($lang, $theme)" wait_for main "return /^3 /.test(document.querySelector('[data-qa=staged-meta]')?.textContent ?? '')" true
  # The engine's PDF viewer draws the pages a while after the frame loads, out of the page's sight.
  check "the PDF's pages are drawn ($lang, $theme)" pdf_drawn
  shot main "$MAIN" "main-composer-pdf-$lang-$theme"
done
check "the watchdog stayed quiet through the reloads" test -z "$(grep -a '\[bekçi\]' "$OUT/stderr.log" | grep -av 'başladı' || true)"

echo "eval 999 main await window.__VARNELA_IPC__.invoke('quit_app', {})" >&6
wait_exit
check "quit_app ends the run with exit code 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -30 "$OUT/stderr.log"; }
exit $((failures > 0))
