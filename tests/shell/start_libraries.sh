#!/usr/bin/env bash
# start_libraries.sh BINARY...: fails when a binary would map FFmpeg's libraries (or what they pull
# in) at start, directly or through another library: voice conversion opens them on first use.
set -euo pipefail
status=0
for bin in "$@"; do
  [ -x "$bin" ] || { echo "start_libraries: no binary at $bin" >&2; exit 2; }
  found=$(ldd "$bin" | grep -oE '^\s*(libavcodec|libavformat|libavutil|libswresample|libx265|librav1e|libsrt|librsvg)[^ ]*' | sort -u || true)
  if [ -n "$found" ]; then
    echo "start_libraries: $bin maps at start:" $found >&2
    status=1
  else
    echo "start_libraries: $bin maps no FFmpeg library at start"
  fi
done
exit $status
