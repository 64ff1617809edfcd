// The open chat follows a burst of incoming messages to its newest row, on a page slowed as a
// loaded machine slows it (the rows then come faster than the list's smooth scroll moves).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext } from 'playwright-core';
import { collectPageErrors, launchChromium, startDevServer, type DevServer } from './harness';

let server: DevServer;
let browser: Browser;
let context: BrowserContext;

beforeAll(async () => {
  server = await startDevServer();
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe('following the end', () => {
  it('a burst of 2,000 incoming messages in batches ends with its newest row whole in view', async () => {
    const page = await context.newPage();
    const errors = collectPageErrors(page);
    await page.goto(`${server.url}/tests/pages/main.html?lang=tr&theme=light&scene=scroll`);
    await page.waitForSelector('body[data-ready="1"]');
    await page.evaluate(() => document.fonts.ready);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });
    // Batches of 80 every 40 ms, as the incoming coalescer hands a fast burst on.
    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const store = window.__mainStore!;
          const list = store.getState().msgs.c_team!;
          const from = list.find((m) => m.in)!;
          const seq = list.at(-1)!.seq! + 1;
          let n = 0;
          const step = () => {
            const batch = Array.from({ length: 80 }, (_, i) => ({
              ...from,
              id: `b${n + i}`,
              seq: seq + n + i,
              cmid: undefined,
              reactions: [],
              text: `dalga ${n + i}: toplantı notları ve ekler`,
            }));
            n += batch.length;
            store.setState((s) => ({ msgs: { ...s.msgs, c_team: [...s.msgs.c_team!, ...batch] } }));
            if (n < 2000) setTimeout(step, 40);
            else resolve();
          };
          step();
        }),
    );
    const newest = () =>
      page.evaluate(() => {
        const view = document.querySelector('[data-testid="message-list"] [data-virtuoso-scroller]')!;
        const row = document.querySelector('[data-msg-id="b1999"]');
        if (!row) return 'not drawn';
        const v = view.getBoundingClientRect();
        const b = row.firstElementChild!.getBoundingClientRect();
        return b.top >= v.top && b.bottom <= v.bottom + 0.5 ? 'whole' : `cut ${Math.round(b.bottom - v.bottom)}`;
      });
    await expect.poll(newest, { timeout: 30_000 }).toBe('whole');
    expect(await page.locator('[data-qa="new-msg-pill"]').count()).toBe(0);
    expect(errors.filter((e) => !e.includes('404'))).toEqual([]);
    await page.close();
  });
});
