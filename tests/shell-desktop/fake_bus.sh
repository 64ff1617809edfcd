# Sourced by the real-binary tests of this folder with FAKE (fake_desktop_bus) and OUT set, and the
# stand-in's extra arguments in FAKE_ARGS: skips (exit 77) without the tools, runs the test again
# inside one D-Bus session that the stand-ins, the keyring and the shell share, brings in
# hooks.sh, starts the stand-in services and gives
#   ctl CMD [ARG…]          a control command of the stand-in, its answer printed
#   ask EXPR CMD [ARG…]     what a Python expression over the JSON answer `j` of a ctl command gives
for tool in Xvfb dbus-run-session import convert xdotool python3; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
if [ -z "${VARNELA_SMOKE_BUS:-}" ]; then
  exec env VARNELA_SMOKE_BUS=1 dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "${BASH_SOURCE[0]}")/../shell/hooks.sh"
trap 'kill "${FAKE_PID:-}" 2>/dev/null; cleanup' EXIT
"$FAKE" serve ${FAKE_ARGS:-} >"$TMP/fake.log" 2>&1 &
FAKE_PID=$!
for _ in $(seq 900); do grep -q ready "$TMP/fake.log" && break; sleep 0.1; done
grep -q ready "$TMP/fake.log" || { echo "FAIL the stand-in services did not start:"; cat "$TMP/fake.log"; exit 1; }
ctl() { "$FAKE" ctl "$@"; }
ask() { # expression, ctl args...
  local expr=$1; shift
  ctl "$@" | python3 -c "import json, sys; j = json.load(sys.stdin); print($expr)"
}
