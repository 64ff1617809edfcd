#!/usr/bin/env bash
# Starts the real binary under Xvfb in a D-Bus session with a private HOME, checks its six
# windows against the window table as the X server has them and photographs each, checks the
# bridge (a key per view, stamped senders, a 64 MiB raw body), that a page of another origin in
# one of the web views reaches no command, and ends the process through quit_app (exit code 0).
# The shell is driven through its test hooks (VARNELA_TEST_HOOKS=1: commands on stdin).
set -uo pipefail
BIN="$1"
OUT="$2"
DRAG_SOURCE="${3:-}"
for tool in xdotool xwininfo xprop import; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
. "$(dirname "$0")/hooks.sh"
started_at=$(date +%s%3N)
start_shell "$OUT/stderr.log"

declare -A TITLE=(
  [login]="varnela" [main]="varnela — Belkot" [settings]="(Ayarlar|Settings) — varnela"
  [call-compact]="(Arama|Call) — varnela" [call-video]="(Görüntülü arama|Video call) — varnela"
  [call-toast]="(Gelen arama|Incoming call) — varnela")
window_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
on_screen() { test -n "$(window_id "$1")"; }
any_window_id() { xdotool search --name "^$1\$" 2>/dev/null | head -1; }
mapped() { xwininfo -id "$1" | grep -q "Map State: IsViewable"; }
wm_state_has() { xprop -id "$1" _NET_WM_STATE | grep -q "$2"; }

check "login page boots with its bridge" wait_for login 'return window.__VARNELA_IPC__ ? window.__VARNELA_IPC__.label : null' '"login"'
check "login root rendered" wait_for login 'return document.getElementById("root").childElementCount > 0' true
# The shown window's page loads first: the hidden windows' pages start once it has loaded, or
# 5 s after the pages began loading when it takes longer (as a loaded machine can make it).
loaded_at() { hook eval "$1" "return performance.timeOrigin + $2" | sed -n 's/.*"value":\([0-9.]*\).*/\1/p'; }
wait_for main 'return !!window.__VARNELA_IPC__' true >/dev/null
login_loaded=$(loaded_at login 'performance.getEntriesByType("navigation")[0].loadEventEnd')
main_started=$(loaded_at main 0)
check "main's page starts after login's has loaded, or 5 s after the start ($main_started >= $login_loaded or $started_at + 5000)" \
  python3 -c 'import sys; m, l, s = map(float, sys.argv[1:]); sys.exit(not (l > 0 and (m >= l or m >= s + 5000)))' \
  "${main_started:-0}" "${login_loaded:-0}" "$started_at"

for label in "${!TITLE[@]}"; do
  # The toolkit's client leader window may carry the program name "varnela" too; take the visible one.
  if [ "$label" = login ]; then id=$(window_id varnela); else id=$(any_window_id "${TITLE[$label]}"); fi
  check "window $label exists with its title" test -n "$id"
  if [ "$label" = login ]; then check "login is mapped" mapped "$id"
  elif [ -n "$id" ]; then check "$label is not mapped at start" bash -c "! xwininfo -id $id | grep -q IsViewable"; fi
done

login=$(window_id varnela)
geo=$(xwininfo -id "$login")
lw=$(awk '/Width:/{print $2}' <<<"$geo"); lh=$(awk '/Height:/{print $2}' <<<"$geo")
lx=$(awk '/Absolute upper-left X:/{print $4}' <<<"$geo"); ly=$(awk '/Absolute upper-left Y:/{print $4}' <<<"$geo")
check "login is 400x600 (got ${lw}x${lh})" test "$lw" = 400 -a "$lh" = 600
check "login is centred (got $lx,$ly)" test "$lx" = $(((W - 400) / 2)) -a "$ly" = $(((H - 600) / 2))

