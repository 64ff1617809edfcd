// @vitest-environment node
// Incoming messages from the server to their rows in the open chat, in Chromium against the local
// test workspace: the main window is the application's own, signed in as Alice with the chat with
// Bob open. The baseline is a bare Socket.IO client of the same user in the same page, connected
// to the same server: every message Bob sends reaches both, so the two are measured on the same
// messages, interleaved by construction. Then a burst of 2,000 messages as fast as the server
// takes them: the connection's drops, the time from the last send to the last row, and the main
// thread's busy time of the page for the burst.
import { describe, expect, it } from "vitest";
import { suiteWindows, until } from "../../web/tests/e2e/browserWorkspace";
import { harnessAvailable } from "../../web/tests/e2e/invokeHarness";

const SINGLES = 40;
const SPACING_MS = 250;
const BURST = 2000;

const now = () => performance.timeOrigin + performance.now();
const quantile = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))];
};
const spread = (xs: number[]) =>
  `median ${quantile(xs, 0.5).toFixed(2)} ms (p10 ${quantile(xs, 0.1).toFixed(2)}, p90 ${quantile(xs, 0.9).toFixed(2)}, n ${xs.length})`;

// In the page: the bare client's arrival time and the row's first appearance in the DOM of every
// message, by id, on the page's wall clock.
const PROBES = `(async () => {
  const { io } = await import('/node_modules/socket.io-client/dist/socket.io.esm.min.js');
  const session = await import('/session/index.ts');
  const s = await session.getSession();
  const token = await session.getAccessToken();
  const at = () => performance.timeOrigin + performance.now();
  const w = window;
  w.__bare = new Map();
  w.__dom = new Map();
  w.__app = new Map();
  const glue = await import('/realtime/realtimeService.ts');
  glue.getRealtimeClient().on('msg:new', (m) => { if (!w.__app.has(m.id)) w.__app.set(m.id, at()); });
  w.__drops = 0;
  const store = await import('/store/index.ts');
  store.useAppStore.subscribe((st, p) => { if (st.conn !== p.conn && (st.conn === 'reconnecting' || st.conn === 'offline')) w.__drops++; });
  new MutationObserver((records) => {
    const t = at();
    for (const r of records) for (const n of r.addedNodes) {
      if (!(n instanceof HTMLElement)) continue;
      const rows = n.matches('[data-msg-id]') ? [n] : n.querySelectorAll('[data-msg-id]');
      for (const row of rows) { const id = row.getAttribute('data-msg-id'); if (!w.__dom.has(id)) w.__dom.set(id, t); }
    }
  }).observe(document.body, { childList: true, subtree: true });
  const bare = io(session.realtimeBase(s.host), {
    auth: { token, device: { type: 'desktop', id: s.deviceId + '-bare' }, protocol: 1 },
    transports: ['websocket'], forceNew: true, reconnection: false,
  });
  bare.on('msg:new', (m) => { if (!w.__bare.has(m.id)) w.__bare.set(m.id, at()); });
  await new Promise((resolve) => bare.on('conn:ready', resolve));
})()`;

const maybe = harnessAvailable() ? describe : describe.skip;

