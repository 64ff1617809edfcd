#!/usr/bin/env bash
# The desktop integration of the real binary under Xvfb, in one D-Bus session with stand-ins
# for the tray watcher and the notification server (fake_desktop_bus): the tray and its menu,
# tray choices reaching the page, toasts and their clicks, a second start handing over its
# link, the watchdog, window commands, the scheme and autostart entries, and the quit entry.
set -uo pipefail
BIN="$1"
FAKE="$2"
OUT="$3"
source "$(dirname "$0")/fake_bus.sh"
mkdir -p "$XDG_CONFIG_HOME/autostart"

# A settings program that records how it was started.
mkdir -p "$TMP/bin"
printf '#!/bin/sh\necho "$@" >> "%s/panel.log"\n' "$TMP" >"$TMP/bin/gnome-control-center"
chmod +x "$TMP/bin/gnome-control-center"

export VARNELA_TEST_WATCHDOG_MS=300
# Inside the one session bus, with extra environment.
start_shell() { # stderr log, extra env...
  local log=$1; shift
  coproc SHELL_PROC { exec env "$@" "$BIN" 2>"$log"; }
  SHELL_PID=$SHELL_PROC_PID
  exec 5<&"${SHELL_PROC[0]}" 6>&"${SHELL_PROC[1]}"
}
invoke() { # label, command, args (JS object text): prints the hook's answer
  hook eval "$1" "try { return {ok: await window.__VARNELA_IPC__.invoke('$2', $3)}; } catch (e) { return {err: String(e)}; }"
}

# An autostart entry left by an executable in another folder.
printf '[Desktop Entry]\nType=Application\nName=Varnela\nExec="/opt/eski/varnela"\n' >"$XDG_CONFIG_HOME/autostart/varnela.desktop"

start_shell "$OUT/stderr.log" PATH="$TMP/bin:$PATH" XDG_CURRENT_DESKTOP=GNOME
# main's page answers no ping from here on. It is given before the login page has loaded, since
# main's own page loads once that has and would set its tray captions and count.
hook load main 'data:text/html,<title>sessiz</title>' >/dev/null
check "login page boots" wait_for login 'return window.__VARNELA_IPC__ ? window.__VARNELA_IPC__.label : null' '"login"'

# The tray: registered (the toolkit's item takes the application's name as its id) with the
# built-in Turkish menu before any update_tray.
check "tray item registered as varnela" wait_until 90 bash -c "[ \"\$(\"$FAKE\" ctl item | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"id\"])' 2>/dev/null)\" = varnela ]"
menu_text() { # one line per entry: caption|enabled, "-" for separators, submenus indented
  ask "'\n'.join(l for l in (lambda f: f(f, j, ''))(lambda f, n, ind: [x for c in n['children'] for x in ([ind + ('-' if c.get('type') == 'separator' else c.get('label', '') + '|' + str(c['enabled']))] + f(f, c, ind + '  '))]))" menu
}
expected_start="Varnela'yı aç|True
-
Bildirimleri duraklat|True
  30 dakika|True
  1 saat|True
  Bugün|True
  Tekrar açana kadar|True
  -
  Bildirimleri sürdür|False
Ayarlar|True
-
Varnela'dan çık|True"
check "start menu: captions, order, snooze:off disabled" test "$(menu_text)" = "$expected_start"
check "tray status Active" test "$(ask "j['status']" item)" = Active

login=$(xdotool search --onlyvisible --name '^varnela$' 2>/dev/null | head -1)
screenshot_rendered "$login" "$OUT/login.png"
check "login screenshot after setup with the tray registered ($colours colours, $OUT/login.png)" test "$colours" -gt 2

# update_tray: the count, the call entry after the first separator, the pause.
invoke login update_tray '{state: {unread: 3, call_label: "Aramaya dön", snooze_label: "12 dk"}}' >/dev/null
expected_busy="Varnela'yı aç · 3|True
-
Aramaya dön|True
Bildirimler duraklatıldı · 12 dk|True
  30 dakika|True
  1 saat|True
  Bugün|True
  Tekrar açana kadar|True
  -
  Bildirimleri sürdür|True
