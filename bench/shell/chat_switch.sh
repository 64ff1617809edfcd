#!/usr/bin/env bash
# How soon a chat's rows are drawn after a click in the chat list, in the shipped executable under
# Xvfb, against the same rows put into the same page as static DOM, interleaved in one run (the
# order taking turns sample by sample):
#   switch  two chats of 1,000 messages, both opened once before, shown in turn
#   open    the first open of a chat of 1,000 messages (a chat of its own for each sample)
#   static  the rows the client drew for that chat (the list's rows as HTML, taken after it was
#           first drawn) put into a box of the list's size and place above the page, scrolled to
#           its end as the list is, then removed
# Each is counted in the page from just before the click (or the insertion) to the moment after
# the frame in which the DOM first shows the chat's last message as the list's last row: a
# requestAnimationFrame after a mutation shows it, then a message posted from that callback, which
# runs once that frame has been drawn. The shipped executable has no test hooks: the page is
# reached through the engine's own remote debugging port (cdp.mjs). Printed: the medians, p95 and
# spread of each, their ratios and the load.
# Usage: [PROFILE=DIR] chat_switch.sh VARNELA OUT [SAMPLES]   (VARNELA: the release executable,
# src/shell/varnela; SAMPLES: rounds, each two switches and one open, 20 unless given)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# The client runs with an unlocked login keyring, as in a desktop session (see the sign-in test).
export VARNELA_BIN="$1"
BIN="$ROOT/tests/signin/with-keyring.sh" OUT="$2"
SAMPLES_N=${3:-20}
SERVER_DIR="$ROOT/testing/workspace"
. "$ROOT/bench/shell/workspace.sh"
need_workspace "$SERVER_DIR" node curl python3 gnome-keyring-daemon
. "$ROOT/tests/shell/hooks.sh"
export VARNELA_SERVICE_DOMAINS=.varnela.test
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
start_workspace "$SERVER_DIR" "$OUT/server.log" || exit 1

DEBUG_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$DEBUG_PORT
SAMPLES="$OUT/samples.txt"
: >"$SAMPLES"
trap '' PIPE

# Alice's chats for the run: c-sw-a and c-sw-b to switch between, c-big-0 (opened once before the
# samples) and c-big-1..N to open (and ten more for the profile of opens, with PROFILE set); 1,000 messages each from three senders, of a few lengths, over
# some days (so with date rows), all read, so each opens at its end. Each chat's last message says
# which chat it is in.
OPENS_N=$SAMPLES_N
[ -n "${PROFILE:-}" ] && OPENS_N=$((SAMPLES_N + 10))
python3 - "$OPENS_N" >"$TMP/seed.json" <<'PY'
import json, sys, time
n = int(sys.argv[1])
now = int(time.time() * 1000)
ids = ["c-sw-a", "c-sw-b"] + ["c-big-%d" % i for i in range(n + 1)]
words = "toplantı notları ekler tasarım sürüm görev kartı bildirim ayarları test ortamı derleme".split()
convs, msgs = [], []
for k, cid in enumerate(ids):
    convs.append({"id": cid, "tenant": "acme", "type": "group", "name": "Arşiv %s" % cid[2:], "memberIds": ["u-alice", "u-bob", "u-carol"],
                  "admins": ["u-alice"], "createdAt": now - 5 * 24 * 3600 * 1000 - k * 1000, "readAll": True})
    for i in range(1000):
        who = ("u-bob", "u-carol", "u-alice")[i % 3]
        text = "%s %d: %s" % (cid, i + 1, " ".join(words[: 2 + (i * 7) % len(words)]))
        if i == 999:
            text = "%s son mesaj" % cid
        msgs.append({"convId": cid, "senderId": who, "text": text, "minutesAgo": 3 * 24 * 60 - i * 4})
print(json.dumps({"conversations": convs, "messages": msgs}))
PY
curl -fsS -X POST -H 'content-type: application/json' --data-binary @"$TMP/seed.json" "$CONTROL/seed" >/dev/null ||
  { echo "FAIL the chats were not seeded"; exit 1; }

