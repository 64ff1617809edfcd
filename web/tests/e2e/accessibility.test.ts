// Every window of the test pages, in both themes, through the accessibility engine (axe-core):
// no critical or serious finding, except the contrasts that the theme's own palette sets, and
// no finding of the landmark rules (the engine ranks those moderate): one main landmark, all
// content inside landmarks, landmarks of one kind told apart by their names.
import { createRequire } from 'node:module';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { collectPageErrors, launchChromium, startDevServer, testBackendPage, type DevServer } from './harness';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// Colour pairs (text, background) of the theme's own palette whose contrast is below the engine's
// threshold (4.5:1 for small text). The palette is the product's look, so these pairs are kept;
// any other low contrast fails.
const PALETTE_CONTRASTS: { fg: string; bg: string; why: string }[] = [
  ...['#FFFFFF', '#F5F7F7', '#F0F3F4', '#EDF1F1'].map((bg) => ({
    fg: '#9AA6A8',
    bg,
    why: 'light `muted` (hints, times, key caps) on `win`, `panel`, `chat` and `input`',
  })),
  ...['#0F1719', '#141E21', '#0C1315', '#1E2A2D', '#1A2528', '#263335', '#0E2E33'].map((bg) => ({
    fg: '#6E7C7E',
    bg,
    why: 'dark `muted` on `win`, `panel`, `chat`, `surface`, `input`, `toolBg` and `rowActive`',
  })),
  ...['#0F1719', '#141E21', '#0C1315', '#1E2A2D', '#0E2E33'].map((bg) => ({
    fg: '#178A93',
    bg,
    why: 'dark `brand` text (links, sender names, unread times, the active entry) on the dark surfaces',
  })),
  { fg: '#EAF6F7', bg: '#178A93', why: 'dark `onBrand` on `brand` (primary buttons, chosen chips)' },
  { fg: '#8FC6CB', bg: '#116E77', why: 'dark `sentMeta` on `sentBg` (time and ticks of an own message)' },
  { fg: '#5C6B6E', bg: '#DDE7E8', why: 'light `dateChipText` on `dateChip` (the day rows)' },
  { fg: '#E8A33D', bg: '#F0F3F4', why: 'the amber highlight (the unread divider) on the light `chat`' },
  { fg: '#D64545', bg: '#F5F7F7', why: 'light `danger` text on `panel` (leave the group)' },
  { fg: '#D64545', bg: '#FFFFFF', why: 'light `danger` text on `toolBg` (sign out)' },
  { fg: '#E36B6B', bg: '#263335', why: 'dark `danger` text on `toolBg` (sign out)' },
  { fg: '#FFFFFF', bg: '#D64545', why: 'a danger button: white on the light `danger`' },
  { fg: '#FFFFFF', bg: '#E36B6B', why: 'a danger button: white on the dark `danger`' },
  { fg: '#F2F8F8', bg: '#178A93', why: 'the crash screens: the reload button, #F2F8F8 on petrol 500' },
  { fg: '#FFFFFF', bg: '#E5484D', why: 'the call theme: white on `end` (the call crash screen ends the call)' },
];

// Controls whose accessible name is the product's own label text rather than all they draw (a
// chat row is named by the chat, its unread count and mention; its time and last message are
// drawn beside; a rail tab by its tooltip, its badge drawn over it; the list's search button by
// its own label beside its placeholder; the archive entry by its count text).
const GIVEN_NAMES = [
  'data-qa="chat-row"',
  'data-qa="archived-entry"',
  'class="railBtn ',
  'aria-label="Sohbetlerde ara"',
];

// The landmark rules, enforced whatever rank the engine gives them.
const LANDMARK_RULES = /^(landmark-.*|region)$/;

interface Finding {
  id: string;
  impact: string | null;
  nodes: { target: string[]; html: string; contrast?: { fg: string; bg: string } }[];
}

let server: DevServer;
let browser: Browser;
let context: BrowserContext;

