# Sourced by the real-binary tests whose session bus holds a service that never answers: sets
# BIN to a wrapper that starts silent_service.py on the bus dbus-run-session starts for the
# shell, waits until the service owns its name and then runs the shell (with the environment
# given), and defines `held`, which prints how many calls the service holds and the seconds since
# the first arrived.
#   silent_service NAME OBJECT_PATH [VAR=VALUE...]   (with BIN the shell's executable)
silent_service() {
  local name=$1 path=$2
  shift 2
  export SILENT_BIN="$BIN" SILENT_NAME="$name" SILENT_PATH="$path" SILENT_BUS_FILE=$TMP/silent-bus \
    SILENT_SERVICE="$ROOT/tests/shell/silent_service.py" SILENT_ENV="$*"
  BIN=$TMP/with-silent-service.sh
  cat >"$BIN" <<'SH'
#!/bin/sh
/usr/bin/python3 "$SILENT_SERVICE" "$SILENT_NAME" "$SILENT_PATH" &
echo "$DBUS_SESSION_BUS_ADDRESS" >"$SILENT_BUS_FILE"
until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$SILENT_NAME" 2>/dev/null | grep -q true; do sleep 0.1; done
# shellcheck disable=SC2086 # the environment's words, one VAR=VALUE each
exec env $SILENT_ENV "$SILENT_BIN"
SH
  chmod +x "$BIN"
}
held() { # prints "count, seconds"
  DBUS_SESSION_BUS_ADDRESS=$(cat "$SILENT_BUS_FILE") gdbus call --session --dest "$SILENT_NAME" \
    --object-path /test --method test.SilentService.Held 2>/dev/null | sed 's/[()]//g; s/uint32 //'
}
# Whether the service holds at least one call and the first is younger than the given seconds.
held_younger_than() { # seconds
  local state
  state=$(held)
  /usr/bin/python3 -c 'import sys; n, s = sys.argv[1].split(","); sys.exit(not (int(n) >= 1 and 0 <= float(s) < float(sys.argv[2])))' \
    "$state" "$1"
}
