# Shared by the tests that run the real binary: sourced with BIN (the test build's executable,
# src/shell/test-build/varnela) and OUT (a folder for logs and screenshots) set. Gives a private
# HOME and XDG folders, an Xvfb display of W x H, `check`, and the shell driven through its test
# hooks (VARNELA_TEST_HOOKS=1):
#   start_shell LOG     starts the binary in a D-Bus session, stderr to LOG (the bus of the
#                       configuration file DBUS_SESSION_CONFIG when it is set)
#   hook CMD LABEL ARG  sends one hook command (eval or load), prints its answer line
#   wait_for LABEL SCRIPT WANT   evaluates SCRIPT until its value is WANT (JSON), 90 s at most
#   answers_now LABEL SCRIPT WANT   evaluates SCRIPT once: whether its value is WANT
#   quit_shell          quit_app from the login page; sets `code` to the exit code
#   wait_pid PID        waits up to 90 s for a child process to end; sets `code` to its exit code
#   drawn LABEL         waits until the page has drawn two frames since the call; drawn_at_rest LABEL:
#                       until it is at rest first
#   watchdog_cycles N   waits until main's page has seen N more of the watchdog's pings
#   start_drag_source URI   starts DRAG_SOURCE offering URI (pid in DRAG_PID), waits for its window
# Callers check `failures` at the end.
for tool in Xvfb dbus-run-session; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
mkdir -p "$OUT"
TMP=$(mktemp -d)
export HOME=$TMP/home XDG_CONFIG_HOME=$TMP/home/.config XDG_DATA_HOME=$TMP/home/.local/share \
  XDG_CACHE_HOME=$TMP/home/.cache XDG_RUNTIME_DIR=$TMP/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The shell leaves the autostart entry alone when its executable lies in the temporary folder
# (a copy that will vanish); a build tree under /tmp (a fresh clone there) would count as one.
# A temporary folder of its own keeps the executable outside it wherever the build lies.
export TMPDIR=$TMP/tmp
mkdir -p "$TMPDIR"
# The pages trust the test workspace's CA, as the native side does through the system store.
[ -f /var/lib/varnela-test-ca/ca.crt ] && command -v certutil >/dev/null && "$(dirname "${BASH_SOURCE[0]}")/../../testing/tls/trust-nss.sh"
W=${W:-1600} H=${H:-1000}

# The server must not reset when its last client goes: a test that kills the shell and starts it
# again would have the new start connect while the server is resetting, and fail to open the display.
# Its own messages go beside the test's logs, so a display that went away says why.
mkdir -p "${OUT:-$TMP}"
Xvfb -displayfd 3 -screen 0 ${W}x${H}x24 -nolisten tcp -noreset 3>"$TMP/display" >"${OUT:-$TMP}/xvfb.log" 2>&1 &
XVFB=$!
for _ in $(seq 900); do [ -s "$TMP/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$TMP/display")"
failures=0
cleanup() { kill "$XVFB" 2>/dev/null; [ -n "${SHELL_PID:-}" ] && kill "$SHELL_PID" 2>/dev/null; rm -rf "$TMP"; }
trap cleanup EXIT
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

export VARNELA_TEST_HOOKS=1 QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1
start_shell() { # stderr log
  coproc SHELL_PROC { exec dbus-run-session ${DBUS_SESSION_CONFIG:+--config-file="$DBUS_SESSION_CONFIG"} -- "$BIN" 2>"$1"; }
  SHELL_PID=$SHELL_PROC_PID
  exec 5<&"${SHELL_PROC[0]}" 6>&"${SHELL_PROC[1]}"
}
# Waits up to 90 s for a child process of the test to end; sets `code` to its exit code (124 when
# it did not end).
wait_pid() { # pid
  code=124
  for _ in $(seq 900); do
    if ! kill -0 "$1" 2>/dev/null; then wait "$1"; code=$?; return; fi
    sleep 0.1
  done
}
# Waits up to 90 s for the shell to end; sets `code` to its exit code (124 when it did not end).
wait_exit() {
  wait_pid "$SHELL_PID"
  SHELL_PID=
}
# Ends the shell through quit_app from the login page; sets `code` to its exit code.
quit_shell() {
  echo "eval 999 login await window.__VARNELA_IPC__.invoke('quit_app', {})" >&6
  wait_exit
}

# Waits until the command succeeds, for at most the given seconds; the last try's status is the answer.
wait_until() { # seconds, command...
  local deadline=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $deadline ]; do "$@" && return 0; sleep 0.2; done
  "$@"
}

