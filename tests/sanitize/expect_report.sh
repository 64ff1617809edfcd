#!/usr/bin/env bash
# Runs a planted fault and passes only when the sanitizer reported it: the program fails and its
# output holds every pattern given (the report's kind and the planted function's name).
#   expect_report.sh PROGRAM PATTERN...
set -uo pipefail
program=$1; shift
out=$("$program" 2>&1); rc=$?
if [ $rc -eq 0 ]; then echo "FAIL: $program ended well: the planted fault was not reported"; echo "$out" | tail -20; exit 1; fi
for pattern in "$@"; do
  if ! grep -q -- "$pattern" <<<"$out"; then
    echo "FAIL: the report lacks \"$pattern\""; echo "$out" | tail -40; exit 1
  fi
done
echo "ok: reported ($*)"
