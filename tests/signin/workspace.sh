# Shared by the real-binary tests that sign in: starts the local test workspace server on free
# ports and sets SERVER (its pid), PORT, CONTROL (the control channel's URL) and HOST (the acme
# workspace). Needs ROOT, TMP, OUT and `check` (tests/shell/hooks.sh) from the caller.
start_workspace() {
  node "$ROOT/testing/workspace/server.js" --port 0 --control-port 0 >"$TMP/server.out" 2>"$OUT/server.log" &
  SERVER=$!
  for _ in $(seq 100); do grep -q '"ready":true' "$TMP/server.out" && break; sleep 0.1; done
  local ready
  ready=$(grep -m1 '"ready":true' "$TMP/server.out")
  PORT=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' <<<"$ready")
  CONTROL="http://127.0.0.1:$(sed -n 's/.*"controlPort":\([0-9]*\).*/\1/p' <<<"$ready")"
  check "workspace server is ready (port ${PORT:-none})" test -n "$PORT"
  [ -n "$PORT" ] || exit 1
  HOST="acme.varnela.test:$PORT"
  export VARNELA_SERVICE_DOMAINS=.varnela.test,.store.test
}
