# Shared by the real-binary tests in which two copies of the program call each other: sourced
# with VARNELA_BIN, ROOT and OUT set (and CALL_TOOLS naming extra tools to require). Skips (exit
# 77) without the tools, re-runs the calling script in a network namespace that has only
# loopback (so ICE stays on 127.0.0.1), starts the test workspace server (tests/signin/workspace.sh)
# and gives:
#   start_client NAME RFD WFD [DESK]  a client with its own HOME, XDG folders, keyring and D-Bus
#                                   session, its hook channel on fds RFD/WFD; with DESK (the
#                                   fake_desktop_bus program) its session also holds the stand-in
#                                   tray watcher and notification server, reached with `desk NAME`
#   use NAME                        points the hook helpers (fds 5 and 6) at a client
#   sign_in EMAIL PASSWORD PREFIX   signs the client in through its login window (windows.sh)
#   both_connected                  waits until Alice and Bob both hold a realtime connection
#   client_window NAME TITLE        the X window of the client's window with the title (a pattern)
#   shoot STEP                      screenshots every visible window
#   quit_clients NAME...            ends the clients through quit_app and waits until they have ended
for tool in ${CALL_TOOLS:-}; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
. "$ROOT/tests/shell/netns.sh"
BIN="$ROOT/tests/signin/with-keyring.sh"
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"
PIDS=()
declare -A CLIENT_PID
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; kill ${SERVER:-} 2>/dev/null; cleanup' EXIT

start_client() { # name, read fd, write fd, [desktop stand-in program]
  local d="$TMP/$1"
  mkdir -p "$d/home" "$d/run" && chmod 700 "$d/run"
  mkfifo "$d/in" "$d/out"
  (
    export HOME="$d/home" XDG_CONFIG_HOME="$d/home/.config" XDG_DATA_HOME="$d/home/.local/share" \
      XDG_CACHE_HOME="$d/home/.cache" XDG_RUNTIME_DIR="$d/run"
    [ -f /var/lib/varnela-test-ca/ca.crt ] && command -v certutil >/dev/null && "$ROOT/testing/tls/trust-nss.sh" >/dev/null 2>&1
    if [ -z "${4:-}" ]; then exec dbus-run-session -- "$BIN" <"$d/in" >"$d/out" 2>"$OUT/$1-stderr.log"; fi
    # The stand-ins own their names on the session bus before the shell looks for them.
    exec dbus-run-session -- bash -c '"$1" serve >"$2/desk.log" 2>&1 &
      echo "$DBUS_SESSION_BUS_ADDRESS" >"$2/bus"
      for _ in $(seq 900); do grep -q ready "$2/desk.log" && break; sleep 0.1; done
      exec "$3"' _ "$4" "$d" "$BIN" <"$d/in" >"$d/out" 2>"$OUT/$1-stderr.log"
  ) &
  PIDS+=($!)
  CLIENT_PID[$1]=$!
  eval "exec $3>\"$d/in\" $2<\"$d/out\""
}
desk() { # name, ctl arguments...
  local d="$TMP/$1"; shift
  DBUS_SESSION_BUS_ADDRESS=$(cat "$d/bus") "$DESK" ctl "$@"
}
use() {
  case "$1" in A) exec 5<&7 6>&8 ;; B) exec 5<&9 6>&10 ;; esac
}

PHASE='return document.querySelector("[data-window=call-video]")?.dataset.phase ?? null'
rt_users() { curl -sf "$CONTROL/sockets" | node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>console.log([...new Set(JSON.parse(s).items.map((x)=>x.userId))].sort().join(",")))'; }
both_connected() { for _ in $(seq 450); do [ "$(rt_users)" = "u-alice,u-bob" ] && return 0; sleep 0.2; done; return 1; }

# The X window of a client's window: its process (found by its private HOME) and its title.
client_window() { # client, title pattern (anchored at both ends)
  local p w
  for p in $(pgrep -x varnela); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "HOME=$TMP/$1/home" || continue
    for w in $(xdotool search --name "^$2\$" 2>/dev/null); do
      xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q "= $p\$" && { echo "$w"; return; }
    done
  done
}

# Screenshots of every visible window of both clients, named by step and window title.
shoot() { # step
  local w name
  for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    name=$(xdotool getwindowname "$w" 2>/dev/null | tr -c 'A-Za-z0-9\n' '_')
    import -window "$w" "$OUT/$1-$w-$name.png" 2>/dev/null
  done
}

quit_clients() { # names...
  local c
  for c in "$@"; do
    use "$c"
    echo "eval 999$c login await window.__VARNELA_IPC__.invoke('quit_app', {})" >&6
  done
  for c in "$@"; do
    wait_pid "${CLIENT_PID[$c]}"
    check "$c has ended (exit code $code)" test "$code" = 0
  done
}
