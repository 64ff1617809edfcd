#!/usr/bin/env bash
# Toasts that an earlier run left on screen, beside a real notification server (Debian's dunst,
# keeping every toast until it is closed): a run signed in to the local test workspace shows a
# message toast and ends, killed (kill -9) or by a normal quit; the next run, signed in by the
# stored session, withdraws that toast, whose click would go to a process that is gone, and the
# click on the toast it shows itself reaches it and opens the chat.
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

mkdir -p "$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop"
echo '{"settings":{"language":"tr"}}' >"$XDG_CONFIG_HOME/com.tiskaro.varnela.desktop/settings.json"
start_shell "$OUT/stderr-1.log"
sign_in alice@acme.test Parola123!
check "no chat is open" wait_for main "$SELECTED" null
toast_after_sync "$OUT/stderr-1.log" c-ab u-bob 'Önceki çalışmadan'

# Each way a run ends, then the next run: the earlier toast goes, the new one's click arrives.
# The second chat's toast stays on screen for the next ending.
run=1
for ending in kill quit; do
  echo "-- the run ends by $ending"
  case $ending in
    kill) kill -9 "$SHELL_PID"; wait "$SHELL_PID" 2>/dev/null; SHELL_PID= ;;
    quit) quit_shell; check "  quit ends with 0 (got $code)" test "$code" = 0 ;;
  esac
  check "  its toast stays on screen after it" displayed_or_tell 1
  run=$((run + 1))
  start_shell "$OUT/stderr-$run.log"
  check "  the next run starts signed in" wait_for main 'return document.querySelector("[data-window=main]")?.dataset.authed ?? null' '"true"'
  check "  the earlier run's toast is withdrawn" wait_until 90 displayed 0
  case $ending in kill) conv=c-team sender=u-carol ;; quit) conv=c-ab sender=u-bob ;; esac
  toast_after_sync "$OUT/stderr-$run.log" "$conv" "$sender" "Çalışma $run"
  dunstctl action 0
  check "  its click reaches this run and opens the chat" wait_for main "$SELECTED" "\"$conv\""
  check "  reading the chat takes its toast away" wait_until 90 displayed 0
  [ $ending = kill ] && toast_after_sync "$OUT/stderr-$run.log" c-ab u-bob "Çalışma $run, ikinci"
done

quit_shell
check "quit ends with 0 (got $code)" test "$code" = 0
[ $failures -eq 0 ] || { echo "--- stderr"; tail -30 "$OUT/stderr-$run.log"; }
exit $((failures > 0))
