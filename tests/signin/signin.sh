#!/usr/bin/env bash
# Signs in through the real binary against the local test workspace server: the login window
# takes the workspace, e-mail and password, hides, and main shows the signed-in account. A
# restart with the same HOME comes up signed in without a new login request; signing out from
# main hands back to the login window and forgets the session. Screenshots of each step go to OUT.
set -uo pipefail
# The shell runs with an unlocked login keyring, where the secret store keeps its key.
export VARNELA_BIN="$1"
BIN="$(cd "$(dirname "$0")" && pwd)/with-keyring.sh"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"

# Requests the server logged for a path after entry `since`.
logged() { # path, since
  curl -sf "$CONTROL/log?kind=http&path=$1&since=$2" | node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>console.log(JSON.parse(s).items.map((e)=>e.method+" "+e.status).join(",")))'
}
mark() { curl -sf "$CONTROL/log/mark" | sed -n 's/.*"n":\([0-9]*\).*/\1/p'; }

MAIN_STATE='const m = document.querySelector("[data-window=main]"); if (!m) return null; const avatar = m.querySelector("[data-qa=rail-avatar]"); return [m.dataset.authed, avatar && avatar.title.includes("Alice Aksoy") ? "Alice Aksoy" : null, m.querySelector("[data-testid=title-bar]")?.textContent ?? null]'
AUTHED='return document.querySelector("[data-window=main]")?.dataset.authed ?? null'

start_shell "$OUT/stderr.log"
check "login page boots" wait_for login "$PAGE return step()" '"tenant"'
check "login is shown at start" shown login
check "main is hidden at start" hidden main
shot login "$(login_id)" 1-workspace

hook eval login "$PAGE return fill(workspace(), '$HOST')" >/dev/null
check "workspace continues" wait_for login "$PAGE return workspace().value === '$HOST' && enter(workspace())" true
check "login step shows the host" wait_for login "$PAGE return step() + ' ' + document.querySelector('[data-testid=login-host]').textContent" "\"login $HOST\""
hook eval login "$PAGE return fill(document.getElementById('login-email'), 'alice@acme.test') && fill(document.getElementById('login-password'), 'Parola123!')" >/dev/null
shot login "$(login_id)" 2-credentials
check "sign-in starts" wait_for login "$PAGE const p = document.getElementById('login-password'); return p.value !== '' && enter(p)" true

check "main shows the signed-in account" wait_for main "$MAIN_STATE" "[\"true\",\"Alice Aksoy\",\"varnela — Acme A.Ş.\"]"
check "main is shown after sign-in" shown main
# The page's own realtime connection reaches the server (the engine trusts the test CA).
rt_connects() { curl -sf "$CONTROL/log?kind=rt&dir=connect&since=${1:-0}" | node -e 'let s="";process.stdin.on("data",(d)=>(s+=d)).on("end",()=>process.exit(JSON.parse(s).items.some((e)=>e.dir==="connect")?0:1))'; }
rt_connected() { for _ in $(seq 450); do rt_connects && return 0; sleep 0.2; done; return 1; }
check "main's realtime connection comes up" rt_connected
check "login hides after sign-in" hidden login
check "the server saw one sign-in" test "$(logged /api/v1/auth/login 0)" = "POST 200"
shot main "$(window_id 'varnela — Belkot')" 3-signed-in

quit_shell
check "quit_app ends the first run with exit code 0 (got $code)" test "$code" = 0

# The same HOME again: the stored session signs in without the password.
since=$(mark)
check "the map recorder listens" watch_maps
start_shell "$OUT/stderr-2.log"
check "restart comes up signed in" wait_for main "$MAIN_STATE" "[\"true\",\"Alice Aksoy\",\"varnela — Acme A.Ş.\"]"
check "main is shown after the restart" shown main
check "login stays hidden after the restart" hidden login
check "the recorder saw main mapped" was_mapped main
check "the login window was never mapped on the restart" never_mapped login
kill "$MAP_WATCH" 2>/dev/null
# The restored session connects its realtime socket once it stands: a login request of the
# restart would have come before that.
check "the restarted session's realtime connection comes up" wait_until 90 rt_connects "$since"
check "the restart sent no login request" test -z "$(logged /api/v1/auth/login "$since")"
shot main "$(window_id 'varnela — Belkot')" 4-restarted

# Signing out from main: the server hears it, the session is gone, login takes over.
check "the avatar menu opens" wait_for main "$PAGE if (document.querySelector('[data-testid=avatar-menu]')) return true; click('[data-qa=rail-avatar]'); return false" true
check "the sign-out asks first" wait_for main "$PAGE return click('[data-qa=menu-sign-out]')" true
check "sign-out starts" wait_for main "$PAGE return click('[data-qa=logout-confirm]')" true
check "main signs out" wait_for main "$AUTHED" '"false"'
check "login is shown after sign-out" shown login
check "main hides after sign-out" hidden main
check "the server saw the sign-out" test "$(logged /api/v1/auth/logout "$since")" = "POST 204"
check "the stored session is gone" wait_for login 'return await window.__VARNELA_IPC__.invoke("secret_get", {key: "session"})' null
shot login "$(login_id)" 5-signed-out

quit_shell
check "quit_app ends the second run with exit code 0 (got $code)" test "$code" = 0

[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; tail -20 "$OUT/stderr-2.log" 2>/dev/null; }
exit $((failures > 0))