maybe("realtime messages into the open chat", () => {
  // React's production builds, as in the shipped bundle: the development builds' checks cost
  // several times the rendering they check.
  process.env.NODE_ENV = "production";
  const suite = suiteWindows({
    channel: "varnela-realtime-bench",
    viewport: { width: 1100, height: 700 },
    production: true,
  });

  it("single messages against a bare client, then a burst of 2,000", async () => {
    const { rig, windows } = suite();
    const { main } = await windows.signIn();
    const state = <T>(expr: string) =>
      main.evaluate(
        `(async () => { const store = await import('/store/index.ts'); const s = store.getState(); return ${expr}; })()`,
      ) as Promise<T>;
    await until(
      async () =>
        (await state<number>("s.chats.length")) > 0 && ["connected", "flash"].includes(await state<string>("s.conn")),
    );
    await main.locator('[data-qa="chat-row"][data-chat-id="c-ab"]').click();
    await main.getByTestId("composer-input").waitFor();
    await main.evaluate(PROBES);

    const { testclient, host, server } = rig;
    const login = await testclient.apiClient(host, { ca: server.caPath }).login("bob@acme.test", "Parola123!");
    const bob = await testclient.connectSocket(host, {
      token: login.tokens.accessToken,
      deviceId: login.tokens.deviceId,
      ca: server.caPath,
    });
    await testclient.once(bob, "conn:ready", 5000);
    const send = (cmid: string, body: string) =>
      testclient.emitAck(bob, "msg:send", { convId: "c-ab", clientMessageId: cmid, type: "text", body }, 120000);
    const times = (ids: string[]) =>
      main.evaluate((list) => {
        const w = window as unknown as {
          __bare: Map<string, number>;
          __dom: Map<string, number>;
          __app: Map<string, number>;
        };
        return list.map((id) => [w.__bare.get(id) ?? NaN, w.__dom.get(id) ?? NaN, w.__app.get(id) ?? NaN]);
      }, ids);

    try {
      const bare: number[] = [];
      const dom: number[] = [];
      const app: number[] = [];
      for (let i = 0; i < SINGLES; i++) {
        const sentAt = now();
        const ack = await send(`one-${i}`, `tek ${i}`);
        const id = ack.data.message.id as string;
        await main.locator(`[data-msg-id="${id}"]`).waitFor();
        const [[b, d, a]] = await times([id]);
        // The first few warm the page's code paths.
        if (i >= 5) {
          bare.push(b - sentAt);
          dom.push(d - sentAt);
          app.push(a - sentAt);
        }
        await new Promise((r) => setTimeout(r, SPACING_MS));
      }

      const cdp = await main.context().newCDPSession(main);
      await cdp.send("Performance.enable");
      const busy = async () => {
        const { metrics } = await cdp.send("Performance.getMetrics");
        const of = (name: string) => metrics.find((m: { name: string }) => m.name === name)?.value ?? 0;
        return {
          task: of("TaskDuration"),
          script: of("ScriptDuration"),
          layout: of("LayoutDuration") + of("RecalcStyleDuration"),
        };
      };
      const before = await busy();
      const burstStart = now();
      const acks = await Promise.all(Array.from({ length: BURST }, (_, i) => send(`burst-${i}`, `dalga ${i}`)));
      const lastSent = now();
      const lastId = acks.at(-1).data.message.id as string;
      await main.locator(`[data-msg-id="${lastId}"]`).waitFor({ timeout: 120000 });
      const [[, lastShown]] = await times([lastId]);
      const after = await busy();
      const drops = await main.evaluate(() => (window as unknown as { __drops: number }).__drops);
      const load = (await import("node:os"))
        .loadavg()
        .map((x) => x.toFixed(2))
        .join(" ");

      const ratio = quantile(dom, 0.5) / quantile(bare, 0.5);
      console.log(
        [
          `[bench] realtime: single messages from Bob into the open chat, load ${load}`,
          `[bench]   server to row in the DOM      ${spread(dom)}`,
          `[bench]   server to bare client (base)  ${spread(bare)}`,
          `[bench]   server to the client's socket ${spread(app)}`,
          `[bench]   ratio of medians ${ratio.toFixed(2)} (goal at most 3); row after the client's socket, median ${quantile(
            dom.map((d, i) => d - app[i]),
            0.5,
          ).toFixed(2)} ms`,
          `[bench] burst of ${BURST}: sent in ${(lastSent - burstStart).toFixed(0)} ms; last row ${(lastShown - lastSent).toFixed(0)} ms after the last send (goal within 5000); drops ${drops}`,
          `[bench]   page main thread busy ${(after.task - before.task).toFixed(2)} s (script ${(after.script - before.script).toFixed(2)} s, style and layout ${(after.layout - before.layout).toFixed(2)} s)`,
        ].join("\n"),
      );
      expect(drops).toBe(0);
    } finally {
      bob.close();
    }
  }, 300000);
});
