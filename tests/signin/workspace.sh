# Sourced by the real-binary tests of this folder with ROOT, OUT and TENANT set and the server's
# extra arguments in SERVER_ARGS (an array): skips (exit 77) without the tools, the workspace
# server's packages or the test host names; then brings in hooks.sh and windows.sh and starts the
# workspace server on free ports, setting PORT, CONTROL (its control channel) and HOST.
SERVER_DIR="$ROOT/testing/workspace"
. "$ROOT/tests/signin/requirements.sh"
require_workspace
. "$ROOT/tests/shell/hooks.sh"
. "$ROOT/tests/signin/windows.sh"
rm -f "$OUT"/*.png

# SERVER_PORTS: the ports to try in turn (a free one by default); a test whose pictures show the
# port names a few of the same width and first digit.
SERVER=
trap 'kill $SERVER 2>/dev/null; cleanup' EXIT
for try_port in ${SERVER_PORTS:-0}; do
  node "$SERVER_DIR/server.js" "${SERVER_ARGS[@]}" --port "$try_port" --control-port 0 >"$TMP/server.out" 2>"$OUT/server.log" &
  SERVER=$!
  for _ in $(seq 900); do grep -q '"ready":true' "$TMP/server.out" && break; kill -0 $SERVER 2>/dev/null || break; sleep 0.1; done
  grep -q '"ready":true' "$TMP/server.out" && break
done
ready=$(grep -m1 '"ready":true' "$TMP/server.out")
PORT=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' <<<"$ready")
CONTROL="http://127.0.0.1:$(sed -n 's/.*"controlPort":\([0-9]*\).*/\1/p' <<<"$ready")"
check "workspace server is ready (port ${PORT:-none})" test -n "$PORT"
[ -n "$PORT" ] || exit 1
HOST="$TENANT.varnela.test:$PORT"
export VARNELA_SERVICE_DOMAINS=.varnela.test,.store.test
