#!/usr/bin/env bash
# Message toasts with their content hidden, beside a real notification server (Debian's dunst,
# which stacks identical toasts into one and here keeps every toast until it is closed): the
# toasts of two chats then say the same. They are one toast on screen that stands for both
# chats: reading the newer chat leaves it on screen for the other, and its click opens that one.
set -uo pipefail
export VARNELA_BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/requirements.sh"
require_workspace Xvfb dbus-run-session dunst dunstctl
# The notification server, the keyring and the shell share one session bus.
if [ -z "${VARNELA_SMOKE_BUS:-}" ]; then
  exec env VARNELA_SMOKE_BUS=1 dbus-run-session -- bash "$0" "$@"
fi
BIN="$ROOT/tests/signin/with-keyring.sh"
. "$ROOT/tests/signin/workspace.sh"
. "$ROOT/tests/shell-desktop/dunst.sh"
keep_toasts_config "$TMP/dunstrc"
start_dunst "$OUT/dunst.log" "$TMP/dunstrc"
SELECTED='return document.querySelector("[data-qa=chat-row][aria-current=true]")?.dataset.chatId ?? null'
# The chats of the toasts this run has on screen, as the page lists them.
LISTED='return (await window.__VARNELA_IPC__.invoke("notif_active", {})).map((k) => k.split(":")[2]).sort().join(",")'

# Alice hides the content of her notifications, as set on another device before this sign-in.
api() { # method, path, token, [body]
  curl -sf -X "$1" "https://$HOST/api/v1$2" -H 'content-type: application/json' ${3:+-H "authorization: Bearer $3"} \
    ${4:+-d "$4"}
}
token=$(api POST /auth/login '' '{"email":"alice@acme.test","password":"Parola123!"}' |
  node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => console.log(JSON.parse(s).tokens.accessToken))')
check "message content is hidden in alice's settings" api PUT /me/settings "$token" '{"showMessagePreview":false}'

mkdir -p "$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop"
echo '{"settings":{"language":"tr"}}' >"$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop/settings.json"
start_shell "$OUT/stderr.log"
sign_in alice@acme.test Parola123!
check "no chat is open" wait_for main "$SELECTED" null
toast_after_sync "$OUT/stderr.log" c-ab u-bob 'Gizli birinci'
post_message c-team u-carol 'Gizli ikinci'
check "the second chat's toast stands beside the first" wait_for main "$LISTED" '"c-ab,c-team"'
check "  and both are one toast on screen" displayed 1

# Reading the newer chat leaves the toast for the older one, whose chat its click opens.
check "the newer chat opens" wait_for main "$PAGE return click('[data-chat-id=c-team]')" true
check "  its part of the toast is withdrawn" wait_for main "$LISTED" '"c-ab"'
check "  the toast stays on screen for the other chat" displayed 1
dunstctl action 0
check "the toast's click opens the other chat" wait_for main "$SELECTED" '"c-ab"'
check "  and reading it takes the toast away" wait_until 90 displayed 0

quit_shell
check "quit ends with 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -30 "$OUT/stderr.log"; }
exit $((failures > 0))