Ayarlar|True
-
Varnela'dan çık|True"
check "update_tray: count, call entry, pause" wait_until 90 bash -c "[ \"\$(\"$FAKE\" ctl menu | python3 -c \"\$0\")\" = \"$expected_busy\" ]" "import json,sys; j=json.load(sys.stdin); f=lambda n,ind: [x for c in n['children'] for x in ([ind+('-' if c.get('type')=='separator' else c.get('label','')+'|'+str(c['enabled']))]+f(c,ind+'  '))]; print('\n'.join(f(j,'')))"
check "unread puts the amber dot on the icon" test "$(ask "j['amber_pixels'] > 0" item)" = True
# The dock's count is the window badge the page sets (unread plus missed calls), over
# LauncherEntry; the tray's state alone does not set it.
check "the tray state leaves the dock count alone" test "$(ctl launcher)" = null
invoke login "plugin:window|set_badge_count" '{label: "main", value: 5}' >/dev/null
launcher_is() { ctl launcher | grep -q "application://varnela.desktop" && ctl launcher | grep -q "$1"; }
check "set_badge_count puts 5 on the dock" wait_until 90 launcher_is "'count': <int64 5>, 'count-visible': <true>"
invoke login "plugin:window|set_badge_count" '{label: "main", value: null}' >/dev/null
check "a badge of nothing hides the dock count" wait_until 90 launcher_is "'count': <int64 0>, 'count-visible': <false>"
invoke login update_tray '{state: {unread: 0, labels: {open: "Open Varnela", snooze_title: "Pause", settings: "Settings", quit: "Quit"}}}' >/dev/null
top_captions() { test "$(menu_text | grep -v '^  ' | tr '\n' ';')" = "Open Varnela|True;-;Pause|True;Settings|True;-;Quit|True;"; }
check "labels replace the captions" wait_until 90 top_captions
check "unread 0 takes the dot away" test "$(ask "j['amber_pixels']" item)" = 0
check "the item stays Active" test "$(ask "j['status']" item)" = Active
refused=$(invoke login update_tray '{state: {unread: -1}}')
check "a bad state is refused" test -z "${refused##*\"err\"*}"
check "menu unchanged after the refusal" test "$(menu_text | head -1)" = "Open Varnela|True"

# Tray choices reach the page as tray:action; a left click (the item's activation) opens, the
# middle click does nothing.
hook eval login 'const ipc = window.__VARNELA_IPC__; window.__got = []; for (const ev of ["tray:action", "deep-link"]) { const id = ipc.events.registerListener(ev, (e) => window.__got.push(ev + "=" + e.payload)); await ipc.invoke("plugin:event|listen", {event: ev, id}); } return true' >/dev/null
ctl click Settings >/dev/null
check "settings entry sends tray:action settings" wait_for login 'return window.__got.join(",")' '"tray:action=settings"'
ctl secondary >/dev/null
ctl activate >/dev/null
check "activation sends tray:action open, the middle click nothing" wait_for login 'return window.__got.join(",")' '"tray:action=settings,tray:action=open"'
hook eval login 'window.__got = []; return true' >/dev/null

