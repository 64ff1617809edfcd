// The component page in a real browser: light and dark, Turkish and Russian, with screenshots.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext } from 'playwright-core';
import { collectPageErrors, launchChromium, screenshotPath, startDevServer, type DevServer } from './harness';

let server: DevServer;
let browser: Browser;
// One context for every page, so that the dev server's modules come from the cache after the first load.
let context: BrowserContext;

beforeAll(async () => {
  server = await startDevServer();
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1180, height: 1400 } });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function openGallery(lang: string, theme: string, variant = 'app') {
  const page = await context.newPage();
  const errors = collectPageErrors(page);
  await page.goto(`${server.url}/tests/pages/components.html?lang=${lang}&theme=${theme}&variant=${variant}`);
  await page.waitForSelector('body[data-ready="1"] [data-section]');
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

describe('component page', () => {
  it.each([
    ['tr', 'light', 'Bildirim sesi', 'Vazgeç', '#FFFFFF'],
    ['tr', 'dark', 'Bildirim sesi', 'Vazgeç', '#0F1719'],
    ['ru', 'light', 'Звук уведомлений', 'Отмена', '#FFFFFF'],
    ['ru', 'dark', 'Звук уведомлений', 'Отмена', '#0F1719'],
  ])('%s %s', async (lang, theme, soundLabel, cancel, win) => {
    const { page, errors } = await openGallery(lang, theme);
    expect(await page.getAttribute('html', 'lang')).toBe(lang);
    expect(await page.getAttribute('html', 'data-theme')).toBe(theme);
    expect(await page.locator('[data-mode]').evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(
      `rgb(${parseInt(win.slice(1, 3), 16)}, ${parseInt(win.slice(3, 5), 16)}, ${parseInt(win.slice(5, 7), 16)})`,
    );
    await expect(page.getByText(soundLabel).count()).resolves.toBeGreaterThan(0);
    await expect(page.getByRole('button', { name: cancel }).count()).resolves.toBeGreaterThan(0);
    // The Inter family is the one drawn.
    expect(
      await page.evaluate(() => [...document.fonts].some((f) => f.family.includes('Inter') && f.status === 'loaded')),
    ).toBe(true);
    await page.screenshot({ path: screenshotPath(`components-${lang}-${theme}`), fullPage: true });
    // The only expected failure is the avatar image that is missing on purpose.
    expect(errors.filter((e) => !e.includes('404') && !e.includes('does-not-exist'))).toEqual([]);
    await page.close();
  });

  it('the dialog variant in dark uses the lighter dialog window colour', async () => {
    const { page } = await openGallery('tr', 'dark', 'dialog');
    expect(await page.locator('[data-mode]').evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(
      'rgb(30, 42, 45)',
    );
    await page.close();
  });
});

describe('behaviour in the browser', () => {
  it('a failed avatar image falls back to its initials; a menu at the edges stays 8 px inside', async () => {
    const { page } = await openGallery('tr', 'light');
    await page.waitForFunction(() => !document.querySelector('img[src="/does-not-exist.png"]'));
    await expect(page.getByText('XX').count()).resolves.toBe(1);

    const box = await page.evaluate(async () => {
      window.__showMenuAt?.({ x: innerWidth - 20, y: innerHeight - 10 });
      await new Promise((r) => setTimeout(r, 50));
      const rect = document.querySelector('[data-edge-menu]')!.parentElement!.getBoundingClientRect();
      return { right: innerWidth - rect.right, bottom: rect.bottom, y: innerHeight - 10 };
    });
    expect(box.right).toBeCloseTo(8, 0);
    expect(box.bottom).toBeCloseTo(box.y, 0);
    await page.close();
  });
});
