#!/usr/bin/env bash
# The native caches keep to their owner across an account switch, in the real binary: Alice opens
# a chat with a 64 MiB picture, whose put into the media cache is held after its first slice, and
# the chat's first read of the message cache is held before it leaves the page. She signs out,
# Zeki signs in and his chat is cached; only then do the held put and read go on. The native side
# refuses both as Alice's: the media folder (read from outside) and the message cache (read with
# the cache's SQL tool) hold nothing of hers, and the read answers nothing from Zeki's cache.
set -uo pipefail
BIN="$1"
OUT="$2"
CACHE_SQL="$3"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TENANT=acme SERVER_ARGS=()
. "$ROOT/tests/signin/workspace.sh"

. "$ROOT/tests/signin/two_accounts.sh"

# Alice's chat with the picture (64 MiB: sixteen slices of a raw body), and Zeki's chat.
control POST /seed '{"users": ['"$ZEKI_USER"'],
  "files": [{"fileId": "f-alice-resim", "tenant": "acme", "ownerId": "u-bob", "conversationId": "c-resim", "name": "alice-resim.png", "mime": "image/png", "sizeBytes": 67108864, "width": 640, "height": 480}],
  "conversations": [{"id": "c-resim", "tenant": "acme", "type": "group", "name": "alice-resim grup", "memberIds": ["u-alice", "u-bob"], "admins": ["u-alice"]},
                    '"$ZEKI_CHAT"'],
  "messages": [{"convId": "c-resim", "senderId": "u-bob", "text": "alice-resim metni", "minutesAgo": 6},
               {"convId": "c-resim", "senderId": "u-bob", "fileId": "f-alice-resim", "text": "", "minutesAgo": 5},
               '"$ZEKI_MESSAGE"']}' >/dev/null

MEDIA_DIR="$XDG_CACHE_HOME/com.tiskaro.varnela.desktop/media"
MARKER="$XDG_CACHE_HOME/com.tiskaro.varnela.desktop/media.owner"
ALICE_MARKS='["Alice Aksoy", "u-alice", "Merhaba Bora", "İyiyim, teşekkürler", "alice-resim"]'
# In main's page: the media cache's put is held after its first slice (its later slices wait on a
# gate before they are posted), and the message cache's reads wait before they are sent, while
# `__owners.holdReads` is on. Each call made meanwhile records how it ended.
HOLD='const ipc = window.__VARNELA_IPC__; const o = (window.__owners = {slices: 0, calls: [], holdReads: true});
let goSlices; const slicesGo = new Promise((r) => (goSlices = r)); o.releaseSlices = goSlices;
let goReads; const readsGo = new Promise((r) => (goReads = r)); o.releaseReads = goReads;
const realFetch = window.fetch.bind(window);
window.fetch = (url, init) => {
  const slice = init && init.headers && init.headers["Varnela-Body-Slice"];
  if (String(url).endsWith("/media_cache_put") && slice && !slice.startsWith("0/")) { o.slices += 1; return slicesGo.then(() => realFetch(url, init)); }
  return realFetch(url, init);
};
const READS = ["msgdb_latest_page", "msgdb_range", "msgdb_search", "msgdb_get_by_id"];
const realInvoke = ipc.invoke;
ipc.invoke = (cmd, payload, headers) => {
  const read = READS.includes(cmd);
  if (!o.holdReads || (!read && cmd !== "media_cache_put")) return realInvoke(cmd, payload, headers);
  const entry = {cmd, owner: (headers && headers.owner) || (payload && payload.owner) || null, outcome: "pending"};
  o.calls.push(entry);
  return (read ? readsGo : Promise.resolve()).then(() => realInvoke(cmd, payload, headers)).then(
    (v) => { entry.outcome = "answered"; return v; }, (e) => { entry.outcome = String(e); throw e; });
};
return true'
HOLD=$(tr '\n' ' ' <<<"$HOLD")  # a hook command is one line
CALLS='return JSON.stringify(window.__owners.calls.map((c) => c.cmd + "=" + c.outcome))'

start_shell "$OUT/stderr.log"
sign_in_as alice@acme.test "Alice: "
check "Alice: her chats are listed" wait_for main "return !!document.querySelector('[data-qa=chat-row][data-chat-id=c-resim]')" true
check "Alice: the media cache is hers" wait_until 90 grep -q 'u-alice' "$MARKER"
check "Alice: the holds are in place" wait_for main "$HOLD" true
check "Alice: the chat with the picture opens" open_chat c-resim
check "Alice: the picture's put is held after its first slice" wait_for main 'return window.__owners.slices > 0' true
check "Alice: a read of her message cache is held" wait_for main 'return window.__owners.calls.some((c) => c.cmd.startsWith("msgdb_") && c.outcome === "pending")' true
hook eval main 'window.__owners.holdReads = false; return true' >/dev/null
echo "     held: $(hook eval main "$CALLS")"

# Alice signs out with the put and the read held, and Zeki signs in.
sign_out_alice
sign_in_zeki
check "Zeki: the media cache is his" wait_until 90 grep -q 'u-zeki' "$MARKER"

# Now the held put and read go on: both are refused as Alice's.
hook eval main 'window.__owners.releaseSlices(); window.__owners.releaseReads(); return true' >/dev/null
check "the held calls have ended" wait_for main 'return window.__owners.calls.every((c) => c.outcome !== "pending")' true
ended=$(hook eval main "$CALLS")
echo "     ended: $ended"
check "the held put was refused as another account's" grep -q 'media_cache_put=medya önbelleği başka bir hesap için açık' <<<"$ended"
check "the held read was refused as another account's" grep -q 'msgdb_[a-z_]*=msgdb başka bir hesap için açık' <<<"$ended"
check "no held call was answered from Zeki's caches" bash -c '! grep -q "=answered" <<<"$1"' _ "$ended"
check "Zeki: main still names him" wait_for main "$NAMED_ZEKI" true

quit_and_check_cache "$ALICE_MARKS"
# The media folder, read from outside.
echo "     media folder: $(ls -l "$MEDIA_DIR" 2>/dev/null | tail -n +2 | awk '{print $5, $9}' | tr '\n' ';')"
check "the media folder is marked for Zeki" grep -q 'u-zeki' "$MARKER"
check "the media folder holds nothing of Alice's picture" bash -c '! ls "$1" 2>/dev/null | grep -q alice-resim' _ "$MEDIA_DIR"
check "the media folder holds no file of 64 MiB" bash -c '[ -z "$(find "$1" -type f -size +60M 2>/dev/null)" ]' _ "$MEDIA_DIR"

[ $failures -eq 0 ] || { echo "--- stderr"; tail -30 "$OUT/stderr.log"; }
exit $((failures > 0))
