# Sourced by the tests that run beside a real notification server (Debian's dunst) on the test's
# private session bus, after tests/signin/workspace.sh: starts it (with the config file given, or
# as installed), ends it with the test, and waits until it serves the notifications. Also gives
# `start_shell` (`wait_until` comes with hooks.sh).
#   start_dunst LOG [CONFIG]

# Asked without starting the server by its bus activation, which would start a second one.
server_up() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true'; }

start_dunst() { # log, [config]
  if [ -n "${2:-}" ]; then dunst -config "$2" >"$1" 2>&1 & else dunst >"$1" 2>&1 & fi
  DUNST=$!
  trap 'kill "$DUNST" "$SERVER" 2>/dev/null; cleanup' EXIT
  check "dunst serves the notifications" wait_until 20 server_up
}

# Starts the shell with its hook channel on descriptors 5 and 6.
start_shell() { # stderr log
  coproc SHELL_PROC { exec "$BIN" 2>"$1"; }
  SHELL_PID=$SHELL_PROC_PID
  exec 5<&"${SHELL_PROC[0]}" 6>&"${SHELL_PROC[1]}"
}
