# Sourced by the shell benchmarks: what they need to run, the test workspace server, the memory of
# a process tree and of each of its processes, a window drawn, the pages' loading, the login page's
# steps that sign Alice in, and the shipped executable's pages reached through the engine's
# debugging port. Everything but need_workspace runs after tests/shell/hooks.sh.

need_workspace() { # server folder, tools...: exits 77 (skipped) when something the benchmark needs is missing
  local dir=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
  done
  if [ ! -d "$dir/node_modules" ]; then echo "SKIP: the workspace server's packages are not installed"; exit 77; fi
  if ! getent hosts acme.varnela.test >/dev/null || [ ! -f /var/lib/varnela-test-ca/ca.key ]; then
    echo "SKIP: the test CA and host names are not set up (testing/tls/trust.sh)"; exit 77
  fi
}

start_workspace() { # server folder, log: starts the server (stopped at exit); sets SERVER, PORT, HOST, CONTROL
  node "$1/server.js" --port 0 --control-port 0 >"$TMP/server.out" 2>"$2" &
  SERVER=$!
  trap 'kill $SERVER 2>/dev/null; cleanup' EXIT
  for _ in $(seq 100); do grep -q '"ready":true' "$TMP/server.out" && break; sleep 0.1; done
  local ready
  ready=$(grep -m1 '"ready":true' "$TMP/server.out")
  PORT=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' <<<"$ready")
  [ -n "$PORT" ] || { echo "FAIL the workspace server did not start"; return 1; }
  HOST="acme.varnela.test:$PORT"
  CONTROL="http://127.0.0.1:$(sed -n 's/.*"controlPort":\([0-9]*\).*/\1/p' <<<"$ready")"
}

tree() { echo "$1"; for c in $(pgrep -P "$1"); do tree "$c"; done; }

smaps_mb() { # field, root pid: the smaps_rollup field summed over it and its descendants, in MB
  local total=0 v p
  for p in $(tree "$2"); do v=$(awk -v f="$1:" '$1 == f {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null); total=$((total + ${v:-0})); done
  echo $((total / 1024))
}

breakdown() { # root pid: each process's kind and PSS/anonymous MB, on one line
  local p kind
  for p in $(tree "$1"); do
    kind=$(tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | sed -n 's/^--type=//p' | head -1)
    printf '%s:%s/%s ' "${kind:-$(cat "/proc/$p/comm" 2>/dev/null)}" \
      $(( $(awk '/^Pss:/{print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0) / 1024 )) \
      $(( $(awk '/^Anonymous:/{print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0) / 1024 ))
  done
}

now_ms() { date +%s%3N; }
painted() { # window name: waits (60 s at most: a loaded 2-core machine is slow to map a first window) until the visible window shows a drawn page; prints the time
  local id deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    if [ -n "$id" ] && import -window "$id" "$TMP/p.png" 2>/dev/null &&
       [ "$(convert "$TMP/p.png" -format %k info: 2>/dev/null || echo 0)" -gt 2 ]; then now_ms; return 0; fi
    sleep 0.03
  done
  return 1
}

PAGE='const fill = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v); el.dispatchEvent(new Event("input", {bubbles: true})); return true; }; const enter = (el) => { el.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true})); return true; }; const workspace = () => document.querySelector("[data-window=login] input");'

sign_in_alice() { # the login page's steps up to sending the password to $HOST; fails at a step that does not come
  hook eval login "$PAGE return fill(workspace(), '$HOST')" >/dev/null
  wait_for login "$PAGE return workspace().value === '$HOST' && enter(workspace())" true >/dev/null || return 1
  wait_for login "return !!document.getElementById('login-password')" true >/dev/null || return 1
  hook eval login "$PAGE return fill(document.getElementById('login-email'), 'alice@acme.test') && fill(document.getElementById('login-password'), 'Parola123!')" >/dev/null
  wait_for login "$PAGE const p = document.getElementById('login-password'); return p.value !== '' && enter(p)" true >/dev/null
}

fresh_home() { # name: a private HOME and XDG folders of their own under $TMP/name, kept between calls
  export HOME=$TMP/$1 XDG_CONFIG_HOME=$TMP/$1/.config XDG_DATA_HOME=$TMP/$1/.local/share XDG_CACHE_HOME=$TMP/$1/.cache
  mkdir -p "$HOME"
  # The engine looks for the test CA in the home's own certificate database: without it the
  # pages' realtime connection fails its handshake, and a client that keeps retrying is measured.
  command -v certutil >/dev/null && "$(dirname "${BASH_SOURCE[0]}")/../../testing/tls/trust-nss.sh" >/dev/null
}

# Every window's page has its document (the test build logs each new one): no hook reaches a page
# before that, since a hook into a page not yet loaded gives it a renderer of its own.
all_documents() { # log
  local label
  for _ in $(seq 600); do
    for label in login main settings call-compact call-video call-toast; do
      grep -q "new document in window $label\$" "$1" || { sleep 0.1; continue 2; }
    done
    return 0
  done
  return 1
}

# The shipped executable's pages, reached through the engine's own remote debugging port
# ($DEBUG_PORT, set in QTWEBENGINE_REMOTE_DEBUGGING for the run): the engine's errors go to
# $OUT/cdp.log.
page() { node "$ROOT/bench/shell/cdp.mjs" "$DEBUG_PORT" "$1" "$2" 2>>"$OUT/cdp.log"; }
# Runs a script in a window's page until it answers WANT (JSON), for 120 s at most (a failure
# guard for a loaded machine, not a figure).
page_until() { # label, script, want
  local deadline=$((SECONDS + 120)) got
  while [ $SECONDS -lt $deadline ]; do
    got=$(page "$1" "$2")
    [ "$got" = "$3" ] && return 0
    sleep 0.3
  done
  echo "  $1 answered ${got:-nothing} (waiting for $3)"
  return 1
}
# The login page's steps that sign Alice in to $HOST, through the debugging port; fails at a
# step that does not come.
page_sign_in_alice() {
  page_until login "return !!document.querySelector('[data-window=login] input')" true || return 1
  page login "$PAGE return fill(workspace(), '$HOST')" >/dev/null
  page_until login "$PAGE return workspace().value === '$HOST' && enter(workspace())" true || return 1
  page_until login "return !!document.getElementById('login-password')" true || return 1
  page login "$PAGE return fill(document.getElementById('login-email'), 'alice@acme.test') && fill(document.getElementById('login-password'), 'Parola123!')" >/dev/null
  page_until login "$PAGE const p = document.getElementById('login-password'); return p.value !== '' && enter(p)" true
}