start_shell "$OUT/client.log"
page_sign_in_alice || { echo "FAIL the client did not sign in"; exit 1; }
page_until main 'return document.querySelector("[data-window=main]")?.dataset.authed ?? null' '"true"' || exit 1
page_until main "return !!document.querySelector('[data-window=main] [data-chat-id=c-big-$OPENS_N]')" true || exit 1

# The page's side, defined once: `bench.client(id)` clicks the chat's row and `bench.still(id, of)`
# puts the rows taken from chat OF into the page as static DOM, showing chat ID's last message;
# each answers its milliseconds, or null when the rows did not show within 30 s.
page main '
const scrollerOf = (root) => root.querySelector("[data-testid=message-list] [data-virtuoso-scroller]");
const lastText = (root) => [...root.querySelectorAll("[data-qa=msg]")].at(-1)?.textContent ?? "";
// Waits until shown() holds after a change of the DOM, then for the frame that draws it.
const painted = (t0, shown, act) => new Promise((resolve) => {
  let done = false;
  const finish = () => {
    done = true;
    observer.disconnect();
    clearTimeout(guard);
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now() - t0);
      channel.port2.postMessage(0);
    });
  };
  const observer = new MutationObserver(() => { if (!done && shown()) finish(); });
  const guard = setTimeout(() => { observer.disconnect(); resolve(null); }, 30000);
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["style"] });
  act();
  if (!done && shown()) finish();
});
window.__bench = {
  rows: {},
  client(id) {
    const row = document.querySelector(`[data-window=main] [data-chat-id=${id}]`);
    if (!row) return Promise.resolve(null);
    const want = `${id} son mesaj`;
    const shown = () => { const s = scrollerOf(document); return !!s && s.style.visibility !== "hidden" && lastText(s).includes(want); };
    return painted(performance.now(), shown, () => row.click()).then((ms) => {
      const s = scrollerOf(document);
      if (ms !== null && !this.rows[id]) this.rows[id] = { html: s.innerHTML, rect: s.getBoundingClientRect().toJSON() };
      return ms;
    });
  },
  still(id, of) {
    const taken = this.rows[of];
    if (!taken) return Promise.resolve(null);
    const want = `${id} son mesaj`;
    const html = taken.html.split(`${of} son mesaj`).join(want);
    const box = document.createElement("div");
    const r = taken.rect;
    box.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;overflow:hidden;background:var(--bg, #fff);z-index:10`;
    return painted(performance.now(), () => box.isConnected && lastText(box).includes(want), () => {
      box.innerHTML = html;
      document.body.appendChild(box);
      // The rows sit below the room the list keeps for the rows above them: shown at the end, as
      // in the list.
      box.scrollTop = box.scrollHeight;
    }).then((ms) => {
      const last = [...box.querySelectorAll("[data-qa=msg]")].at(-1)?.getBoundingClientRect();
      this.seen = !!last && last.bottom <= r.bottom + 1 && last.top >= r.top - 1;
      box.remove();
      return ms;
    });
  },
};
return true' >/dev/null || { echo "FAIL the page did not take the benchmark's script"; exit 1; }

sample() { # kind, script: appends "KIND MS" (or "KIND-missed")
  local ms
  ms=$(page main "return window.__bench.$2")
  if [ -n "$ms" ] && [ "$ms" != null ]; then
    echo "$1 $ms" >>"$SAMPLES"
  else
    echo "  $1: the rows did not show (${ms:-no answer})"
    echo "$1-missed" >>"$SAMPLES"
  fi
}

# Warm-up, not counted: each chat to switch between opened once, and one chat of 1,000 opened
# (whose rows stand for every open's static baseline: the chats are alike but for their names).
for id in c-sw-a c-sw-b c-big-0 c-sw-a; do
  [ "$(page main "return window.__bench.client('$id').then((ms) => ms !== null)")" = true ] ||
    { echo "FAIL chat $id did not open"; exit 1; }
done
# The static rows are drawn where the list draws its own: the last one inside the box.
[ "$(page main "return window.__bench.still('c-sw-b', 'c-sw-b').then((ms) => ms !== null && window.__bench.seen)")" = true ] ||
  { echo "FAIL the static rows did not show their last row in view"; exit 1; }

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
# The switch samples, two per round (to b and back to a), and one open per round.
for n in $(seq "$SAMPLES_N"); do
  for to in c-sw-b c-sw-a; do
    if [ $((n % 2)) = 1 ]; then
      sample switch "client('$to')"
      sample switch-static "still('$to', '$to')"
    else
      sample switch-static "still('$to', '$to')"
      sample switch "client('$to')"
    fi
  done
  if [ $((n % 2)) = 1 ]; then
    sample open "client('c-big-$n')"
    sample open-static "still('c-big-$n', 'c-big-0')"
  else
    sample open-static "still('c-big-$n', 'c-big-0')"
    sample open "client('c-big-$n')"
  fi
  # Back to a, so the next round's switch starts from the same chat (not counted).
  page main "return window.__bench.client('c-sw-a')" >/dev/null
done
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)
# With PROFILE set (a folder), the page's CPU profile of ten switches, of ten first opens and of the
# rows put in as static DOM ten times, after the samples (cdp_profile.mjs prints where the time went;
# in an open, idle time is the page waiting on the cache, the server or the cursor store).
if [ -n "${PROFILE:-}" ]; then
  mkdir -p "$PROFILE"
  node "$ROOT/bench/shell/cdp_profile.mjs" "$DEBUG_PORT" main "const ms = []; for (let i = 0; i < 5; i++) for (const to of ['c-sw-b', 'c-sw-a']) ms.push(await window.__bench.client(to)); return ms.map(Math.round)" "$PROFILE/switch.cpuprofile" >"$PROFILE/switch.txt"
  node "$ROOT/bench/shell/cdp_profile.mjs" "$DEBUG_PORT" main "const ms = []; for (let i = $((SAMPLES_N + 1)); i <= $OPENS_N; i++) { ms.push(await window.__bench.client('c-big-' + i)); } return ms.map(Math.round)" "$PROFILE/open.cpuprofile" >"$PROFILE/open.txt"
  node "$ROOT/bench/shell/cdp_profile.mjs" "$DEBUG_PORT" main "const ms = []; for (let i = 0; i < 5; i++) for (const to of ['c-sw-b', 'c-sw-a']) ms.push(await window.__bench.still(to, to)); return ms.map(Math.round)" "$PROFILE/static.cpuprofile" >"$PROFILE/static.txt"
