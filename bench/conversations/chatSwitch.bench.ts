// @vitest-environment node
// Switching between two open chats and opening a chat never opened before, each of 1,000
// messages, in the main window (the application's own, React's production builds) in Chromium
// against the local test workspace: the time from the click on the chat's row to the chat's last
// row painted. The baseline, in the same page and run, builds the same rows (their texts, as
// static DOM in a scroller of the list's size) to their first painted frame.
// Needs the native build (varnela-invoke, for the message cache); skipped without it.
import { suiteWindows, until } from "../../web/tests/e2e/browserWorkspace";
import { harnessAvailable } from "../../web/tests/e2e/invokeHarness";

const MESSAGES = 1000;
const FRESH_CHATS = 7;
const SWITCHES = Number(process.env.BENCH_RUNS ?? 20);

const quantile = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const spread = (xs: number[]) =>
  `median ${quantile(xs, 0.5).toFixed(1)} ms, p95 ${quantile(xs, 0.95).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, n ${xs.length})`;

// Clicks the chat's row and answers the milliseconds until the chat's newest row is in the page,
// shown (not hidden while the list places itself), and a frame has been painted with it. A
// string, so that the runner leaves it as it is.
const openScript = (chatId: string, lastText: string, shownId: string) => `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  await frame();
  const row = document.querySelector('[data-qa="chat-row"][data-chat-id="${chatId}"]');
  const t0 = performance.now();
  row.click();
  const ok = await new Promise((resolve) => {
    const give = setTimeout(() => resolve(false), 20000);
    const check = () => {
      const rows = document.querySelectorAll('[data-msg-id]');
      const last = rows[rows.length - 1];
      if (last && last.dataset.msgId !== ${JSON.stringify(shownId)} && last.textContent.includes(${JSON.stringify(lastText)}) && last.checkVisibility({ visibilityProperty: true })) {
        clearTimeout(give);
        resolve(true);
      } else requestAnimationFrame(check);
    };
    check();
  });
  if (!ok) {
    const rows = [...document.querySelectorAll('[data-msg-id]')];
    throw new Error('chat ${chatId} did not show its newest row: ' + rows.slice(-2).map((r) => r.dataset.msgId + ' ' + r.textContent).join(' | '));
  }
  await frame();
  const rows = document.querySelectorAll('[data-msg-id]');
  return { ms: performance.now() - t0, rows: rows.length, last: rows[rows.length - 1].dataset.msgId };
})()`;

// The same number of rows with the same texts, built as static DOM in a scroller of the message
// list's size, to its first painted frame.
const staticScript = (rows: number) => `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const texts = [...document.querySelectorAll('[data-msg-id]')].map((e) => e.textContent);
  while (texts.length < ${rows}) texts.push('text ' + texts.length);
  await frame();
  const t0 = performance.now();
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;inset:80px 0 60px 320px;overflow:auto;background:#fff;z-index:99';
  for (const text of texts.slice(0, ${rows})) {
    const row = document.createElement('div');
    row.style.cssText = 'padding:6px 12px;font:13.5px sans-serif';
    const who = document.createElement('div');
    who.textContent = 'Bora Bulut';
    const body = document.createElement('div');
    body.textContent = text;
    row.append(who, body);
    box.append(row);
  }
  document.body.append(box);
  box.scrollTop = box.scrollHeight;
  await frame();
  const ms = performance.now() - t0;
  box.remove();
  await frame();
  return ms;
})()`;

const maybe = harnessAvailable() ? describe : describe.skip;

