# Sourced by the tests that run beside a real notification server (Debian's dunst) on the test's
# private session bus, after tests/signin/workspace.sh: starts it (with the config file given, or
# as installed), ends it with the test, and waits until it serves the notifications. Also gives
# `start_shell` (`wait_until` comes with hooks.sh), and for the tests signed in to the local
# workspace the ways to post a message and count the toasts on screen.
#   start_dunst LOG [CONFIG]
#   keep_toasts_config FILE  writes a configuration that keeps every toast until it is closed
#   displayed N              whether N toasts are on screen
#   post_message CONV SENDER TEXT
#   toast_after_sync LOG CONV SENDER TEXT   a message once the run's first sync has settled, and
#                                           its toast on screen as the only one

# Asked without starting the server by its bus activation, which would start a second one.
server_up() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true'; }

start_dunst() { # log, [config]
  # DUNST_VERBOSITY (info, debug) makes the server's log say what it did with each toast.
  local args=()
  [ -n "${DUNST_VERBOSITY:-}" ] && args=(-verbosity "$DUNST_VERBOSITY")
  if [ -n "${2:-}" ]; then dunst "${args[@]}" -config "$2" >"$1" 2>&1 & else dunst "${args[@]}" >"$1" 2>&1 & fi
  DUNST=$!
  # Every call to the server and every report it sends, beside its log: which toast a failed
  # count stood for.
  dbus-monitor --session "interface='org.freedesktop.Notifications'" >"${1%/*}/notifications-bus.log" 2>&1 &
  BUS_WATCH=$!
  trap 'kill "$DUNST" "$SERVER" "$BUS_WATCH" 2>/dev/null; cleanup' EXIT
  check "dunst serves the notifications" wait_until 90 server_up
}

# Starts the shell with its hook channel on descriptors 5 and 6.
start_shell() { # stderr log
  coproc SHELL_PROC { exec "$BIN" 2>"$1"; }
  SHELL_PID=$SHELL_PROC_PID
  exec 5<&"${SHELL_PROC[0]}" 6>&"${SHELL_PROC[1]}"
}

# A server that keeps toasts on screen until they are closed, as one set up that way does: what
# leaves the screen is what a client withdrew or a click took away.
keep_toasts_config() { # file
  cat >"$1" <<'RC'
[global]
    idle_threshold = 0
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
RC
}
displayed() { test "$(dunstctl count displayed 2>/dev/null)" = "$1"; }
# What the server holds in each of its queues and its history, for a check that failed.
toast_queues() {
  local q
  for q in displayed waiting history; do echo "  dunst $q: $(dunstctl count $q 2>&1)"; done
  dunstctl history 2>&1 | tr -d ' \n' | head -c 3000; echo
}
# Whether N toasts are on screen; when not, what the server holds.
displayed_or_tell() { displayed "$1" && return 0; toast_queues; return 1; }
post_message() { # conversation, sender, text
  curl -sf -X POST "$CONTROL/messages" -H 'content-type: application/json' \
    -d "{\"convId\":\"$1\",\"senderId\":\"$2\",\"text\":\"$3\"}" >/dev/null
}
# A message toast once the run's first sync has settled (one that lands during it is announced
# by the catch-up toast instead).
toast_after_sync() { # run's stderr log, conversation, sender, text
  check "  the first sync has settled" wait_until 90 grep -q '\[DeltaSync\] Complete' "$1"
  post_message "$2" "$3" "$4"
  check "  one toast is displayed" wait_until 90 displayed 1
}