# Toasts: shown with an escaped body, listed, removed; a click reaches the page as deep-link.
check "notif_show of a message answers true" wait_for login "return await window.__VARNELA_IPC__.invoke('notif_show', {id: 'varnela:msg:c1:5', title: '<b>&', body: '<b>x</b> & \"y\"', sound: null})" true
check "the server got the body escaped, the title as text, silence, a click action" test "$(ask "[(n['summary'], n['body'], n['hints'].get('suppress-sound'), n['actions'][0]) for n in j['notes'] if n.get('summary') == '<b>&'][0]" notes)" = "('<b>&', '&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;', 'true', 'default')"
msg_id=$(ask "[n['id'] for n in j['notes'] if n.get('summary') == '<b>&'][0]" notes)
check "notif_show of a call with sound answers true" wait_for login "return await window.__VARNELA_IPC__.invoke('notif_show', {id: 'varnela:call:ring:abc', title: 'Arama', body: 'Ayşe', sound: 'default', action: 'Open'})" true
check "a sound leaves the server's default sound" test "$(ask "'suppress-sound' in j['notes'][-1]['hints']" notes)" = False
check "the click action carries the caption given, else the default language's" test "$(ask "[n['actions'][1] for n in j['notes'] if n.get('summary') in ('<b>&', 'Arama')]" notes)" = "['Aç', 'Open']"
check "an identifier of no known kind answers false" wait_for login "return await window.__VARNELA_IPC__.invoke('notif_show', {id: 'Varnela:msg:c1:5', title: 't', body: 'b', sound: null})" false
check "notif_active lists both" wait_for login "return await window.__VARNELA_IPC__.invoke('notif_active', {})" '["varnela:msg:c1:5","varnela:call:ring:abc"]'
check "showing the same id again replaces it" wait_for login "await window.__VARNELA_IPC__.invoke('notif_show', {id: 'varnela:msg:c1:5', title: 'yeni', body: 'b', sound: null}); return await window.__VARNELA_IPC__.invoke('notif_active', {})" '["varnela:call:ring:abc","varnela:msg:c1:5"]'
check "the server was asked to replace" test "$(ask "j['notes'][-1]['replaces']" notes)" = "$msg_id"
check "notif_remove withdraws it" wait_for login "await window.__VARNELA_IPC__.invoke('notif_remove', {ids: ['varnela:msg:c1:5', 'other:1']}); return await window.__VARNELA_IPC__.invoke('notif_active', {})" '["varnela:call:ring:abc"]'
check "the server was asked to close it" test "$(ask "{'closed': $msg_id} in j['notes']" notes)" = True
call_id=$(ask "[n['id'] for n in j['notes'] if n.get('summary') == 'Arama'][0]" notes)
ctl invoke "$call_id" default >/dev/null
check "a click on the call toast reaches the page as deep-link varnela://calls" wait_for login 'return window.__got.join(",")' '"deep-link=varnela://calls,tray:action=open,tray:action=open"'
hook eval login 'window.__got = []; return true' >/dev/null

# A second start hands its link over and ends with 0; the first announces it.
"$BIN" 'VARNELA://chat/c1/5'; code1=$?
check "second start with a link ends with exit code 0 (got $code1)" test "$code1" = 0
check "the first emits deep-link with the serialized URL" wait_for login 'return window.__got.join(",")' '"deep-link=varnela://chat/c1/5,tray:action=open,tray:action=open"'
hook eval login 'window.__got = []; return true' >/dev/null
"$BIN" 'https://example.test/x'; code2=$?
"$BIN" 'varnela://a' 'varnela://b'; code3=$?
check "second starts without a link end with 0 ($code2, $code3)" test "$code2" = 0 -a "$code3" = 0
check "they only bring the application to the front" wait_for login 'return window.__got.join(",")' '"tray:action=open,tray:action=open"'
check "the deep-link facility keeps the last link" wait_for login "return await window.__VARNELA_IPC__.invoke('plugin:deep-link|get_current', {})" '["varnela://chat/c1/5"]'

# Window commands.
check "webview_reload refuses main" wait_for login "try { await window.__VARNELA_IPC__.invoke('webview_reload', {label: 'main'}); return 'resolved'; } catch (e) { return e; }" "\"webview_reload: 'main' izinli değil\""
check "webview_reload refuses login" wait_for login "try { await window.__VARNELA_IPC__.invoke('webview_reload', {label: 'login'}); return 'resolved'; } catch (e) { return e; }" "\"webview_reload: 'login' izinli değil\""
check "webview_reload reloads call-video" wait_for login "return await window.__VARNELA_IPC__.invoke('webview_reload', {label: 'call-video'})" null
check "request_attention answers null" wait_for login "return await window.__VARNELA_IPC__.invoke('request_attention', {})" null
check "idle_ms answers a number" wait_for login "return typeof (await window.__VARNELA_IPC__.invoke('idle_ms', {}))" '"number"'