maybe("chat switch and chat open", () => {
  // React's production builds, as in the shipped bundle.
  process.env.NODE_ENV = "production";
  const suite = suiteWindows({
    channel: "varnela-chat-switch-bench",
    viewport: { width: 1280, height: 800 },
    production: true,
  });

  it("two open chats switched, and chats never opened before", async () => {
    const { rig, windows } = suite();
    const chats = ["c-big-a", "c-big-b", ...Array.from({ length: FRESH_CHATS }, (_, i) => `c-fresh-${i}`)];
    await rig.control.post("/seed", {
      conversations: chats.map((id, i) => ({
        id,
        tenant: "acme",
        type: "group",
        name: `Büyük ${i}`,
        memberIds: ["u-alice", "u-bob", "u-carol"],
      })),
      messages: chats.map((convId, i) => ({ convId, senderId: i % 2 ? "u-bob" : "u-carol", count: MESSAGES })),
    });
    const { main, login } = await windows.signIn();
    const chatCount = () =>
      main.evaluate(`(async () => (await import('/store/index.ts')).getState().chats.length)()`) as Promise<number>;
    await until(async () => (await chatCount()) >= chats.length + 2, 30000);
    // A page in the background gets no animation frames.
    await login.close();
    await main.bringToFront();
    // The seed's messages read "Mesaj 1" … "Mesaj n"; each chat's newest has an id of its own.
    const last = `Mesaj ${MESSAGES}`;
    let shown = "";
    const open = async (id: string) => {
      const r = (await main.evaluate(openScript(id, last, shown))) as { ms: number; rows: number; last: string };
      shown = r.last;
      return r;
    };

    // Two chats opened once, then switched between.
    await open("c-big-a");
    await open("c-big-b");
    const switches: number[] = [];
    const base: number[] = [];
    let rows = 0;
    for (let i = 0; i < SWITCHES; i++) {
      const r = await open(i % 2 ? "c-big-b" : "c-big-a");
      switches.push(r.ms);
      rows = r.rows;
      base.push((await main.evaluate(staticScript(rows))) as number);
    }

    // Where a switch's time goes: the page's own counters over eight more switches.
    const cdp = await main.context().newCDPSession(main);
    await cdp.send("Performance.enable");
    const metrics = async () =>
      new Map(
        ((await cdp.send("Performance.getMetrics")).metrics as { name: string; value: number }[]).map((m) => [
          m.name,
          m.value,
        ]),
      );
    const m0 = await metrics();
    for (let i = 0; i < 8; i++) await open(i % 2 ? "c-big-b" : "c-big-a");
    const m1 = await metrics();
    const per = (name: string, scale = 1000) => (((m1.get(name) ?? 0) - (m0.get(name) ?? 0)) * scale) / 8;
    const where = `main thread ${per("TaskDuration").toFixed(0)} ms: script ${per("ScriptDuration").toFixed(0)}, layout ${per(
      "LayoutDuration",
    ).toFixed(0)} (${per("LayoutCount", 1).toFixed(1)} layouts), style ${per("RecalcStyleDuration").toFixed(0)}`;

    // Chats never opened: the first click on each.
    const opens: number[] = [];
    const openBase: number[] = [];
    let openRows = 0;
    for (let i = 0; i < FRESH_CHATS; i++) {
      const r = await open(`c-fresh-${i}`);
      opens.push(r.ms);
      openRows = r.rows;
      openBase.push((await main.evaluate(staticScript(openRows))) as number);
    }

    const load = (await import("node:os"))
      .loadavg()
      .map((x) => x.toFixed(2))
      .join(" ");
    console.log(
      [
        `[bench] chat switch and open, chats of ${MESSAGES} messages, load ${load}`,
        `[bench]   switch between two open chats (${rows} rows drawn) ${spread(switches)}; goal p95 within 100 ms`,
        `[bench]   the same rows as static DOM (base)              ${spread(base)}`,
        `[bench]   a switch's ${where}`,
        `[bench]   open a chat never opened (${openRows} rows drawn)   ${spread(opens)}; goal within 120 ms`,
        `[bench]   the same rows as static DOM (base)              ${spread(openBase)}`,
        `[bench]   ratios of medians: switch ${(quantile(switches, 0.5) / quantile(base, 0.5)).toFixed(2)}, open ${(
          quantile(opens, 0.5) / quantile(openBase, 0.5)
        ).toFixed(2)}`,
      ].join("\n"),
    );
    expect(switches.length).toBe(SWITCHES);
  }, 300000);
});
