// @vitest-environment node
// Scrolling a chat of 400 rows of mixed content (texts short and long, replies, reactions, files,
// images, own messages, system rows, deleted marks, mentions, day rows) in Chromium: the frame
// times from requestAnimationFrame deltas while the list is scrolled a fixed distance per frame,
// median and 95th percentile. The baseline, in the same run and the same browser, scrolls a plain
// static list of the same 400 texts the same way; the ratios compare the two.
import type { Browser, Page } from "playwright-core";
import { launchChromium, startDevServer, type DevServer } from "../../web/tests/e2e/harness";

const ROWS = 400;
const FRAMES = 600;
const STEP_PX = 90;
const ROUNDS = 3;

const quantile = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

// Fills the chat with `rows` messages cycling through the kinds a chat shows.
function fillChat(rows: number): void {
  const store = (window as unknown as { __mainStore: { setState: (s: unknown) => void } }).__mainStore;
  const now = Date.now();
  const long =
    "Bugünkü sürümde değişenler: giriş ekranı yenilendi, bildirimler gruplanıyor, arama daha hızlı. " +
    "Ayrıntılar sürüm notlarında; sorunları bu başlıkta toplayalım, lütfen ekran görüntüsüyle yazın.";
  const people = [
    ["u_bora", "Bora Bilgin"],
    ["u_cem", "Cem Yıldız"],
    ["u_deniz", "Deniz Aydın"],
  ];
  const msgs = Array.from({ length: rows }, (_, i) => {
    const minutesAgo = (rows - i) * 37;
    const at = new Date(now - minutesAgo * 60_000);
    const [senderId, who] = people[i % 3]!;
    const base = {
      id: `b${i}`,
      seq: i + 1,
      in: true,
      senderId,
      who,
      time: at.toTimeString().slice(0, 5),
      sentAt: at.toISOString(),
    };
    const own = { in: false, senderId: "u_alice", who: undefined, state: "read" };
    switch (i % 10) {
      case 0:
        return { ...base, text: `Kısa not ${i}` };
      case 1:
        return { ...base, text: `${long} (${i})` };
      case 2:
        return { ...base, ...own, text: `Tamam, bakıyorum ${i}` };
      case 3:
        return {
          ...base,
          text: `Katılıyorum ${i}`,
          reply: { id: `b${i - 1}`, name: "Siz", text: `Tamam, bakıyorum ${i - 1}` },
        };
      case 4:
        return {
          ...base,
          text: `Harika haber ${i}`,
          reactions: [
            { emoji: "🎉", count: 3, mine: true },
            { emoji: "👍", count: 1, mine: false },
          ],
        };
      case 5:
        return { ...base, file: { fileId: `f${i}`, name: `rapor-${i}.pdf`, size: "284 KB", mime: "application/pdf" } };
      case 6:
        return { ...base, img: { fileId: `g${i}`, color: "#3B7F8A", label: `ekran-${i}.png` } };
      case 7:
        return { ...base, system: { kind: "member_joined", params: { name: "Ece Kara" } } };
      case 8:
        return { ...base, deletedAt: at.toISOString() };
      default:
        return {
          ...base,
          text: `@Alice Aksoy şuna bakar mısın? ${i}`,
          mentions: [{ userId: "u_alice", offset: 0, length: 12 }],
        };
    }
  });
  store.setState({ msgs: { c_team: msgs }, historyDone: { c_team: true }, unreadMarker: {} });
}

// Scrolls `selector` up from the bottom and back, `step` px per frame, for `frames` frames, and
// returns the deltas between animation frames in milliseconds.
function scrollFrames(args: { selector: string; frames: number; step: number }): Promise<number[]> {
  const el = document.querySelector<HTMLElement>(args.selector)!;
  el.scrollTop = el.scrollHeight;
  return new Promise((resolve) => {
    const deltas: number[] = [];
    let dir = -1;
    let last = 0;
    const frame = (t: number) => {
      if (last) deltas.push(t - last);
      last = t;
      el.scrollTop += dir * args.step;
      if (el.scrollTop <= 0) dir = 1;
      else if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) dir = -1;
      if (deltas.length >= args.frames) resolve(deltas);
      else requestAnimationFrame(frame);
    };
    // Two frames to settle the first layout before measuring.
    requestAnimationFrame(() => requestAnimationFrame(frame));
  });
}

// The same texts as a plain static list in a scroller of the same size.
function plainList(rows: number): void {
  const box = document.createElement("div");
  box.id = "plain";
  box.style.cssText = "height:600px;width:900px;overflow-y:auto;font:13.5px/19px sans-serif";
  for (let i = 0; i < rows; i++) {
    const row = document.createElement("div");
    row.style.cssText = "margin:4px 16px;padding:8px 12px;border-radius:12px;background:#eef3f3;max-width:60%";
    row.textContent = `Satır ${i}: ` + "Bugünkü sürümde değişenler, ayrıntılar sürüm notlarında.".repeat(1 + (i % 3));
    box.appendChild(row);
  }
  document.body.appendChild(box);
}

let server: DevServer;
let browser: Browser;

async function measure(page: Page, selector: string): Promise<number[]> {
  const all: number[] = [];
  for (let r = 0; r < ROUNDS; r++)
    all.push(...(await page.evaluate(scrollFrames, { selector, frames: FRAMES / ROUNDS, step: STEP_PX })));
  return all;
}

describe("message list scrolling", () => {
  // React's production builds, as in the shipped bundle: the development builds' checks cost
  // several times the rendering they check.
  process.env.NODE_ENV = "production";
  beforeAll(async () => {
    server = await startDevServer([], { production: true });
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("frame times of 400 mixed rows against a plain list", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(`${server.url}/tests/pages/main.html?lang=tr&theme=light&scene=chat`);
    await page.waitForSelector('body[data-ready="1"]');
    await page.evaluate(fillChat, ROWS);
    await page.waitForSelector('[data-msg-id^="b"]');
    await page.waitForTimeout(300);
    const list = await measure(page, '[data-testid="message-list"] [data-virtuoso-scroller]');

    const plain = await context.newPage();
    await plain.setContent("<!doctype html><html><body style='margin:0'></body></html>");
    await plain.evaluate(plainList, ROWS);
    const base = await measure(plain, "#plain");
    await context.close();

    const row = (name: string, xs: number[]) =>
      `${name.padEnd(22)} median ${quantile(xs, 0.5).toFixed(2)} ms  p95 ${quantile(xs, 0.95).toFixed(2)} ms  max ${Math.max(...xs).toFixed(2)} ms  over 20 ms ${xs.filter((x) => x > 20).length}/${xs.length} frames`;
    console.log(
      [
        `scrolling ${ROWS} mixed rows, ${STEP_PX} px per frame`,
        row("message list", list),
        row("plain list (baseline)", base),
        `ratio median ${(quantile(list, 0.5) / quantile(base, 0.5)).toFixed(2)}  p95 ${(quantile(list, 0.95) / quantile(base, 0.95)).toFixed(2)}`,
      ].join("\n"),
    );
    expect(list.length).toBe(FRAMES);
  });
});
