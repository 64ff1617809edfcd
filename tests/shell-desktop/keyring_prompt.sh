#!/usr/bin/env bash
# The real binary under Xvfb while a desktop service keeps its answers waiting. First the
# keyring's unlock prompt: the stand-in Secret Service (fake_desktop_bus --hold-secrets) keeps
# every call waiting until it is released; the windows keep painting and answering meanwhile,
# and the secret command completes when the prompt closes (dismissed: the secret is kept in
# memory for the run). Then a notification server that does not answer (--hold-notes): a toast
# waits for it while the windows go on answering. Screenshots go to OUT.
set -uo pipefail
BIN="$1"
FAKE="$2"
OUT="$3"
FAKE_ARGS="--hold-secrets --hold-notes"
source "$(dirname "$0")/fake_bus.sh"
start_shell() {
  coproc SHELL_PROC { exec "$BIN" 2>"$1"; }
  SHELL_PID=$SHELL_PROC_PID
  exec 5<&"${SHELL_PROC[0]}" 6>&"${SHELL_PROC[1]}"
}
# Milliseconds a trivial command from the window takes to answer, as the page measures it.
answer_ms() { # label
  hook eval "$1" 'const t = performance.now(); await window.__VARNELA_IPC__.invoke("plugin:app|version", {}); return Math.round(performance.now() - t)' |
    sed -n 's/.*"value":\([0-9]*\).*/\1/p'
}
# Whether the stand-in holds a call unanswered: ctl command that reports `held`.
holds() { [ "$(ask "j['held']" "$1")" -gt 0 ]; }
holds_a_call() { wait_until 90 holds "$1"; }
# Every window answers a trivial command while (what) holds its answer. The stand-in holds it
# until the test releases it, so an answer at all shows that the window does not wait for it,
# however slow the machine; the time is printed, not bounded.
windows_answer() { # what
  local label ms
  for label in login main call-video; do
    ms=$(HOOK_TIMEOUT=30 answer_ms "$label")
    check "$label answers a command while $1 (${ms:-no answer} ms)" test -n "$ms"
  done
}
# A page script: "waiting" while the promise the page keeps as window.NAME is pending.
still_waiting() { echo "return await Promise.race([window.$1, new Promise((r) => setTimeout(() => r('waiting'), 200))])"; }

start_shell "$OUT/stderr.log"
check "login boots" wait_for login 'return window.__VARNELA_IPC__ ? window.__VARNELA_IPC__.label : null' '"login"'
# Sign-in stores the session: the first secret command asks the keyring, whose prompt stays open.
hook eval login 'window.__secret = window.__VARNELA_IPC__.invoke("secret_set", {key: "prompt-test", value: "kayit"}).then(() => "stored", (e) => "failed " + e); return true' >/dev/null
check "the keyring was asked and its answer waits" holds_a_call secrets
windows_answer "the prompt is open"
check "login keeps painting frames" wait_for login 'let n = 0; const end = performance.now() + 500; while (performance.now() < end) { await new Promise((r) => requestAnimationFrame(r)); n++; } return n > 5' true
check "the secret command is still waiting" wait_for login "$(still_waiting __secret)" '"waiting"'
login=$(xdotool search --onlyvisible --name '^varnela$' 2>/dev/null | head -1)
screenshot_rendered "$login" "$OUT/login-prompt-open.png"
check "login is drawn while the prompt is open ($colours colours)" test "$colours" -gt 2

ctl release-secrets >/dev/null
check "the secret command completes when the prompt closes" wait_for login 'return await window.__secret' '"stored"'
check "the secret is kept for the run" wait_for login 'return await window.__VARNELA_IPC__.invoke("secret_get", {key: "prompt-test"})' '"kayit"'
check "and never written to a file" test -z "$(find "$XDG_CONFIG_HOME" -path "*secrets/prompt-test" 2>/dev/null)"
check "the memory-only run is logged" grep -q 'secrets are kept in memory for this run only' "$OUT/stderr.log"

# A toast while the notification server does not answer: it waits, the windows do not.
hook eval main 'window.__note = window.__VARNELA_IPC__.invoke("notif_show", {id: "varnela:msg:c1:1", title: "Bora", body: "Merhaba", sound: null}).then((v) => String(v), (e) => "failed " + e); return true' >/dev/null
check "the notification server was asked and its answer waits" holds_a_call notes
windows_answer "the notification server does not answer"
check "the toast is still waiting" wait_for main "$(still_waiting __note)" '"waiting"'
ctl release-notes >/dev/null
check "the toast is shown once the server answers" wait_for main 'return await window.__note' '"true"'

quit_shell
check "quit ends with 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -20 "$OUT/stderr.log"; }
exit $((failures > 0))
