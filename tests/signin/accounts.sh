#!/usr/bin/env bash
# An account switch through the real binary while the workspace holds answers of the first
# account back: Alice's profile (GET /me), a history page of her chat and her upload are held;
# she signs out, Zeki signs in, and only then are the held answers let go. Zeki's main window,
# its local storage and the message cache file (read from outside with the cache's SQL tool)
# hold nothing of Alice, and her upload, cancelled at the sign-out, never reaches the store whole.
# The session bus offers no Secret Service, so the cache key is a plain owner-only file the test
# can read; the secret store works the same way otherwise.
set -uo pipefail
BIN="$1"
OUT="$2"
CACHE_SQL="$3"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"

. "$ROOT/tests/signin/two_accounts.sh"

mark() { control GET /log/mark | sed -n 's/.*"n":\([0-9]*\).*/\1/p'; }
# Waits for a request to the path (and method) after `since`, 30 s at most.
requested() { # path, since, [method]
  control GET "/log/wait?kind=http&path=$1&since=$2${3:+&method=$3}&timeoutMs=30000" >/dev/null
}

# Zeki, who shares nothing with Alice, and a chat of Alice's whose pages are held from the start.
control POST /seed '{"users": ['"$ZEKI_USER"'],
  "conversations": [{"id": "c-gizli", "tenant": "acme", "type": "group", "name": "alice-gizli grup", "memberIds": ["u-alice", "u-bob"], "admins": ["u-alice"]},
                    '"$ZEKI_CHAT"'],
  "messages": [{"convId": "c-gizli", "senderId": "u-bob", "text": "alice-gizli bir", "minutesAgo": 5},
               {"convId": "c-gizli", "senderId": "u-alice", "text": "alice-gizli iki", "minutesAgo": 4},
               '"$ZEKI_MESSAGE"']}' >/dev/null
control POST /faults/rest '{"path": "/conversations/c-gizli/messages", "holdAnswer": true, "times": 0}' >/dev/null

# Everything of Alice's that could show: her chats' texts, the held page's and the upload's name;
# in the cache also her name and id (the window may name her as a colleague in the directory).
ALICE_TEXTS='["Merhaba Bora", "İyiyim, teşekkürler", "alice-gizli", "alice-dosya"]'
ALICE_MARKS='["Alice Aksoy", "u-alice", "Merhaba Bora", "İyiyim, teşekkürler", "alice-gizli", "alice-dosya"]'
LEAKS='const marks = '"$ALICE_TEXTS"'; const places = {window: document.body.textContent, localStorage: JSON.stringify({...localStorage})}; return Object.entries(places).filter(([, text]) => marks.some((m) => text.includes(m))).map(([place]) => place).join(",")'
start_shell "$OUT/stderr.log"
since=$(mark)
sign_in_as alice@acme.test "Alice: "
check "Alice: her chats are listed" wait_for main "return !!document.querySelector('[data-qa=chat-row][data-chat-id=c-ab]')" true
check "Alice: a page of her held chat is asked for" requested /api/v1/conversations/c-gizli/messages "$since"

# Her profile is asked for again by a fresh start of main's page, and held.
control POST /faults/rest '{"path": "/me", "holdAnswer": true}' >/dev/null
since=$(mark)
hook eval main "setTimeout(() => location.reload(), 50); return true" >/dev/null
check "Alice: main's page asks for her profile again" requested /api/v1/me "$since" GET
check "Alice: main comes back signed in" wait_for main "return !!document.querySelector('[data-qa=chat-row][data-chat-id=c-ab]')" true
check "Alice: her chat opens" open_chat c-ab
check "Alice: her messages show" wait_for main "return document.querySelector('[data-testid=message-list]')?.textContent.includes('Merhaba Bora') ?? false" true

# Her file, larger than what the connection buffers: the store holds the upload once its head is
# in, so its body is still going out at the sign-out.
control POST /faults/store '{"method": "PUT", "mode": "hang"}' >/dev/null
since=$(mark)
hook eval main 'const dt = new DataTransfer(); dt.items.add(new File([new Uint8Array(24 << 20).fill(65)], "alice-dosya.txt", {type: "text/plain"})); const input = document.querySelector("[data-qa=attach-input]"); input.files = dt.files; input.dispatchEvent(new Event("change", {bubbles: true})); return true' >/dev/null
check "Alice: the file is staged and sent" wait_for main "const b = document.querySelector('[data-qa=send-button]'); if (!b || !document.querySelector('[data-qa=staged-file]')) return false; b.click(); return true" true
check "Alice: her upload reaches the store and is held" requested "/o/*" "$since" PUT
shot main "$(window_id 'varnela — Belkot')" 1-alice-held

# Alice signs out with her answers held, and Zeki signs in.
sign_out_alice
control DELETE /faults >/dev/null
sign_in_zeki

# Now the workspace lets go of every held answer, and of the held upload.
released=$(control POST /hung/release '{"answer": true}')
echo "     held when released: $released"
# How each request let go ended on the workspace: its answer written out whole, its connection
# gone (the client cancelled it), or still going on.
RELEASED=$(node -e 'console.log(JSON.parse(process.argv[1]).requests.join(" "))' "$released")
ends() {
  control GET "/log?kind=http" | node -e '
    let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const items = JSON.parse(s).items;
      for (const n of process.argv[1].split(" ").filter(Boolean).map(Number)) {
        const e = items.find((x) => x.n === n);
        console.log(`${n} ${e?.method} ${e?.path}: ${e?.doneAt ? "answered " + e.status : e?.aborted ? "cut" : "going on"}`);
      }
    });' "$RELEASED"
}
over() { ! ends | grep -q 'going on$'; }
check "every request let go is over on the workspace" wait_until 90 over
ends | sed 's/^/     let go: /'
# Late answers must change nothing. What the workspace wrote out before reaches the client
# before the answer to a request main makes now through the same native path, and main handles
# its replies in the order they arrive: once that answer is in and main has drawn, every late
# answer was taken and its effect, had it one, is shown.
FETCH="await window.__VARNELA_IPC__.invoke('api_fetch', {method: 'GET', url: 'https://$HOST/api/v1/me', headers: {}, followRedirects: true}); return true"
check "a request main makes after them is answered" wait_for main "$FETCH" true
drawn main
check "Zeki: main still names him" answers_now main "$NAMED_ZEKI" true
check "Zeki: his chat list is his alone" answers_now main "return [...document.querySelectorAll('[data-qa=chat-row]')].map((r) => r.dataset.chatId).join(',')" '"c-zeki"'
check "Zeki: main's window and local storage hold nothing of Alice" answers_now main "$LEAKS" '""'
shot main "$(window_id 'varnela — Belkot')" 2-zeki-after-release
uploads=$(control GET /state/users/u-alice/files)
check "Alice's upload was never completed ($uploads)" node -e 'const items = JSON.parse(process.argv[1]).items; process.exit(items.length > 0 && items.every((f) => !f.complete) ? 0 : 1)' "$uploads"
# Cancelled at the sign-out, the upload's connection is gone: the released request finds no body.
stored() { for id in $(node -e 'for (const f of JSON.parse(process.argv[1]).items) console.log(f.fileId)' "$uploads"); do control GET "/state/files/$id" | grep -q '"stored":null' || return 1; done; }
check "Alice's upload never reached the store whole" stored

quit_and_check_cache "$ALICE_MARKS"

[ $failures -eq 0 ] || { echo "--- stderr"; tail -30 "$OUT/stderr.log"; }
exit $((failures > 0))