# Probes and the settings panel.
check "consent with the privacy settings at their defaults" wait_for login "return await window.__VARNELA_IPC__.invoke('media_authorization_status', {target: 'camera'})" '"granted"'
check "an unknown target" wait_for login "return await window.__VARNELA_IPC__.invoke('media_authorization_status', {target: 'Camera'})" '"unknown"'
check "open_privacy_settings notifications" wait_for login "return await window.__VARNELA_IPC__.invoke('open_privacy_settings', {target: 'notifications'})" null
check "open_privacy_settings webcam does nothing" wait_for login "return await window.__VARNELA_IPC__.invoke('open_privacy_settings', {target: 'webcam'})" null
check "the settings panel was started with notifications only" wait_until 90 test "$(cat "$TMP/panel.log" 2>/dev/null)" = notifications

# The watchdog: main is silent, so after three cycles one line and one notification.
warn_count() { grep -c 'turdur yanıt vermiyor' "$OUT/stderr.log"; }
check "one watchdog line with 3 and 180" wait_until 90 grep -q '^\[bekçi\] main webview 3 turdur yanıt vermiyor (180 sn) — kullanıcı uyarıldı$' "$OUT/stderr.log"
check "one watchdog notification with the default texts" test "$(ask "[(n['summary'], n['body']) for n in j['notes'] if n.get('summary') == 'Varnela yanıt vermiyor']" notes)" = "[('Varnela yanıt vermiyor', 'Bildirimler durmuş olabilir — uygulamayı yeniden başlatın.')]"
for _ in 1 2 3 4 5; do invoke login main_pong '{}' >/dev/null; sleep 0.3; done
check "a pong from login does not count" bash -c "[ \$(grep -c 'yeniden yanıt veriyor' \"$OUT/stderr.log\") = 0 ] && [ \$(grep -c 'turdur yanıt vermiyor' \"$OUT/stderr.log\") = 1 ]"
hook load main 'varnela-app://localhost/index.html' >/dev/null
check "main's page is back" wait_for main 'return window.__VARNELA_IPC__ ? window.__VARNELA_IPC__.label : null' '"main"'
invoke main main_pong '{watchdogTitle: "Varnela is not responding", watchdogBody: "Restart it."}' >/dev/null
check "a pong from main gives the recovery line" wait_until 90 grep -q '^\[bekçi\] main webview yeniden yanıt veriyor$' "$OUT/stderr.log"
check "still one warning line" test "$(warn_count)" = 1

# A page's own notification, the way every caller falls back when a toast is refused, reaches
# the notification server with the application's icon; its click reaches the page, and closing it
# in the page withdraws it.
# The pages' permission is the shell's from the start, as the callers take it to be when it is
# undecided (a toast's fallback asks for no permission of its own).
check "the page may notify before it asks" wait_for login 'return Notification.permission' '"granted"'
check "and when it asks" wait_for login 'return await Notification.requestPermission()' '"granted"'
hook eval login "window.__clicks = 0; const n = new Notification('Sayfa bildirimi', {body: 'yedek <yol>'}); n.onclick = () => { window.__clicks++; }; window.__note = n; return true" >/dev/null
page_notes() { ask "[(n['summary'], n['body'], n['icon'].startswith('file:///')) for n in j['notes'] if n.get('summary') == 'Sayfa bildirimi']" notes; }
page_note_shown() { test "$(page_notes)" = "[('Sayfa bildirimi', 'yedek &lt;yol&gt;', True)]"; }
shown_or_say() { wait_until 90 "$@" && return 0; echo "  notes: $(ctl notes)"; return 1; }
check "the page's notification reaches the server" shown_or_say page_note_shown
page_id=$(ask "([n['id'] for n in j['notes'] if n.get('summary') == 'Sayfa bildirimi'] + [0])[0]" notes)
ctl invoke "$page_id" default >/dev/null
check "its click reaches the page" wait_for login 'return window.__clicks' 1
hook eval login 'window.__note.close(); return true' >/dev/null
page_note_closed() { test "$(ask "{'closed': $page_id} in j['notes']" notes)" = True; }
check "closing it in the page withdraws it" wait_until 90 page_note_closed
# Its click's caption is in the language the page's notification names, the default one's without.
hook eval login "new Notification('Page note', {body: 'x', lang: 'en-GB'}); new Notification('Note de page', {body: 'x', lang: 'fr'}); return true" >/dev/null
page_actions() { ask "[n['actions'][1] for n in j['notes'] if n.get('summary') in ('Sayfa bildirimi', 'Page note', 'Note de page')]" notes; }
page_actions_in_language() { test "$(page_actions)" = "['Aç', 'Open', 'Ouvrir']"; }
check "a page's notification takes the open caption of its language ($(page_actions))" wait_until 90 page_actions_in_language