# The bridge end to end: own commands from any window, raw bodies, rejections as the native text.
check "own command answers from call-toast" wait_for call-toast 'return await window.__VARNELA_IPC__.invoke("screen_share_setup", {})' '"unsupported"'
check "unknown raw command rejects with its name" wait_for main 'try { await window.__VARNELA_IPC__.invoke("nope", new Uint8Array([1, 2]), {"x-a": "b"}); return "resolved"; } catch (e) { return e; }' '"Command nope not found"'
check "ungranted key rejects" wait_for call-video 'try { await window.__VARNELA_IPC__.invoke("plugin:window|set_skip_taskbar", {}); return "resolved"; } catch (e) { return String(e).includes("not allowed"); }' true
hook eval settings 'const ipc = window.__VARNELA_IPC__; let id; window.__smoke = new Promise((ok) => { id = ipc.events.registerListener("smoke:ping", (e) => ok(e.source + ":" + e.payload.n)); }); await ipc.invoke("plugin:event|listen", {event: "smoke:ping", id}); return true' >/dev/null
hook eval call-compact 'await window.__VARNELA_IPC__.invoke("plugin:event|emit", {event: "smoke:ping", payload: {n: 7}}); return true' >/dev/null
check "events reach other windows with the sender's label" wait_for settings 'return await window.__smoke' '"call-compact:7"'
hook eval login 'localStorage.setItem("varnela.smoke", "ortak"); return true' >/dev/null
check "local storage written in login is read in main" wait_for main 'return localStorage.getItem("varnela.smoke")' '"ortak"'
# The call windows run on a profile of their own, in a renderer that main's work cannot hold up:
# their local storage is apart, and call-video answers while main's page is busy.
check "the call windows' local storage is their own" wait_for call-video 'return localStorage.getItem("varnela.smoke")' null
stamp() { sed -n 's/.*"value":\([0-9.]*\).*/\1/p'; }
hook eval main 'setTimeout(() => { window.__busy = [performance.timeOrigin + performance.now()]; const t = performance.now(); while (performance.now() - t < 8000); window.__busy.push(performance.timeOrigin + performance.now()); }, 0); return true' >/dev/null
answered=()
for _ in $(seq 20); do answered+=("$(HOOK_TIMEOUT=30 hook eval call-video 'return performance.timeOrigin + performance.now()' | stamp)"); done
busy_to=$(HOOK_TIMEOUT=30 hook eval main 'return window.__busy[1]' | stamp)
busy_from=$(hook eval main 'return window.__busy[0]' | stamp)
check "call-video answers while main's page is busy (${busy_from:-none}..${busy_to:-none}: ${answered[*]})" \
  python3 -c 'import sys; f, t = float(sys.argv[1]), float(sys.argv[2]); sys.exit(not any(f < float(a) < t for a in sys.argv[3:] if a))' "${busy_from:-0}" "${busy_to:-0}" "${answered[@]}"
check "media base is the loopback listener" wait_for main 'return /^http:\/\/127\.0\.0\.1:[0-9]+\/[0-9a-f]{32}\/$/.test(window.__VARNELA_IPC__.mediaBase)' true

for label in call-compact call-toast; do
  hook eval login "await window.__VARNELA_IPC__.invoke('plugin:window|show', {label: '$label'}); return true" >/dev/null
done
for label in call-compact call-toast; do
  wait_until 90 on_screen "${TITLE[$label]}"
  id=$(window_id "${TITLE[$label]}")
  check "$label shown on request" test -n "$id"
  [ -n "$id" ] || continue
  check "$label skips the taskbar" wm_state_has "$id" _NET_WM_STATE_SKIP_TASKBAR
  check "$label stays on top" wm_state_has "$id" _NET_WM_STATE_ABOVE
done
for id in $(any_window_id "${TITLE[main]}") $(any_window_id "${TITLE[settings]}"); do
  check "window $id keeps its taskbar entry" bash -c "! xprop -id $id _NET_WM_STATE | grep -q SKIP_TASKBAR"
done

screenshot_rendered "$login" "$OUT/login.png"
check "login screenshot shows a rendered page ($colours colours, $OUT/login.png)" test "$colours" -gt 2

# Windows never leave the app origin: neither a plain link nor a script navigation moves them.
hook eval login "const a = document.createElement('a'); a.href = 'https://example.test/'; a.textContent = 'x'; document.body.appendChild(a); a.click(); return true" >/dev/null
hook eval login "setTimeout(() => { window.location.href = 'https://example.test/elsewhere'; }, 1500); return true" >/dev/null
# The shell decides on a navigation before anything loads: once both are logged, neither moved login.
check "a clicked link goes to the system's handler" wait_until 90 grep -q "navigation of window login to https://example.test/ handed to the system" "$OUT/stderr.log"
check "a scripted navigation is blocked" wait_until 90 grep -q "navigation of window login to https://example.test/elsewhere blocked" "$OUT/stderr.log"
check "login stays on the app origin" wait_for login 'return location.origin + "|" + !!window.__VARNELA_IPC__' '"varnela-app://localhost|true"'

