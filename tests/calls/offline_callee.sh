#!/usr/bin/env bash
# The real binary (tests/calls/pair.sh) signed in as Alice while Bob is not signed in anywhere:
# each of three calls to Bob is refused by the server as offline at once. Every time the call
# says why: the call-toast window is shown with the end summary "Cevap yok" ("No answer" in the
# English of the test's system). The three attempts are in Alice's history afterwards, none of
# them a missed call: the calls tab shows them without the missed mark, its missed filter shows
# none, and the rail has no badge.
set -uo pipefail
export VARNELA_BIN="$1"
OUT="$2"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tests/calls/pair.sh"

# call-toast notes every summary text it showed while its window was visible.
WATCH='window.__shown = []; const ipc = window.__VARNELA_IPC__; setInterval(async () => { const text = document.querySelector("[data-testid=call-summary]")?.textContent; if (!text) return; if (await ipc.invoke("plugin:window|is_visible", { label: "call-toast" })) window.__shown.push(text); }, 100); return true'
# The summary's text for an unanswered call, in the page's language.
SHOWN='return (window.__shown ?? []).some((t) => t.includes("Cevap yok") || t.includes("No answer"))'

start_client A 7 8
use A; sign_in alice@acme.test Parola123! "alice@acme.test: "
alice_connected() { for _ in $(seq 450); do [ "$(rt_users)" = u-alice ] && return 0; sleep 0.2; done; return 1; }
check "A holds a realtime connection, Bob none" alice_connected
check "the call-toast page watches its summary" wait_for call-toast "$WATCH" true
check "A opens the chat with Bob" wait_for main "$PAGE const row = [...document.querySelectorAll('[data-window=main] [data-chat-id]')].find((r) => r.dataset.chatId === 'c-ab'); if (!row) return false; row.click(); return true" true
for n in 1 2 3; do
  hook eval call-toast 'window.__shown = []; return true' >/dev/null
  check "A calls Bob, who is offline (attempt $n)" wait_for main "$PAGE return click('[data-qa=call-audio]')" true
  check "the shown call-toast says there was no answer (attempt $n)" wait_for call-toast "$SHOWN" true
  check "the call is over (attempt $n)" wait_for call-video "$PHASE" '"idle"'
done
check "A opens the calls tab" wait_for main "$PAGE return click('[data-qa=rail-calls]')" true
check "the calls tab lists the three attempts, none of them as missed" wait_for main 'const rows = [...document.querySelectorAll("[data-qa=call-row]")]; return rows.length + " " + rows.filter((r) => r.dataset.missed).length' '"3 0"'
shoot calls-tab
check "the rail has no missed-call badge" wait_for main 'return !document.querySelector("[data-qa=rail-calls] > span")' true
check "the missed filter shows no call" wait_for main "$PAGE click('[data-qa=calls-filter-missed]'); return document.querySelectorAll('[data-qa=call-row]').length" 0

quit_clients A
[ $failures -eq 0 ] || { echo "--- stderr A"; grep -a '^\[shell\]\|\[arama\]' "$OUT/A-stderr.log" | tail -30; }
exit $((failures > 0))
