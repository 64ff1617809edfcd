#!/usr/bin/env bash
# The open chat follows its newest messages, in the real binary under Xvfb against the local test
# workspace: Alice opens a group of some screens of history at its newest message, whose last
# bubble must show whole at the list's bottom edge; the workspace then sends a burst of 2,000
# messages into it (50 in flight), and once the burst has arrived the newest of them must be drawn
# inside the list's viewport, not only held in the store. The bounds of the waits are failure
# guards for a loaded machine, not the figures (bench/shell/follow_burst.sh measures those).
set -uo pipefail
export VARNELA_BIN="$1"
BIN="$(cd "$(dirname "$0")" && pwd)/../signin/with-keyring.sh"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

CONV=c-team BURST=2000
burst() { # count, in flight: sends them and returns once the last one was taken
  node "$ROOT/bench/shell/burst.mjs" "$CONTROL" "$CONV" u-carol "$1" "$TMP/progress" "$2" && grep -q done "$TMP/progress"
}
# Some screens of history before the client starts, so that the chat opens scrolled to its end
# (one at a time, so that the last one numbered is the newest).
check "the group has a history of 60 messages" burst 60 1

PAGE='const fill = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v); el.dispatchEvent(new Event("input", {bubbles: true})); return true; }; const enter = (el) => { el.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true})); return true; }; const workspace = () => document.querySelector("[data-window=login] input");'
# LIST: the scroller, shown (not while the list places its first screen), and its viewport's edges.
# shown(text): the bubble of the message with that text lies wholly inside the viewport ("cut N"
# for the pixels outside it, "none" when its row is not drawn).
LIST='const scroller = document.querySelector("[data-testid=message-list] [data-virtuoso-scroller]"); const shown = (text) => { if (!scroller || scroller.style.visibility === "hidden") return "none"; const row = [...scroller.querySelectorAll("[data-qa=msg]")].find((r) => r.textContent.includes(text)); if (!row) return "none"; const v = scroller.getBoundingClientRect(); const b = row.firstElementChild.getBoundingClientRect(); const cut = Math.max(0, v.top - b.top) + Math.max(0, b.bottom - v.bottom); return cut < 1 ? "whole" : "cut " + Math.round(cut); };'

start_shell "$OUT/stderr.log"
check "login page boots" wait_for login "$PAGE return !!workspace()" true
hook eval login "$PAGE return fill(workspace(), '$HOST')" >/dev/null
check "workspace continues" wait_for login "$PAGE return workspace().value === '$HOST' && enter(workspace())" true
check "login step shows" wait_for login "$PAGE return !!document.getElementById('login-email')" true
hook eval login "$PAGE return fill(document.getElementById('login-email'), 'alice@acme.test') && fill(document.getElementById('login-password'), 'Parola123!')" >/dev/null
check "sign-in starts" wait_for login "$PAGE const p = document.getElementById('login-password'); return p.value !== '' && enter(p)" true
check "main signs in" wait_for main 'return document.querySelector("[data-window=main]")?.dataset.authed ?? null' '"true"'
check "the group opens" wait_for main "const r = document.querySelector('[data-window=main] [data-chat-id=$CONV]'); if (!r) return false; r.click(); return true" true
check "the chat opens with its last bubble whole at the bottom edge" wait_for main "$LIST return shown('dalga 59:')" '"whole"'
window=$(window_id 'varnela — Belkot')
import -window "$window" "$OUT/opened.png"

check "a burst of $BURST messages is sent, 50 in flight" burst "$BURST" 50
# The newest is the message the server gave the highest seq, not always the last one numbered.
newest=$(sed -n 's/^[0-9]* done [0-9]* [0-9]* \([0-9]*\)$/\1/p' "$TMP/progress")
check "the burst has arrived in the store" wait_for main "return [...document.querySelectorAll('[data-window=main] [data-chat-id=$CONV]')].some((r) => r.textContent.includes('dalga $newest:'))" true
check "the list shows the burst's newest message in its viewport" wait_for main "$LIST return shown('dalga $newest:')" '"whole"'
import -window "$window" "$OUT/followed.png"

quit_shell
check "the shell exits cleanly" test "$code" = 0
exit $((failures > 0))