# A file dragged from another program onto login reaches its page with the file's path.
if [ -n "$DRAG_SOURCE" ]; then
  echo dropped >"$TMP/dropped file.txt"
  check "the drag source is on screen" start_drag_source "file://$TMP/dropped%20file.txt"
  hook eval login 'const i = window.__VARNELA_IPC__; window.__drops = []; for (const ev of ["varnela://drag-enter", "varnela://drag-drop", "varnela://drag-leave"]) { const id = i.events.registerListener(ev, (e) => window.__drops.push(e.event.slice(10) + " " + e.payload.paths)); await i.invoke("plugin:event|listen", {event: ev, id}); } return true' >/dev/null
  xdotool mousemove 50 50 mousedown 1; sleep 0.2
  for x in 80 200 400 700 750 800; do xdotool mousemove $x 400; sleep 0.1; done
  xdotool mouseup 1
  check "a dropped file reaches the page with its path" wait_for login 'return window.__drops.join("|")' "\"drag-enter $TMP/dropped file.txt|drag-drop $TMP/dropped file.txt\""
  # Only the window it was dropped on may have that file read, once; any other path is refused.
  echo private >"$TMP/not dropped.txt"
  read_for_upload() { # label, path: "bytes <text>" or "refused <error>"
    hook eval "$1" "try { const b = await window.__VARNELA_IPC__.invoke('read_file_for_upload', {path: '$2'}); return 'bytes ' + new TextDecoder().decode(b); } catch (e) { return 'refused ' + e; }"
  }
  refused='"value":"refused bu dosya pencereye bırakılmadı"'
  check "another window cannot read the dropped file" grep -qF "$refused" <<<"$(read_for_upload main "$TMP/dropped file.txt")"
  check "a path that was not dropped is refused" grep -qF "$refused" <<<"$(read_for_upload login "$TMP/not dropped.txt")"
  check "the window it was dropped on reads the dropped file" grep -qF '"value":"bytes dropped' <<<"$(read_for_upload login "$TMP/dropped file.txt")"
  check "a drop allows one read" grep -qF "$refused" <<<"$(read_for_upload login "$TMP/dropped file.txt")"
  kill "$DRAG_PID" 2>/dev/null
fi

# Every window as the X server has it, against the window table: size, frameless, a 32-bit
# visual for the transparent ones, on top and taskbar states, and call-toast mapped without
# asking for the focus. Each window is also shown alone and photographed.
declare -A SIZE=([login]=400x600 [main]=1280x800 [settings]=720x500 [call-compact]=264x244 [call-video]=700x440 [call-toast]=320x158)
declare -A DEPTH=([login]=24 [main]=24 [settings]=24 [call-compact]=32 [call-video]=24 [call-toast]=32)
declare -A ABOVE=([login]=0 [main]=0 [settings]=0 [call-compact]=1 [call-video]=1 [call-toast]=1)
declare -A SKIP=([login]=0 [main]=0 [settings]=0 [call-compact]=1 [call-video]=0 [call-toast]=1)
show_only() { # label: hides every other window, shows this one at the top-left corner
  hook eval login "const i = window.__VARNELA_IPC__; for (const l of ['login', 'main', 'settings', 'call-compact', 'call-video', 'call-toast']) if (l !== '$1') await i.invoke('plugin:window|hide', {label: l}); await i.invoke('plugin:window|show', {label: '$1'}); await i.invoke('plugin:window|set_position', {label: '$1', x: 40, y: 30}); return true" >/dev/null
  wait_until 90 on_screen "${TITLE[$1]}"
}
has_state() { xprop -id "$1" _NET_WM_STATE | grep -q "$2"; }
for label in login main settings call-compact call-video call-toast; do
  show_only "$label"
  id=$(window_id "${TITLE[$label]}")
  check "$label is shown alone" test -n "$id"
  [ -n "$id" ] || continue
  info=$(xwininfo -id "$id")
  size="$(awk '/Width:/{print $2}' <<<"$info")x$(awk '/Height:/{print $2}' <<<"$info")"
  depth=$(awk '/Depth:/{print $2}' <<<"$info")
  check "$label is ${SIZE[$label]} (got $size)" test "$size" = "${SIZE[$label]}"
  check "$label has a ${DEPTH[$label]}-bit visual (got $depth)" test "$depth" = "${DEPTH[$label]}"
  check "$label is frameless" bash -c "xprop -id $id _MOTIF_WM_HINTS | grep -q '= 0x2, 0x[0-9a-f]*, 0x0'"
  if [ "${ABOVE[$label]}" = 1 ]; then check "$label stays on top" has_state "$id" _NET_WM_STATE_ABOVE
  else check "$label is an ordinary window" bash -c "! xprop -id $id _NET_WM_STATE | grep -q ABOVE"; fi
  if [ "${SKIP[$label]}" = 1 ]; then check "$label has no taskbar entry" has_state "$id" _NET_WM_STATE_SKIP_TASKBAR
  else check "$label has a taskbar entry" bash -c "! xprop -id $id _NET_WM_STATE | grep -q SKIP_TASKBAR"; fi
  if [ "$label" = call-toast ]; then
    check "call-toast is mapped without taking the focus" bash -c "xprop -id $id _NET_WM_USER_TIME | grep -q '= 0$'"
  fi
  # The transparent windows draw nothing of their own until a call: a box in the page shows
  # that what the page paints reaches the screen.
  if [ "${DEPTH[$label]}" = 32 ]; then
    hook eval "$label" 'const d = document.createElement("div"); d.textContent = "smoke"; d.style.cssText = "position:fixed;left:10px;top:10px;padding:8px;background:#0a5c63;color:#fff;border-radius:12px"; document.body.appendChild(d); return true' >/dev/null
  fi
  screenshot_rendered "$id" "$OUT/window-$label.png"
  check "$label screenshot shows a drawn page ($colours colours, $OUT/window-$label.png)" test "$colours" -gt 1
