#!/usr/bin/env bash
# Installs what is missing, builds, starts the local demo workspace and the client against it.
# Without a display the client runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
testing/tls/trust.sh
scripts/build.sh

if [ -f testing/workspace/package.json ] && [ -z "${VARNELA_NO_DEMO:-}" ]; then
  (cd testing/workspace && npm run --silent demo) &
  demo_pid=$!
  trap 'kill $demo_pid 2>/dev/null || true' EXIT
  sleep 2
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the client under Xvfb on :99 (screenshot with: DISPLAY=:99 import -window root shot.png)"
  Xvfb :99 -screen 0 1600x1000x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill ${demo_pid:-} $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=:99
  sleep 1
fi
./build/src/shell/varnela
