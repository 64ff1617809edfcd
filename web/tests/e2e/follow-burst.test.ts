// The open chat follows a burst of incoming messages to its newest row, on a page slowed as a
// loaded machine slows it (the rows then come faster than the list's smooth scroll moves).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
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

/** How the bubble of a message lies in the list's viewport: "whole", "cut N" (pixels outside) or "not drawn". */
const placeOf = (page: Page, id: string) =>
  page.evaluate((id) => {
    const view = document.querySelector('[data-testid="message-list"] [data-virtuoso-scroller]')!;
    const row = document.querySelector(`[data-msg-id="${id}"]`);
    if (!row) return 'not drawn';
    const v = view.getBoundingClientRect();
    const b = row.firstElementChild!.getBoundingClientRect();
    const cut = Math.max(0, v.top - b.top) + Math.max(0, b.bottom - v.bottom);
    return cut < 1 ? 'whole' : `cut ${Math.round(cut)}`;
  }, id);

describe('following the end', () => {
  it('keeps the newest bubble whole when the rows drawn at the end grow after the chat opened', async () => {
    const page = await context.newPage();
    const errors = collectPageErrors(page);
    await page.goto(`${server.url}/tests/pages/main.html?lang=tr&theme=light&scene=scroll`);
    await page.waitForSelector('body[data-ready="1"]');
    await page.evaluate(() => document.fonts.ready);
    const newest = await page.evaluate(() => window.__mainStore!.getState().msgs.c_team!.at(-1)!.id);
    await expect.poll(() => placeOf(page, newest)).toBe('whole');
    // A picture, a voice note's player or a late font makes the bubbles at the end taller once
    // they are drawn, with no new row.
    await page.evaluate(() => {
      const rows = [...document.querySelectorAll('[data-testid="message-list"] [data-qa="msg"]')].slice(-2);
      for (const row of rows) {
        const grown = document.createElement('div');
        grown.style.height = '30px';
        row.firstElementChild!.append(grown);
      }
    });
    await expect.poll(() => placeOf(page, newest), { timeout: 10_000 }).toBe('whole');
    expect(errors.filter((e) => !e.includes('404'))).toEqual([]);
    await page.close();
  });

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
    await expect.poll(() => placeOf(page, 'b1999'), { timeout: 30_000 }).toBe('whole');
    expect(await page.locator('[data-qa="new-msg-pill"]').count()).toBe(0);
    expect(errors.filter((e) => !e.includes('404'))).toEqual([]);
    await page.close();
  });
});
