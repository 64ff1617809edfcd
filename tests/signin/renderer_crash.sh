#!/usr/bin/env bash
# The real binary against the demo workspace when its renderer dies: signed in, with a message
# queued while the workspace refuses connections, the renderer that serves the windows is
# killed. Every window's page answers again, main shows the chat list signed in, and the
# queued message reaches the server once (the time it took is printed, not checked: a loaded
# machine takes what it takes). A renderer that keeps dying stops being
# restarted and the window says so. Screenshots go to OUT.
set -uo pipefail
export VARNELA_BIN="$1"
BIN="$(cd "$(dirname "$0")" && pwd)/with-keyring.sh"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=demo SERVER_ARGS=(--demo)
. "$ROOT/tests/signin/workspace.sh"
LOG="$OUT/stderr.log"
FIELD='document.querySelector("[data-testid=composer-input]")'
LIST='(document.querySelector("[data-testid=message-list]")?.textContent ?? "")'
TEXT='Cokmeden once yazildi'
LABELS=(login main settings call-compact call-video call-toast)

# The renderer processes under the shell (other programs on the machine have their own).
renderers() {
  ps -eo pid=,ppid=,args= | awk -v root="$SHELL_PID" '
    { pid[NR] = $1; parent[NR] = $2; line[NR] = $0 }
    END {
      keep[root] = 1
      for (changed = 1; changed;) { changed = 0; for (i = 1; i <= NR; i++) if (keep[parent[i]] && !keep[pid[i]]) { keep[pid[i]] = 1; changed = 1 } }
      for (i = 1; i <= NR; i++) if (keep[pid[i]] && line[i] ~ /--type=renderer/) print pid[i]
    }'
}
kill_renderers() { local p; for p in $(renderers); do kill -9 "$p"; done; }
all_answer() { # every window's page runs a script and has its bridge
  local label
  for label in "${LABELS[@]}"; do
    wait_for "$label" 'return !!window.__VARNELA_IPC__' true >/dev/null || { echo "  $label does not answer"; return 1; }
  done
}
on_server() { # [text]: how many of Ayşe's messages in the assistant's chat carry the text
  curl -sf "$CONTROL/state/conversations/c-ayse-asistan/messages" | node -e "let s='';process.stdin.on('data',(d)=>(s+=d)).on('end',()=>console.log(JSON.parse(s).items.filter((m)=>m.senderId==='u-ayse'&&m.text==='${1:-$TEXT}').length))"
}
# Writes the text in the composer and sends it with Enter.
WRITE='const write = (text) => { const el = '"$FIELD"'; el.focus(); Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(el, text); el.dispatchEvent(new Event("input", {bubbles: true})); el.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true})); return true; };'
mark() { curl -sf "$CONTROL/log/mark" | sed -n 's/.*"n":\([0-9]*\).*/\1/p'; }
# Whether the realtime log holds an entry of the kind (dir) after entry `since`.
rt_after() { # dir, since
  curl -sf "$CONTROL/log?kind=rt&dir=$1&since=$2" | node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>process.exit(JSON.parse(s).items.length>0?0:1))'
}
ended() { grep -c 'renderer of window main ended' "$LOG"; }
ended_more_than() { test "$(ended)" -gt "$1"; }
on_server_is() { test "$(on_server "$1")" = "$2"; } # text, count
sockets_gone() { curl -sf "$CONTROL/sockets" | grep -q '"items":\[\]'; }

start_shell "$LOG"
sign_in ayse@demo.test Demo1234!
check "main is shown after sign-in" shown main
MAIN=$(window_id 'varnela — Belkot')
OPEN_CHAT="const row = document.querySelector('[data-qa=chat-row][data-chat-id=c-ayse-asistan]'); if (!row) return false; row.click(); return !!$FIELD"
check "the assistant's chat opens" wait_for main "$OPEN_CHAT" true

# Offline: the workspace refuses every new connection and drops the open one.
curl -sf -X POST "$CONTROL/faults/handshake" -H 'content-type: application/json' -d '{"code":"SERVER_SHUTTING_DOWN","times":100000}' >/dev/null
curl -sf -X POST "$CONTROL/sockets/close" -H 'content-type: application/json' -d '{}' >/dev/null
check "the workspace holds no realtime connection" wait_until 90 sockets_gone
since=$(mark)
check "a message is written while offline" wait_for main "$WRITE return write('$TEXT')" true
check "it waits in the list" wait_for main "return $FIELD.value === '' && $LIST.includes('$TEXT')" true
# The page tries the workspace again after the message was queued and is refused: the message
# had no way out but a connection the workspace refuses.
check "the page's next connection is refused" wait_until 90 rt_after refused "$since"
check "the server has not seen it" test "$(on_server)" = 0

before=$(renderers | wc -l)
check "one renderer serves the windows (got $before)" test "$before" -ge 1
kill_renderers
start=$SECONDS
check "the renderer's end is logged with its status and exit code" bash -c "for _ in \$(seq 900); do grep -qE 'renderer of window main ended \\((killed|crashed|abnormal), exit code -?[0-9]+\\)' '$LOG' && exit 0; sleep 0.1; done; exit 1"
curl -sf -X DELETE "$CONTROL/faults" >/dev/null
check "every window's page answers again" all_answer
check "main shows the chat list signed in" wait_for main 'return document.querySelectorAll("[data-qa=chat-row]").length > 0 && document.querySelector("[data-window=main]")?.dataset.authed' '"true"'
sent_once() { for _ in $(seq 360); do [ "$(on_server)" = 1 ] && return 0; sleep 0.25; done; return 1; }
check "the queued message reaches the server" sent_once
took=$((SECONDS - start))
echo "  the recovery took ${took} s"
# The outbox sends in order: once a later message is on the server, a second copy of the queued
# one would have gone out before it.
check "the assistant's chat opens again" wait_for main "$OPEN_CHAT" true
check "a later message is written" grep -q '"value":true' <<<"$(hook eval main "$WRITE return write('Sonra yazildi')")"
check "the later message reaches the server" wait_until 90 on_server_is 'Sonra yazildi' 1
check "and only once" test "$(on_server)" = 1
check "main is shown again" shown main
shot main "$MAIN" main-after-renderer-crash

# A renderer that keeps dying: three restarts, then the windows say so instead.
for round in 2 3; do
  gone=$(ended)
  kill_renderers
  check "restart $round: the renderer's end is logged" wait_until 90 ended_more_than "$gone"
  check "restart $round: main answers again" wait_for main 'return document.querySelector("[data-window=main]")?.dataset.authed ?? null' '"true"'
done
kill_renderers
check "the next end leaves the restarts" bash -c "for _ in \$(seq 900); do grep -q 'page of window main ended 4 times within two minutes; it is not started again' '$LOG' && exit 0; sleep 0.1; done; exit 1"
check "main shows that its page cannot go on" wait_for main 'return document.body.textContent.includes("Bu pencere çalışmayı sürdüremiyor")' true
shot main "$MAIN" main-renderer-gone

# No page can ask for the quit any more; the process ends as any program does.
kill "$SHELL_PID"
wait_exit
check "the shell ends when told (got $code)" test "$code" != 124
[ $failures -eq 0 ] || { echo "--- stderr"; grep -a '^\[shell\]' "$LOG" | tail -30; }
exit $((failures > 0))