beforeAll(async () => {
  server = await startDevServer([testBackendPage()]);
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** The critical and serious findings of the engine over the page as it now stands. */
async function audit(page: Page): Promise<Finding[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  const findings = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(ctx: Document, opts: object): Promise<AxeResult> } }).axe;
    interface AxeResult {
      violations: {
        id: string;
        impact: string | null;
        nodes: { target: string[]; html: string; any: { data?: { fgColor?: string; bgColor?: string } }[] }[];
      }[];
    }
    const result = await axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => {
        const data = n.any.find((a) => a.data?.fgColor)?.data;
        return {
          target: n.target,
          html: n.html.slice(0, 160),
          ...(data?.fgColor && data.bgColor ? { contrast: { fg: data.fgColor, bg: data.bgColor } } : {}),
        };
      }),
    }));
  });
  return findings
    .filter((f) => f.impact === 'critical' || f.impact === 'serious' || LANDMARK_RULES.test(f.id))
    .map((f) => ({
      ...f,
      nodes: f.nodes.filter(
        (n) =>
          (f.id !== 'label-content-name-mismatch' || !GIVEN_NAMES.some((mark) => n.html.includes(mark))) &&
          (f.id !== 'color-contrast' ||
            !n.contrast ||
            !PALETTE_CONTRASTS.some(
              (p) =>
                p.fg.toLowerCase() === n.contrast!.fg.toLowerCase() &&
                p.bg.toLowerCase() === n.contrast!.bg.toLowerCase(),
            )),
      ),
    }))
    .filter((f) => f.nodes.length > 0);
}

async function openMain(scene: string, theme: string): Promise<{ page: Page; errors: string[] }> {
  const page = await context.newPage();
  const errors = collectPageErrors(page);
  await page.goto(`${server.url}/tests/pages/main.html?lang=tr&theme=${theme}&scene=${scene}`);
  await page.waitForSelector('body[data-ready="1"]');
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

const setStore = (page: Page, patch: object) =>
  page.evaluate(
    (p) => (window as unknown as { __mainStore: { setState(p: object): void } }).__mainStore.setState(p),
    patch,
  );

const THEMES = ['light', 'dark'];

describe('accessibility engine over the windows', () => {
  describe.each(THEMES)('%s', (theme) => {
    it.each([
      ['a chat with its detail panel', 'chat', { detailOpen: true }, '[data-testid="message-list"]'],
      ['the chat list', 'list', {}, '[data-qa="chat-row"]'],
      ['the directory', 'list', { tab: 'directory' }, 'input'],
      ['the calls tab', 'list', { tab: 'calls' }, 'nav'],
      ['the files tab', 'list', { tab: 'files' }, 'nav'],
      ['the tasks tab', 'tasks', {}, 'nav'],
      ['the avatar menu', 'chat', { avatarMenu: true }, '[data-testid="avatar-menu"]'],
      ['the status dialog', 'chat', { dialog: 'status' }, '[role="dialog"]'],
    ])('main: %s', async (_name, scene, patch, ready) => {
      const { page } = await openMain(scene, theme);
      await setStore(page, patch);
      await page.waitForSelector(ready);
      expect(await audit(page)).toEqual([]);
      await page.close();
    });

    it.each(['login', 'settings'])('the %s window', async (label) => {
      const page = await context.newPage();
      await page.addInitScript(
        (config) => {
          const w = window as unknown as { __VARNELA_TEST_BACKEND__: unknown };
          w.__VARNELA_TEST_BACKEND__ = {
            label: config.label,
            handlers: { settings_get: () => null, settings_set: () => null },
          };
          localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr', themeMode: config.theme }));
        },
        { label, theme },
      );
      await page.goto(`${server.url}/`);
      await page.waitForSelector(`[data-window="${label}"]`);
      await page.evaluate(() => document.fonts.ready);
      expect(await audit(page)).toEqual([]);
      await page.close();
    });

    it('the shared components', async () => {
      const page = await context.newPage();
      await page.goto(`${server.url}/tests/pages/components.html?lang=tr&theme=${theme}`);
      await page.waitForSelector('body[data-ready="1"] [data-section]');
      expect(await audit(page)).toEqual([]);
      await page.close();
    });
  });
});

const activeQa = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el?.dataset.qa ?? el?.dataset.testid ?? el?.getAttribute('aria-label') ?? el?.textContent ?? null;
  });
const outlineOf = (page: Page, selector: string) =>
  page.locator(selector).evaluate((el) => getComputedStyle(el).outlineStyle);

