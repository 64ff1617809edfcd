# Sourced after hooks.sh by the tests that hold a program's start: `hold_exec PROGRAM` holds every
# exec of PROGRAM (a path) through the kernel's exec permission events until "$TMP/go" exists,
# listing the execs it held in "$TMP/execs", and skips the test (77) where the kernel gives none.
# The held starts are let go when the test ends.
hold_exec() { # program
  /usr/bin/python3 "$ROOT/tests/shell/hold_exec.py" "$1" "$TMP/holding" "$TMP/go" "$TMP/execs" 2>"$OUT/hold.log" &
  HOLDER=$!
  for _ in $(seq 900); do [ -s "$TMP/holding" ] || ! kill -0 $HOLDER 2>/dev/null && break; sleep 0.1; done
  if [ ! -s "$TMP/holding" ]; then
    echo "SKIP: the kernel gives no exec permission events here ($(cat "$OUT/hold.log"))"
    exit 77
  fi
  trap 'touch "$TMP/go"; kill $HOLDER 2>/dev/null; cleanup' EXIT
}
