// A burst of 1,000 incoming messages across 50 conversations, each already holding 390 rows:
// how many rows the store keeps afterwards (the trim bounds it), the time per event, and
// how many chat rows change per event (a row re-renders when its selected item changes).
// The baseline is the same burst merged without the trim, measured in the same run.
import { createTestBackend } from "../../web/platform/testing/testBackend";
import { setBackend } from "../../web/platform/native";
import { initI18n } from "../../web/i18n";
import {
  getState,
  resetAppStore,
  setState,
  useAppStore,
  type ChatItem,
  type ViewMessage,
} from "../../web/store";
import { applyIncomingMessages, LIST_CAP, TRIM_TO } from "../../web/conversations/testSupport";
import type { CoreMessage } from "../../web/realtime";

const CONVS = 50;
const EVENTS = 1000;
const PRELOAD = 390;

const chat = (i: number): ChatItem => ({
  id: `c${i}`,
  type: "direct",
  name: `Kişi ${i}`,
  initials: "K",
  peerUserId: `u${i}`,
  avatarUrl: null,
  unread: 0,
  last: "",
  time: "",
  lastSeq: PRELOAD,
  myLastReadSeq: PRELOAD,
  minDeliveredSeq: 0,
  minReadSeq: 0,
});
const row = (seq: number): ViewMessage => ({
  id: `p${seq}`,
  seq,
  in: true,
  senderId: "u",
  text: "x".repeat(80),
  time: "",
  sentAt: "",
});
const msg = (conv: number, seq: number): CoreMessage => ({
  id: `m${conv}-${seq}`,
  convId: `c${conv}`,
  seq,
  senderId: `u${conv}`,
  type: "text",
  body: "y".repeat(80),
  createdAt: "2026-12-15T10:00:00Z",
  extraData: { senderName: "B" },
});

function seed(): void {
  resetAppStore();
  const msgs: Record<string, ViewMessage[]> = {};
  for (let i = 0; i < CONVS; i++) msgs[`c${i}`] = Array.from({ length: PRELOAD }, (_, k) => row(k + 1));
  setState({
    authed: true,
    me: { userId: "me", name: "Ben" },
    chats: Array.from({ length: CONVS }, (_, i) => chat(i)),
    msgs,
  });
}

// The same merge without the trim: every row is kept.
function untrimmed(convId: string, list: CoreMessage[]): void {
  setState((s) => ({
    msgs: {
      ...s.msgs,
      [convId]: [
        ...(s.msgs[convId] ?? []),
        ...list.map((m) => ({
          id: m.id,
          seq: m.seq,
          in: true,
          senderId: m.senderId,
          text: m.body,
          time: "",
          sentAt: m.createdAt,
        })),
      ],
    },
  }));
}

function run(apply: (convId: string, list: CoreMessage[]) => void) {
  seed();
  const rowsOf = () => Object.values(getState().msgs).reduce((n, l) => n + l.length, 0);
  let renders = 0;
  const selected = new Map<string, ChatItem | undefined>();
  for (let i = 0; i < CONVS; i++) selected.set(`c${i}`, getState().chats[i]);
  const stop = useAppStore.subscribe((s) => {
    for (const [id, prev] of selected) {
      const now = s.chats.find((c) => c.id === id);
      if (now !== prev) {
        renders += 1;
        selected.set(id, now);
      }
    }
  });
  const started = performance.now();
  for (let e = 0; e < EVENTS; e++) {
    const conv = e % CONVS;
    apply(`c${conv}`, [msg(conv, PRELOAD + 1 + Math.floor(e / CONVS))]);
  }
  const ms = performance.now() - started;
  stop();
  return { ms, rows: rowsOf(), renders };
}

describe("burst of msg:new", () => {
  it("keeps memory bounded by the trim and re-renders one chat row per event", async () => {
    setBackend(createTestBackend({ label: "main", handlers: {} }));
    await initI18n();
    const base = run(untrimmed);
    const real = run((convId, list) => applyIncomingMessages(convId, list, false));
    console.log(`[bench] burst: ${EVENTS} msg:new over ${CONVS} conversations of ${PRELOAD} rows`);
    console.log(
      `[bench] rows held: ${real.rows} (baseline without trim ${base.rows}, ratio ${(real.rows / base.rows).toFixed(3)})`,
    );
    console.log(`[bench] chat rows changed per event: ${(real.renders / EVENTS).toFixed(2)}`);
    console.log(
      `[bench] time per event: ${((real.ms / EVENTS) * 1000).toFixed(0)} µs (baseline ${((base.ms / EVENTS) * 1000).toFixed(0)} µs, ratio ${(real.ms / base.ms).toFixed(2)})`,
    );
    expect(real.rows).toBeLessThanOrEqual(CONVS * LIST_CAP);
    expect(real.rows).toBeLessThan(base.rows);
    expect(real.renders).toBe(EVENTS);
    expect(TRIM_TO).toBe(150);
  });
});
