// @vitest-environment node
// The files tab and the directory with 5,000 items each, in Chromium against the local test
// workspace (the main window is the application's own, signed in through the login window): the
// time from switching to the tab to its first rows painted, the median of repeated switches.
// Baselines in the same run: a plain static list of 5,000 rows (name and one line of detail)
// built in the same page and browser, to its first paint; and the files tab's first page alone,
// as the page's own `api.meFiles` call (which here crosses to the test's native side in Node) and
// as the same REST request made from Node.
// Needs the native build (varnela-invoke, for the message cache); skipped without it.
import { suiteWindows, until } from "../../web/tests/e2e/browserWorkspace";
import { harnessAvailable } from "../../web/tests/e2e/invokeHarness";

const ITEMS = 5000;
const RUNS = Number(process.env.BENCH_RUNS ?? 9);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Switches the main window to the chats tab, then to `tab`, and answers the milliseconds until
// `selector` is in the page and a frame has been painted with it. A string, so that the runner
// leaves the page's dynamic import alone.
const switchScript = (tab: string, selector: string) => `(async () => {
  const chats = await import('/conversations/index.ts');
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  chats.setTab('chats');
  await frame();
  await frame();
  const t0 = performance.now();
  chats.setTab(${JSON.stringify(tab)});
  await new Promise((resolve) => {
    const check = () => (document.querySelector(${JSON.stringify(selector)}) ? resolve() : requestAnimationFrame(check));
    check();
  });
  await frame();
  return performance.now() - t0;
})()`;

// A plain list of `rows` rows in a scroller of the window's size, to its first painted frame.
function plainList(rows: number): Promise<number> {
  const t0 = performance.now();
  const box = document.createElement("div");
  box.style.cssText = "position:fixed;inset:0;overflow-y:auto;background:#fff;z-index:99;font:13px sans-serif";
  for (let i = 0; i < rows; i++) {
    const row = document.createElement("div");
    row.style.cssText = "display:flex;gap:10px;align-items:center;height:52px;padding:0 16px";
    const mark = document.createElement("div");
    mark.style.cssText = "width:40px;height:40px;border-radius:20px;background:#3B7F8A";
    const text = document.createElement("div");
    text.innerHTML = `<div>Kişi ${String(i).padStart(4, "0")}</div><div style="color:#777">Uzman · Satış</div>`;
    row.append(mark, text);
    box.appendChild(row);
  }
  document.body.appendChild(box);
  return new Promise((resolve) =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const took = performance.now() - t0;
        box.remove();
        resolve(took);
      }),
    ),
  );
}

(harnessAvailable() ? describe : describe.skip)("5,000 items in the files tab and the directory", () => {
  // React's production builds, as in the shipped bundle.
  process.env.NODE_ENV = "production";
  const suite = suiteWindows({
    channel: "varnela-views-bench",
    viewport: { width: 1280, height: 800 },
    production: true,
  });

  it("time to first rows against the REST page and a plain list", async () => {
    const { rig, windows } = suite();
    const { control, testclient, host, server } = rig;
    const users = Array.from({ length: ITEMS }, (_, i) => ({
      tenant: "acme",
      userId: `u-k${i}`,
      email: `k${i}@acme.test`,
      password: "Parola123!",
      name: `Kişi ${String(i).padStart(4, "0")}`,
      title: "Uzman",
      department: i % 2 ? "Satış" : "İnsan Kaynakları",
    }));
    const files = Array.from({ length: ITEMS }, (_, i) => ({
      fileId: `f-k${i}`,
      tenant: "acme",
      ownerId: "u-bob",
      conversationId: "c-ab",
      name: `rapor-${i}.${["pdf", "png", "txt", "mp4"][i % 4]}`,
      mime: ["application/pdf", "image/png", "text/plain", "video/mp4"][i % 4],
      sizeBytes: 256,
    }));
    const messages = files.map((f, i) => ({
      convId: "c-ab",
      senderId: "u-bob",
      fileId: f.fileId,
      minutesAgo: ITEMS - i,
    }));
    await control.post("/seed", { users, files, messages });

    const { main, login } = await windows.signIn();
    const inMain = <T>(body: string) =>
      main.evaluate(`(async () => { const store = await import('/store/index.ts'); ${body} })()`) as Promise<T>;
    await until(
      async () =>
        (await inMain<number>("return store.getState().directory.length;")) >= ITEMS &&
        !(await inMain<boolean>("return store.getState().booting;")),
      60_000,
    );
    const people = await inMain<number>("return store.getState().directory.length;");
    // Only main stays open, in front: a page in the background gets few animation frames.
    await login.close();
    await main.bringToFront();

    const directory: number[] = [];
    const filesTab: number[] = [];
    const plain: number[] = [];
    const rest: number[] = [];
    const pageApi: number[] = [];
    const api = testclient.apiClient(host, { ca: server.caPath });
    await api.login("alice@acme.test", "Parola123!");
    let pageItems = 0;
    for (let i = 0; i < RUNS; i++) {
      directory.push((await main.evaluate(switchScript("directory", '[data-qa="dir-row"]'))) as number);
      filesTab.push((await main.evaluate(switchScript("files", '[data-qa="files-row"]'))) as number);
      plain.push(await main.evaluate(plainList, ITEMS));
      pageApi.push(
        (await main.evaluate(`(async () => {
          const { api } = await import('/session/index.ts');
          const t0 = performance.now();
          await api.meFiles('all', null, 50);
          return performance.now() - t0;
        })()`)) as number,
      );
      const t0 = performance.now();
      const r = await api.call("GET", "/me/files", { query: { type: "all", limit: 50 } });
      rest.push(performance.now() - t0);
      pageItems = r.json().items.length;
    }
    const shown = await main.evaluate(() => document.querySelectorAll('[data-qa="files-row"]').length);
    const ms = (x: number) => `${x.toFixed(1).padStart(7)} ms`;
    const row = (name: string, xs: number[], base: number, baseName: string) =>
      `${name.padEnd(34)} ${ms(median(xs))} | ${baseName.padEnd(30)} ${ms(base)} | ratio ${(median(xs) / base).toFixed(2)}`;
    const p = median(plain);
    const r = median(rest);
    console.log(
      [
        `[bench] ${people} people in the directory, ${ITEMS} files shared with Alice; median of ${RUNS} tab switches`,
        row("directory: first rows", directory, p, `plain list of ${ITEMS} rows`),
        row("files tab: first rows", filesTab, p, `plain list of ${ITEMS} rows`),
        row("files tab: first rows", filesTab, median(pageApi), "its first page, the page's call"),
        row("files tab: first rows", filesTab, r, `its first page (${pageItems} items) from Node`),
        `[bench] the files tab shows ${shown} rows after its first page`,
      ].join("\n"),
    );
    expect(people).toBeGreaterThanOrEqual(ITEMS);
  });
});