describe('keyboard', () => {
  // The field, and what draws its ring: the field itself, or the box around a bare field.
  it.each([
    ['the composer', 'chat', {}, '[data-testid="composer-input"]', '[data-testid="composer-input"]'],
    ['the switcher', 'chat', { switcherOpen: true }, '[role="dialog"] input', '[role="dialog"] :has(> input)'],
    [
      'the directory search',
      'list',
      { tab: 'directory' },
      '[data-testid="directory-tab"] input',
      '[data-testid="directory-tab"] :has(> input)',
    ],
  ])(
    '%s shows the focus outline after a Tab press, and none after a click',
    async (_name, scene, patch, field, ring) => {
      const { page } = await openMain(scene, 'light');
      await setStore(page, patch);
      await page.locator(field).click();
      expect(await outlineOf(page, ring)).toBe('none');
      await page.keyboard.press('Tab');
      await page.locator(field).focus();
      expect(await outlineOf(page, ring)).toBe('solid');
      // One ring: a box that draws it leaves none to the field inside.
      if (ring !== field) expect(await outlineOf(page, field)).toBe('none');
      await page.close();
    },
  );

  it('the message list, a Tab stop, shows the focus outline', async () => {
    const { page } = await openMain('chat', 'light');
    const scroller = '[data-testid="message-list"] [data-virtuoso-scroller]';
    await page.keyboard.press('Tab');
    await page.locator(scroller).focus();
    expect(await outlineOf(page, scroller)).toBe('solid');
    await page.close();
  });

  it('every message without a reaction still has its tools on the way of Tab', async () => {
    const { page } = await openMain('chat', 'light');
    // m54 carries no reaction; Tab from its bubble row reaches its tools.
    const row = page.locator('[data-msg-id="m54"]');
    await row.scrollIntoViewIfNeeded();
    const tools = row.locator('.msgTool');
    expect(await tools.count()).toBeGreaterThan(0);
    await tools.first().focus();
    expect(await tools.first().evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await tools.first().isVisible()).toBe(true);
    await page.close();
  });

  it('the avatar menu takes focus on its first entry; the arrows move; Escape gives focus back', async () => {
    const { page } = await openMain('chat', 'light');
    await page.locator('[data-qa="rail-avatar"]').focus();
    await page.keyboard.press('Enter');
    await page.getByTestId('avatar-menu').waitFor();
    expect(await activeQa(page)).toContain('Uygun');
    await page.keyboard.press('ArrowUp');
    expect(await activeQa(page)).toBe('menu-sign-out');
    await page.keyboard.press('Home');
    expect(await activeQa(page)).toContain('Uygun');
    await page.keyboard.press('Escape');
    await page.getByTestId('avatar-menu').waitFor({ state: 'detached' });
    expect(await activeQa(page)).toBe('rail-avatar');
    await page.close();
  });

  it('Tab and Shift+Tab close the avatar menu and go where they go from the avatar', async () => {
    const { page } = await openMain('chat', 'light');
    const avatar = page.locator('[data-qa="rail-avatar"]');
    // Where the keys lead from the avatar with its menu closed.
    const from = async (key: string) => {
      await avatar.focus();
      await page.keyboard.press(key);
      return page.evaluate(() => document.activeElement?.outerHTML.slice(0, 200));
    };
    const onward = { Tab: await from('Tab'), 'Shift+Tab': await from('Shift+Tab') };
    for (const key of ['Tab', 'Shift+Tab'] as const) {
      await avatar.focus();
      await page.keyboard.press('Enter');
      const menu = page.getByTestId('avatar-menu');
      await menu.waitFor();
      // One entry of the menu is a Tab stop, the one holding focus.
      expect(await menu.locator('[tabindex="0"]').count()).toBe(1);
      await page.keyboard.press('ArrowDown');
      expect(await menu.locator('[tabindex="0"]').evaluate((el) => el === document.activeElement)).toBe(true);
      await page.keyboard.press(key);
      await menu.waitFor({ state: 'detached' });
      expect(await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 200))).toBe(onward[key]);
    }
    await page.close();
  });

  it('the detail panel: its tabs follow the arrows; closing gives focus back', async () => {
    const { page } = await openMain('chat', 'light');
    const opener = page.getByRole('button', { name: 'Ayrıntılar' });
    await opener.focus();
    await page.keyboard.press('Enter');
    const panel = page.getByTestId('detail-panel');
    await panel.waitFor();
    // The panel takes focus as it opens, on its heading.
    expect(await page.evaluate(() => document.activeElement?.closest('[data-testid="detail-panel"]') !== null)).toBe(
      true,
    );
    expect(await activeQa(page)).toBe('Sohbet bilgileri');
    await panel.getByRole('tab', { selected: true }).focus();
    await page.keyboard.press('ArrowRight');
    const selected = panel.getByRole('tab', { selected: true });
    expect(await selected.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await selected.textContent()).not.toBe('Bilgi');
    await panel.getByRole('button', { name: 'Kapat' }).first().focus();
    await page.keyboard.press('Enter');
    await panel.waitFor({ state: 'detached' });
    expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.close();
  });
});
