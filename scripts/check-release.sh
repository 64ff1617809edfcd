#!/usr/bin/env bash
# check-release.sh BINARY: fails when the release binary carries anything of the test build: a
# VARNELA_TEST_ switch it would read, or a function only tests call (`ForTesting`, `for_test`,
# `for_testing`: its own, or one that production code calls), in its text or its symbols.
set -euo pipefail
bin="$1"
[ -x "$bin" ] || { echo "check-release: no binary at $bin" >&2; exit 2; }
found=$( { strings -a "$bin"; nm -C "$bin" 2>/dev/null || true; } | grep -oE '[A-Za-z_:]*(VARNELA_TEST_[A-Z_]*|ForTesting|for_test)[A-Za-z_]*' | sort -u || true)
if [ -n "$found" ]; then
  echo "check-release: the release binary $bin carries test-only names:" >&2
  echo "$found" | sed 's/^/  /' >&2
  exit 1
fi
echo "check-release: $bin carries no test-only names"
