#!/usr/bin/env bash
# The configure step checks the engine's sources against the hashes the project names: the
# installed sources pass, and a copy that differs by one byte, or lacks a file, stops the
# configure with a message that names the file and the way out.
#   engine_sources_test.sh CHECK_SCRIPT ENGINE_DIR
set -uo pipefail
check=$1 engine=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

expect() {
  local name=$1 want=$2 dir=$3 out rc
  out=$(cmake -DVARNELA_SQLCIPHER_DIR="$dir" -P "$check" 2>&1); rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then echo "FAIL $name: refused: $out"; status=1; return; fi
  if [ "$want" != pass ]; then
    if [ $rc -eq 0 ]; then echo "FAIL $name: accepted"; status=1; return; fi
    if ! grep -q "$want" <<<"$out"; then echo "FAIL $name: message lacks \"$want\": $out"; status=1; return; fi
  fi
  echo "ok   $name"
}

expect "the installed sources" pass "$engine"
cp -r "$engine" "$work/changed"
printf '/* another version */\n' >>"$work/changed/sqlite3.c"
expect "one file changed" "sqlite3.c does not match" "$work/changed"
cp -r "$engine" "$work/missing"
rm "$work/missing/sqlite3.h"
expect "one file missing" "sqlite3.h" "$work/missing"
exit $status