fi
page login "window.__VARNELA_IPC__.invoke('quit_app', {}); return true" >/dev/null
wait_exit

python3 - "$SAMPLES" "$LOAD_BEFORE" "$LOAD_AFTER" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
def of(kind):
    return sorted(float(r[1]) for r in rows if r[0] == kind)
def p95(v):
    return v[min(len(v) - 1, max(0, -(-95 * len(v) // 100) - 1))]
def line(name, v, goal=""):
    if not v:
        print("%-30s no samples" % name)
        return
    print("%-30s median %6.1f ms   p95 %6.1f ms   (%.1f-%.1f, n %d)%s" % (name, statistics.median(v), p95(v), v[0], v[-1], len(v), goal))
print("  load (1, 5, 15 min): %s at the start, %s at the end" % (sys.argv[2], sys.argv[3]))
ok = True
for kind, goal in (("switch", 100), ("open", 120)):
    client, still = of(kind), of(kind + "-static")
    missed = sum(1 for r in rows if r[0] == kind + "-missed")
    line("%s, client" % kind, client, "   (goal: p95 at most %d ms)" % goal)
    line("%s, the same rows static" % kind, still)
    if client and still:
        print("%-30s median %.2fx   p95 %.2fx   (goal: at most 4x)" % ("%s, client / static" % kind, statistics.median(client) / statistics.median(still), p95(client) / p95(still)))
    if missed:
        print("%-30s %d" % ("%s, rows never shown" % kind, missed))
    ok = ok and bool(client) and bool(still)
sys.exit(0 if ok else 1)
PY