# A toast left on screen when the process ends (main's page has booted by now).
check "a toast shown before the quit" wait_for login "return await window.__VARNELA_IPC__.invoke('notif_show', {id: 'varnela:msg:c9:3', title: 'Önceki', body: 'önizleme', sound: null})" true
left_id=$(ask "[n['id'] for n in j['notes'] if n.get('summary') == 'Önceki'][0]" notes)
record="$XDG_CACHE_HOME/com.tiskaro.varnela.desktop/shown-notifications.json"
check "the record of shown toasts is the owner's alone" test "$(stat -c %a "$record" 2>/dev/null)" = 600

# Entries written at start.
exe=$(readlink -f "$BIN")
# The program is quoted only when its path needs it.
check "scheme handler entry names this executable" grep -qxF -e "Exec=\"$exe\" %u" -e "Exec=$exe %u" "$XDG_DATA_HOME/applications/varnela.desktop"
check "it handles x-scheme-handler/varnela" grep -q '^MimeType=x-scheme-handler/varnela;$' "$XDG_DATA_HOME/applications/varnela.desktop"
check "mimeapps.list makes it the default" grep -q '^x-scheme-handler/varnela=varnela.desktop$' "$XDG_CONFIG_HOME/mimeapps.list"
check "the autostart entry was repaired to this executable" grep -qxF -e "Exec=\"$exe\"" -e "Exec=$exe" "$XDG_CONFIG_HOME/autostart/varnela.desktop"

# The quit entry ends the process with 0. It is the menu's last entry; main's page, back since
# the watchdog checks, has put its own captions on the menu by now.
ctl click "$(menu_text | tail -1 | cut -d'|' -f1)" >/dev/null
wait_exit
check "the quit entry ends the process with exit code 0 (got $code)" test "$code" = 0

# A start whose scheme registration fails still starts; the settings panel is unknown here.
rm -rf "$XDG_DATA_HOME/applications" && mkdir -p "$XDG_DATA_HOME" && echo x >"$XDG_DATA_HOME/applications"
start_shell "$OUT/stderr-2.log" XDG_CURRENT_DESKTOP=
check "second run boots" wait_for login 'return window.__VARNELA_IPC__ ? window.__VARNELA_IPC__.label : null' '"login"'
left_closed() { test "$(ask "{'closed': $left_id} in j['notes']" notes)" = True; }
check "a start with nobody signed in withdraws the earlier run's toast" wait_until 90 left_closed
check "the failed registration is one line" test "$(grep -c '^varnela:// şema kaydı yapılamadı (deep-link öz-onarımı): ' "$OUT/stderr-2.log")" = 1
check "no known panel: the opener's failure text" wait_for login "try { await window.__VARNELA_IPC__.invoke('open_privacy_settings', {target: 'camera'}); return 'resolved'; } catch (e) { return e.startsWith('Failed to open url: '); }" true
quit_shell
check "quit_app ends the second run with exit code 0 (got $code)" test "$code" = 0

[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