done
hook eval login "const i = window.__VARNELA_IPC__; for (const l of ['main', 'settings', 'call-compact', 'call-video', 'call-toast']) await i.invoke('plugin:window|hide', {label: l}); await i.invoke('plugin:window|show', {label: 'login'}); return true" >/dev/null

# Every view has its own invocation key, and the key tells the shell the calling window: a call
# made from login's page with call-toast's key is stamped as call-toast's.
key=$(hook eval login 'return window.__VARNELA_IPC__.invokeKey' | sed -n 's/.*"value":"\([0-9a-f]*\)".*/\1/p')
toast_key=$(hook eval call-toast 'return window.__VARNELA_IPC__.invokeKey' | sed -n 's/.*"value":"\([0-9a-f]*\)".*/\1/p')
check "invocation key read from the app page" test ${#key} = 32
check "each view has a key of its own" test ${#toast_key} = 32 -a "$toast_key" != "$key"
ipc=$(hook eval login 'return window.__VARNELA_IPC__.mediaBase + "ipc/"' | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
sock=$(hook eval login 'return window.__VARNELA_IPC__.mediaBase.replace("http:", "ws:") + "ipc-socket/"' | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
post() { # command, key, body (JS expression): a fetch to the listener's IPC route
  echo "try { const r = await fetch('$ipc' + encodeURIComponent('$1'), {method: 'POST', headers: {'Content-Type': 'application/json', 'Varnela-Invoke-Key': '$2'}, body: JSON.stringify($3)}); return 'answered ' + r.status; } catch (e) { return 'refused'; }"
}
hook eval settings 'const ipc = window.__VARNELA_IPC__; let id; window.__stamp = new Promise((ok) => { id = ipc.events.registerListener("smoke:stamp", (e) => ok(e.source)); }); await ipc.invoke("plugin:event|listen", {event: "smoke:stamp", id}); return true' >/dev/null
check "a call with call-toast's key answers" wait_for login "$(post 'plugin:event|emit' "$toast_key" '{event: "smoke:stamp", payload: null}')" '"answered 200"'
check "it is stamped with call-toast's label" wait_for settings 'return await window.__stamp' '"call-toast"'

# A raw body of 64 MiB reaches the command byte for byte, and comes back the same way.
big='const big = new Uint8Array(64 * 1024 * 1024); for (let i = 0; i < big.length; i++) big[i] = (i * 31 + (i >> 12)) & 255; const hex = async (b) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", b)), (x) => x.toString(16).padStart(2, "0")).join("");'
sum=$(HOOK_TIMEOUT=60 hook eval login "$big await window.__VARNELA_IPC__.invoke('media_cache_put', big, {fileId: 'big64'}); const back = await window.__VARNELA_IPC__.invoke('media_cache_get', {fileId: 'big64'}); return [await hex(big), back.byteLength, await hex(back)]")
want=$(sed -n 's/.*"value":\["\([0-9a-f]*\)".*/\1/p' <<<"$sum")
file=$(find "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" -type f -size 65536k 2>/dev/null | head -1)
check "the 64 MiB body came back whole (${sum:0:60}...)" grep -q "\"value\":\[\"$want\",67108864,\"$want\"\]" <<<"$sum"
check "the 64 MiB body was stored byte for byte" test -n "$want" -a -n "$file" -a "$(sha256sum "$file" 2>/dev/null | cut -d' ' -f1)" = "$want"

# A page of another origin in one of the windows: no bridge, and the listener refuses its calls
# even with a real key.
hook load settings 'data:text/html,<title>foreign</title><p>foreign</p>' >/dev/null
check "foreign page loaded" wait_for settings 'return document.title' '"foreign"'
check "foreign page has no bridge" wait_for settings 'return typeof window.__VARNELA_IPC__' '"undefined"'
check "foreign page's plugin call is refused" wait_for settings "$(post 'plugin:window|show' "$key" '{label: "main"}')" '"refused"'
check "foreign page's own-command call is refused" wait_for settings "$(post quit_app "$key" '{}')" '"refused"'
check "foreign page's socket with a real key is refused" wait_for settings \
  "return await new Promise((done) => { const ws = new WebSocket('$sock$key'); ws.onmessage = () => done('opened'); ws.onclose = () => done('refused'); setTimeout(() => done('late'), 3000); })" '"refused"'
# The listener refuses a call before it runs it: once the refusals are logged, main was never shown.
check "the refusal was logged" wait_until 90 grep -q '^\[ipc\] refused' "$OUT/stderr.log"
check "main stayed hidden" test -z "$(window_id "${TITLE[main]}")"

# Size limits as the window manager reads them (set when a window is shown).
hook eval login "const i = window.__VARNELA_IPC__; for (const label of ['main', 'settings', 'call-video', 'call-compact', 'call-toast']) await i.invoke('plugin:window|show', {label}); return true" >/dev/null
hints() { xprop -id "$(window_id "${TITLE[$1]}")" WM_NORMAL_HINTS; }
min_size_only() { local h; h=$(hints "$1"); grep -q "minimum size: $2" <<<"$h" && ! grep -q 'maximum size' <<<"$h"; }
fixed_size() { # the minimum is the maximum
  local h min max; h=$(hints "$1")
  min=$(grep -o 'minimum size: .*' <<<"$h" | cut -d: -f2); max=$(grep -o 'maximum size: .*' <<<"$h" | cut -d: -f2)
  [ -n "$min" ] && [ "$min" = "$max" ]
}
check "main cannot be made smaller than 1024x640" wait_until 90 min_size_only main "1024 by 640"
check "call-video cannot be made smaller than 480x320" wait_until 90 min_size_only call-video "480 by 320"
for label in login settings call-compact call-toast; do check "$label cannot be resized" wait_until 90 fixed_size "$label"; done

# main remembers where it was; the other windows start from the table every time.
hook eval login "const i = window.__VARNELA_IPC__; await i.invoke('plugin:window|show', {label: 'main'}); await i.invoke('plugin:window|set_position', {label: 'main', x: 123, y: 77}); await i.invoke('plugin:window|set_position', {label: 'call-toast', x: 11, y: 13}); return true" >/dev/null
check "main stands where it was moved" wait_for login "return await window.__VARNELA_IPC__.invoke('plugin:window|outer_position', {label: 'main'})" '{"x":123,"y":77}'

# quit_app from the login page ends the process with exit code 0.
quit_shell
check "quit_app ends the process with exit code 0 (got $code)" test "$code" = 0
state="$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop/window-state.json"
check "main's placement is saved" grep -q '"x":123,"y":77,"width":1280,"height":800' "$state"

start_shell "$OUT/stderr-2.log"
check "second start boots" wait_for login 'return window.__VARNELA_IPC__ ? window.__VARNELA_IPC__.label : null' '"login"'
check "local storage survives a restart" wait_for main 'return localStorage.getItem("varnela.smoke")' '"ortak"'
check "main comes back where it was" wait_for login "const i = window.__VARNELA_IPC__; await i.invoke('plugin:window|show', {label: 'main'}); return await i.invoke('plugin:window|outer_position', {label: 'main'})" '{"x":123,"y":77}'
check "call-toast does not" wait_for login "return (await window.__VARNELA_IPC__.invoke('plugin:window|outer_position', {label: 'call-toast'})).x !== 11" true

# A restart starts the executable again in the same process: new pages, a new invocation key.
key2=$(hook eval login 'return window.__VARNELA_IPC__.invokeKey' | sed -n 's/.*"value":"\([0-9a-f]*\)".*/\1/p')
hook eval login "window.__before_restart = true; window.__VARNELA_IPC__.invoke('plugin:process|restart', {}); return true" >/dev/null
# Until the restart, login's old page answers too: the new one is the page without the mark.
check "restart boots the pages again" wait_for login 'return window.__VARNELA_IPC__ && !window.__before_restart ? window.__VARNELA_IPC__.label : null' '"login"'
key3=$(hook eval login 'return window.__VARNELA_IPC__.invokeKey' | sed -n 's/.*"value":"\([0-9a-f]*\)".*/\1/p')
check "the restarted run has its own invocation key" test -n "$key3" -a "$key3" != "$key2"
quit_shell
check "second run ends with exit code 0 (got $code)" test "$code" = 0

[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