# Hook ids count in a file, so calls made inside $(...) subshells never reuse an id and a late
# answer to a call that timed out is never taken for another call's.
HOOK_SEQ=$(mktemp)
echo 0 >"$HOOK_SEQ"
# Sends one hook command and prints the value of its answer (JSON), or fails after
# $HOOK_TIMEOUT seconds (60 by default: a loaded machine may take that long to run a page's script).
hook() {
  local n line
  n=$(($(cat "$HOOK_SEQ") + 1))
  echo "$n" >"$HOOK_SEQ"
  echo "$1 $n $2 $3" >&6
  while IFS= read -r -t "${HOOK_TIMEOUT:-60}" line <&5; do
    case "$line" in "HOOK {\"id\":\"$n\","*) echo "${line#HOOK }"; return 0 ;; esac
  done
  return 1
}
# Runs a script in a window's page until it answers `want`, for at most 90 s (the bound for a
# loaded machine; a page that is on time answers at once). Each try waits
# 5 s at most, since a script sent while the page is being replaced may never answer. BEFORE_EACH,
# when set, is a command run before each try (what brings the state about again, as a pointer
# move brings back controls that hide themselves).
wait_for() { # label, script, want
  local deadline=$((SECONDS + 90)) got
  while [ $SECONDS -lt $deadline ]; do
    [ -n "${BEFORE_EACH:-}" ] && $BEFORE_EACH
    got=$(HOOK_TIMEOUT=5 hook eval "$1" "$2")
    case "$got" in *"\"value\":$3"*) return 0 ;; esac
    sleep 0.3
  done
  echo "  last answer: $got"; return 1
}
# Whether a script run once in a window's page answers `want` (JSON): what stands now, for a
# check that something did not happen once a later marker has shown it would have by now.
answers_now() { # label, script, want
  local got
  got=$(hook eval "$1" "$2")
  case "$got" in *"\"value\":$3"*) return 0 ;; esac
  echo "  answer: $got"; return 1
}
# Waits until the window's page has drawn two frames since the call: what it rendered before is
# on screen.
drawn() { # label
  wait_for "$1" 'return await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))' true >/dev/null
}
# Waits until the window's page has come to rest (no transition or animation that ends is still
# running: a fade, a slide; endless ones such as a ringing pulse do not count), then until it has
# drawn two frames since: a screenshot then shows the page as it stays.
drawn_at_rest() { # label
  wait_for "$1" 'return document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity)' true >/dev/null && drawn "$1"
}

# The watchdog's pings main's page has seen, counted by a listener of the test's beside main's own
# answer; set up once per page, so a new page counts from 0 again.
PINGS='const i = window.__VARNELA_IPC__; if (window.__pings === undefined) { window.__pings = 0; const id = i.events.registerListener("app:ping", () => { window.__pings += 1; }); await i.invoke("plugin:event|listen", {event: "app:ping", id}); }'
# Waits until main's page has seen the given number of the watchdog's pings more than now, 90 s at
# most. The watchdog logs a cycle's warning before it sends the next ping, so once four more have
# come, three whole cycles since the call have been decided and any warning of theirs is logged.
watchdog_cycles() { # count
  local now
  now=$(hook eval main "$PINGS return window.__pings" | sed -n 's/.*"value":\([0-9]*\).*/\1/p')
  [ -n "$now" ] || { echo "  main did not count the pings"; return 1; }
  wait_for main "$PINGS return window.__pings >= $((now + $1))" true
}

# Starts the drag source tool ($DRAG_SOURCE) offering the URI, its pid in DRAG_PID, and waits until
# its window is on screen (90 s at most), so that a press of the pointer there reaches it.
start_drag_source() { # uri
  "$DRAG_SOURCE" "$1" &
  DRAG_PID=$!
  wait_until 90 bash -c 'xdotool search --onlyvisible --name "^drag-source\$" 2>/dev/null | grep -q .'
}

# Screenshots the window into the file until the page has drawn (more than two colours) or
# 90 s have passed; sets `colours` to the last count.
screenshot_rendered() { # window id, file
  colours=0
  for _ in $(seq 180); do
    import -window "$1" "$2" 2>/dev/null
    colours=$(convert "$2" -format %k info: 2>/dev/null || echo 0)
    [ "$colours" -gt 2 ] && return 0
    sleep 0.5
  done
  return 0
}
