#!/usr/bin/env bash
# Runs a command inside a network namespace of its own that has only loopback, so WebRTC tests
# keep their ICE candidates and media on 127.0.0.1. Skips (exit 0 with a note) where no
# namespace can be made.
set -uo pipefail
if [ -z "${VARNELA_CALL_NETNS:-}" ]; then
  if ! command -v unshare >/dev/null || ! unshare -n true 2>/dev/null; then
    echo "[in-netns] no network namespace here — skipped: $*"
    exit 0
  fi
  exec unshare -n env VARNELA_CALL_NETNS=1 bash "$0" "$@"
fi
ip link set lo up || { echo "[in-netns] loopback cannot come up — skipped"; exit 0; }
exec "$@"
