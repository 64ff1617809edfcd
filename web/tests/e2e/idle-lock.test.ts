// The idle lock over the main window in a real browser: it covers whatever was open, and
// nothing behind it keeps moving (every frame behind the blur would be blurred again).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { collectPageErrors, launchChromium, screenshotPath, startDevServer, type DevServer } from './harness';

let server: DevServer;
let browser: Browser;

beforeAll(async () => {
  server = await startDevServer();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function open(theme: string): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = collectPageErrors(page);
  await page.goto(`${server.url}/tests/pages/main.html?lang=tr&theme=${theme}&scene=chat`);
  await page.waitForSelector('body[data-ready="1"]');
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

const setState = (page: Page, state: Record<string, unknown>) =>
  page.evaluate((s) => window.__mainStore!.setState(s as never), state);

describe('the idle lock', () => {
  it.each(['light', 'dark'])('%s: covers an open picture and stills what is behind it', async (theme) => {
    const { page, errors } = await open(theme);
    // A typing indicator runs in the open chat, and a picture is open in the viewer.
    await page.waitForSelector('[data-qa="typing-row"]');
    await setState(page, { viewer: { fileId: 'f-lock', color: '#3A7D8C', label: 'plan.png' } });
    await setState(page, { locked: true });
    await page.getByTestId('lock-screen').waitFor();

    const seen = await page.evaluate(() => {
      const lock = document.querySelector('[data-testid="lock-screen"]')!;
      const onTop = [
        [640, 400],
        [40, 40],
        [1240, 760],
      ].every(([x, y]) => lock.contains(document.elementFromPoint(x, y)));
      const moving = document
        .getAnimations()
        .filter((a) => a.playState === 'running')
        .map((a) => (a as CSSAnimation).animationName ?? String(a))
        .filter((_, i, all) => all.indexOf(_) === i);
      return { onTop, moving };
    });
    await page.screenshot({ path: screenshotPath(`idle-lock-${theme}`) });
    expect(seen.onTop).toBe(true);
    expect(seen.moving).toEqual([]);

    // Lifted, what was behind moves again.
    await setState(page, { locked: false, viewer: null });
    await expect
      .poll(() => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length))
      .toBeGreaterThan(0);
    // The test page has no file store: the viewer's fetch of its picture fails.
    expect(errors.filter((e) => !e.startsWith('Failed to load resource'))).toEqual([]);
  });
});
