#!/usr/bin/env bash
# Installs what is missing, builds, starts the local demo workspace and the client against it.
# Without a display the client runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
testing/tls/trust.sh
# The web engine reads certificate authorities from the user's NSS database, not the system store.
testing/tls/trust-nss.sh
# The release form: no test hooks.
VARNELA_TEST_BUILD=OFF scripts/build.sh

# The client's URL scope takes the test names (tenants and the object store) as its own.
export VARNELA_SERVICE_DOMAINS=.varnela.test,.store.test

if [ -f testing/workspace/package.json ] && [ -z "${VARNELA_NO_DEMO:-}" ]; then
  demo_out=$(mktemp)
  # The server itself rather than through npm, so that the exit trap's kill reaches it.
  (cd testing/workspace && exec node server.js --demo) >"$demo_out" &
  demo_pid=$!
  trap 'kill $demo_pid 2>/dev/null || true; rm -f "$demo_out"' EXIT
  # Ready once it has printed its start line and the credentials after it.
  for _ in $(seq 300); do
    grep -q '"ready":true' "$demo_out" && grep -q 'control channel' "$demo_out" && break
    kill -0 $demo_pid 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '"ready":true' "$demo_out"; then
    echo "The demo workspace did not start (is port 8443 taken?)" >&2
    exit 1
  fi
  sed 1d "$demo_out"
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the client under Xvfb on :99 (screenshot with: DISPLAY=:99 import -window root shot.png)"
  Xvfb :99 -screen 0 1600x1000x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill ${demo_pid:-} $xvfb_pid 2>/dev/null || true; rm -f "${demo_out:-}"' EXIT
  export DISPLAY=:99
  # Nobody can answer a keyring prompt on an invisible display, so the client gets no session
  # bus here: secrets are then kept as owner-only files (it says so in one log line).
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  sleep 1
fi
./"${BUILD_DIR:-build}"/src/shell/varnela
