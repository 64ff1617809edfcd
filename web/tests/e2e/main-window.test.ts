// The main window on the test backend in a real browser: screenshots of the chat list, a chat,
// the mention picker and the emoji picker, the message list's scrolling behaviour and the tasks
// tab's long list.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page, Request } from 'playwright-core';
import { collectPageErrors, launchChromium, screenshotPath, startDevServer, type DevServer } from './harness';

let server: DevServer;
let browser: Browser;
let context: BrowserContext;

beforeAll(async () => {
  server = await startDevServer();
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // A wait for an element or a click's target only bounds how long a failing run takes.
  context.setDefaultTimeout(90_000);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function open(scene: string, lang = 'tr', theme = 'light'): Promise<{ page: Page; errors: string[] }> {
  const page = await context.newPage();
  const errors = collectPageErrors(page);
  await page.goto(`${server.url}/tests/pages/main.html?lang=${lang}&theme=${theme}&scene=${scene}`);
  await page.waitForSelector('body[data-ready="1"]');
  await page.evaluate(() => document.fonts.ready);
  await twoFrames(page);
  return { page, errors };
}

/** Resolves once the page has drawn two frames since the call: what was rendered before is painted. */
const twoFrames = (page: Page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const topMessage = (page: Page) =>
  page.evaluate(() => {
    const list = document.querySelector('[data-testid="message-list"]')!.getBoundingClientRect();
    const rows = [...document.querySelectorAll<HTMLElement>('[data-qa="msg"]')];
    const row = rows.find((r) => r.getBoundingClientRect().top >= list.top);
    return row ? { id: row.dataset.msgId, top: Math.round(row.getBoundingClientRect().top) } : null;
  });

/** The top message once two reads two frames apart agree, so a list still moving is not read. */
async function settledTop(page: Page) {
  let last = await topMessage(page);
  for (let i = 0; i < 20; i++) {
    await twoFrames(page);
    const now = await topMessage(page);
    if (JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  return last;
}

describe('main window', () => {
  it.each([
    ['tr', 'light'],
    ['tr', 'dark'],
    ['en', 'light'],
    ['en', 'dark'],
  ])('%s %s: the chat list and a chat with clusters, day rows and the divider', async (lang, theme) => {
    const { page, errors } = await open('chat', lang, theme);
    expect(await page.getByTestId('title-bar').textContent()).toContain('varnela — Acme');
    expect(await page.locator('[data-qa="chat-row"]').count()).toBe(6);
    expect(await page.locator('[data-qa="archived-entry"]').count()).toBe(1);
    expect(await page.locator('[data-qa="row-draft"]').textContent()).toContain('Yarınki toplantı notları');
    expect(await page.locator('[data-qa="reaction-cue"]').count()).toBe(1);
    expect(await page.locator('[data-qa="unread-divider"]').count()).toBe(1);
    if (lang === 'tr') expect(await page.locator('[data-qa="unread-divider"]').textContent()).toBe('YENİ MESAJLAR');
    // Markup in a message stays text, and a range that does not read "@" + the name is no mention.
    expect(await page.locator('[data-msg-id="m62"] b').count()).toBe(0);
    expect(await page.locator('[data-msg-id="m62"] strong').textContent()).toBe('@Alice Aksoy');
    expect(await page.locator('[data-msg-id="m63"] strong').count()).toBe(0);
    await page.screenshot({ path: screenshotPath(`main-chat-${lang}-${theme}`) });
    expect(errors.filter((e) => !e.includes('404'))).toEqual([]);
    await page.close();
  });

  it.each([
    ['tr', 'light'],
    ['en', 'dark'],
  ])('%s %s: the list alone and the loading skeleton', async (lang, theme) => {
    const list = await open('list', lang, theme);
    expect(await list.page.getByTestId('no-chat').count()).toBe(1);
    await list.page.screenshot({ path: screenshotPath(`main-list-${lang}-${theme}`) });
    await list.page.close();
    const booting = await open('booting', lang, theme);
    expect(await booting.page.locator('[data-qa="chat-skeleton"]').count()).toBe(1);
    await booting.page.screenshot({ path: screenshotPath(`main-booting-${lang}-${theme}`) });
    await booting.page.close();
  });

  it('offers group members on "@" and moves through them with the keys', async () => {
    const { page } = await open('mention');
    const input = page.getByTestId('composer-input');
    await input.click();
    await input.type('Merhaba @');
    await page.waitForSelector('[data-testid="mention-picker"]');
    expect(await page.locator('[role="option"]').allTextContents()).toEqual([
      'BBBora BilginYayın',
      'CYCem YıldızTasarım',
      'DADeniz AydınÜrün',
    ]);
    await page.keyboard.press('ArrowDown');
    expect(await page.locator('[role="option"][aria-selected="true"]').textContent()).toContain('Cem Yıldız');
    await page.screenshot({ path: screenshotPath('main-mention-tr-light') });
    await page.keyboard.press('Enter');
    expect(await input.inputValue()).toBe('Merhaba @Cem Yıldız ');
    expect(await page.locator('[data-testid="mention-picker"]').count()).toBe(0);
    await page.close();
  });

  it.each([
    ['tr', 'dark'],
    ['en', 'light'],
  ])('%s %s: the avatar menu, the message info dialog and who reacted', async (lang, theme) => {
    const { page, errors } = await open('chat', lang, theme);
    await page.locator('[data-qa="rail-avatar"]').click();
    await page.getByTestId('avatar-menu').waitFor();
    await page.screenshot({ path: screenshotPath(`main-avatar-menu-${lang}-${theme}`) });
    await page.keyboard.press('Escape');
    expect(await page.getByTestId('avatar-menu').count()).toBe(0);
    await page.evaluate(() => {
      const s = window.__mainStore!;
      const own = s.getState().msgs.c_team!.find((x) => x.id === 'm58')!;
      s.setState({ dialog: 'msginfo', msgInfoTarget: own });
    });
    await page.getByTestId('msg-info').waitFor();
    await page.screenshot({ path: screenshotPath(`main-msg-info-${lang}-${theme}`) });
    await page.keyboard.press('Escape');
    // The names show while the pointer is over the chip; a list still settling at its end moves the
    // chip away from under it (and hides them): each look enters the chip anew.
    await expect
      .poll(
        async () => {
          await page.mouse.move(1, 1);
          await page.locator('[data-qa="reaction-chip"]').first().hover();
          return page.getByTestId('reaction-names').count();
        },
        { timeout: 90_000 },
      )
      .toBe(1);
    await page.screenshot({ path: screenshotPath(`main-reaction-names-${lang}-${theme}`) });
    expect(errors.filter((e) => !e.includes('404') && !e.includes('Failed to load'))).toEqual([]);
    await page.close();
  });

  it('fetches the emoji catalogue only when the picker first opens', async () => {
    // Heard from before the page loads, so a fetch while it starts counts too.
    const fetched: string[] = [];
    const heard = (request: Request) => {
      if (/\/emoji-catalog[.-]/.test(request.url())) fetched.push(request.url());
    };
    context.on('request', heard);
    const { page } = await open('emoji', 'tr', 'dark');
    // Work the page put off until it had nothing else to do has run once it is idle.
    await page.evaluate(() => new Promise((r) => requestIdleCallback(r)));
    expect(fetched).toEqual([]);
    await page.locator('[data-qa="emoji-button"]').click();
    await page.waitForSelector('[data-testid="emoji-picker"] [data-emoji][title]');
    expect(fetched).toHaveLength(1);
    context.off('request', heard);
    await page.screenshot({ path: screenshotPath('main-emoji-tr-dark') });
    await page.locator('[data-testid="emoji-picker"] [data-emoji]').first().click();
    expect(await page.getByTestId('composer-input').inputValue()).toBe('😀');
    // The pick became a recent: the recents tab comes first and holds it; a search replaces the tab.
    await page.locator('[data-qa="emoji-button"]').click();
    await page.locator('[data-qa="emoji-button"]').click();
    expect(await page.locator('[role="tab"]').first().getAttribute('data-tab')).toBe('recents');
    expect(await page.locator('[data-emoji]').first().getAttribute('data-emoji')).toBe('😀');
    expect(fetched).toHaveLength(1);
    await page.getByTestId('emoji-search').fill('kalp');
    expect(await page.locator('[data-emoji="❤️"]').count()).toBe(1);
    await page.locator('[role="tab"][data-tab="flags"]').click();
    expect(await page.getByTestId('emoji-search').inputValue()).toBe('');
    expect(await page.locator('[data-emoji]').count()).toBe(270);
    // A focused cell picks with Enter; Escape closes the picker and the field has the focus again.
    await page.locator('[data-emoji="🏁"]').focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    expect(await page.getByTestId('emoji-picker').count()).toBe(0);
    // The field takes the focus back in the frame after the picker closes.
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'composer-input');
    expect(await page.getByTestId('composer-input').inputValue()).toBe('😀🏁');
    await page.close();
  });

  it('the composer is one row high while empty, whatever its placeholder, and grows with its lines up to 120 px', async () => {
    const { page } = await open('chat');
    const field = page.getByTestId('composer-input');
    const height = () => field.evaluate((el) => el.getBoundingClientRect().height);
    // Opened afresh: a chat whose placeholder is longer than the field, and one with a draft of two lines.
    const openChat = (id: string) =>
      page.evaluate(async (id) => {
        const store = window.__mainStore!;
        store.setState({ sel: null });
        await new Promise((r) => requestAnimationFrame(r));
        store.setState((s) => ({
          sel: id,
          msgs: { ...s.msgs, [id]: s.msgs[id] ?? [] },
          loadedConvs: { ...s.loadedConvs, [id]: true },
          historyDone: { ...s.historyDone, [id]: true },
        }));
      }, id);
    await page.evaluate(() =>
      window.__mainStore!.setState((s) => ({
        chats: s.chats.map((c) => (c.id === 'c_fin' ? { ...c, name: 'Çok uzun bir grup adı '.repeat(12) } : c)),
        drafts: { ...s.drafts, c_cem: 'bir\niki' },
      })),
    );
    await openChat('c_fin');
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="composer-input"]')?.getAttribute('placeholder')?.startsWith('Çok uzun'),
    );
    expect(await height()).toBe(31);
    expect(await field.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(false);
    await field.fill('bir\niki\nüç');
    expect(await height()).toBe(69);
    await field.fill(Array.from({ length: 10 }, (_, i) => `satır ${i + 1}`).join('\n'));
    expect(await height()).toBe(120);
    await field.fill('');
    expect(await height()).toBe(31);
    await openChat('c_cem');
    await page.waitForFunction(
      () => document.querySelector<HTMLTextAreaElement>('[data-testid="composer-input"]')?.value === 'bir\niki',
    );
    expect(await height()).toBe(50);
    await page.close();
  });

  it("a message's tools show in no frame without their icons, under the pointer or on the way of Tab", async () => {
    const { page, errors } = await open('chat');
    type Frames = { shown: number; bare: number };
    // Each frame, the tool rows that can be seen, and those among them that lack an icon.
    await page.evaluate(() => {
      const seen: Frames = { shown: 0, bare: 0 };
      (window as unknown as { toolFrames: Frames }).toolFrames = seen;
      const check = () => {
        for (const tools of document.querySelectorAll('.msgTools')) {
          if (getComputedStyle(tools).opacity === '0') continue;
          seen.shown += 1;
          if ([...tools.querySelectorAll('.msgTool')].some((tool) => !tool.querySelector('svg'))) seen.bare += 1;
        }
        requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    for (const id of ['m50', 'm51', 'm52', 'm54', 'm52']) {
      await page.locator(`[data-msg-id="${id}"] .selectable`).first().hover();
      await twoFrames(page);
    }
    await page.mouse.move(1, 1);
    await page.locator('[data-msg-id="m54"] .msgTool').first().focus();
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      await twoFrames(page);
    }
    const frames = await page.evaluate(() => (window as unknown as { toolFrames: Frames }).toolFrames);
    expect(frames.bare).toBe(0);
    expect(frames.shown).toBeGreaterThan(10);
    expect(errors.filter((e) => !e.includes('404'))).toEqual([]);
    await page.close();
  });

  it('while text is being selected no message shows its tools, not even the one under the pointer', async () => {
    const { page, errors } = await open('chat');
    const tools = (id: string) =>
      page
        .locator(`[data-msg-id="${id}"] .msgTools`)
        .first()
        .evaluate((el) => {
          const style = getComputedStyle(el);
          return { opacity: style.opacity, pointerEvents: style.pointerEvents };
        });
    const text = page.locator('[data-msg-id="m50"] .selectable').first();
    // The mark goes when the list scrolls (a chat still settling at its end), and comes back only
    // when the pointer enters a row again: each look enters the row anew.
    await expect
      .poll(
        async () => {
          await page.mouse.move(1, 1);
          await text.hover();
          return tools('m50');
        },
        { timeout: 90_000 },
      )
      .toEqual({ opacity: '1', pointerEvents: 'auto' });
    await page.mouse.down();
    const other = page.locator('[data-msg-id="m52"] .selectable').first();
    // The page hears of the selection after the drag has moved (its change event comes later):
    // each look drags across again, until the row under the pointer is marked and its tools hide.
    const hidden = { opacity: '0', pointerEvents: 'none' };
    await expect
      .poll(
        async () => {
          await text.hover();
          await other.hover();
          return { marked: await page.locator('.msgRow.hoverTools').count(), tools: await tools('m52') };
        },
        { timeout: 90_000 },
      )
      .toEqual({ marked: 1, tools: hidden });
    expect(await tools('m50')).toEqual(hidden);
    await page.mouse.up();
    expect(errors.filter((e) => !e.includes('404'))).toEqual([]);
    await page.close();
  });

  it('keeps the top message in place when 50 older ones arrive; own messages scroll down, incoming ones show the pill', async () => {
    const { page } = await open('scroll');
    const list = page.locator('[data-testid="message-list"] [data-virtuoso-scroller]');
    // The user's own wheel leaves the end; a move of the list's own would not.
    await list.hover();
    await page.mouse.wheel(0, -250);
    const before = await settledTop(page);
    await page.evaluate(() => window.__fixture!.older(50));
    expect(await settledTop(page)).toEqual(before);

    await page.evaluate(() => window.__fixture!.incoming('Yeni bir şey var'));
    await page.waitForSelector('[data-qa="new-msg-pill"]');
    expect(await topMessage(page)).toEqual(before);

    await page.evaluate(() => window.__fixture!.own('Benden de bir mesaj'));
    // The list follows its own message down to the end, where the pill goes.
    await expect
      .poll(
        async () => ({
          pill: await page.locator('[data-qa="new-msg-pill"]').count(),
          nearEnd: (await list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)) < 90,
        }),
        { timeout: 90_000 },
      )
      .toEqual({ pill: 0, nearEnd: true });
    await page.close();
  });

  it('opens a chat with its newest row shown at the end, and asks once for the page before it when its top is near', async () => {
    const { page, errors } = await open('history');
    const list = page.locator('[data-testid="message-list"] [data-virtuoso-scroller]');
    expect(await page.locator('[data-msg-id="m64"]').isVisible()).toBe(true);
    expect(await list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThan(1);
    // The chat's 15 rows are little more than its view: the list asks for the page before its
    // oldest row, once (the server has none).
    // Once the empty answer has been taken in (the history is done) and the list has drawn it, a
    // second ask would have been made.
    await page.waitForFunction(() => window.__mainStore!.getState().historyDone.c_team === true);
    await twoFrames(page);
    expect(await page.evaluate(() => window.__olderPages)).toEqual([50]);
    expect(errors.filter((e) => !e.includes('404'))).toEqual([]);
    await page.close();
  });

  it.each([80, 3])(
    'a chat of %i messages opened by a click shows its newest row at the end in the first frame drawn after the click',
    async (count) => {
      const { page, errors } = await open('scroll');
      await page.evaluate((count) => {
        const store = window.__mainStore!;
        const [first] = store.getState().msgs.c_team!;
        const rows = Array.from({ length: count }, (_, i) => ({
          ...first,
          id: `ops${i + 1}`,
          seq: i + 1,
          text: `Yedek ${i + 1}`,
        }));
        store.setState((s) => ({
          msgs: { ...s.msgs, c_ops: rows },
          historyDone: { ...s.historyDone, c_ops: true },
          loadedConvs: { ...s.loadedConvs, c_ops: true },
        }));
      }, count);
      // The click comes inside an animation frame; the next frame's callbacks see what was drawn.
      const drawn = await page.evaluate(
        (count) =>
          new Promise<{ shown: boolean; fromEnd: number }>((resolve) =>
            requestAnimationFrame(() => {
              document.querySelector<HTMLElement>('[data-qa="chat-row"][data-chat-id="c_ops"]')!.click();
              requestAnimationFrame(() => {
                const newest = document.querySelector<HTMLElement>(`[data-msg-id="ops${count}"]`);
                const el = document.querySelector('[data-testid="message-list"] [data-virtuoso-scroller]')!;
                resolve({
                  shown: newest?.checkVisibility({ visibilityProperty: true }) ?? false,
                  fromEnd: Math.round(el.scrollHeight - el.scrollTop - el.clientHeight),
                });
              });
            }),
          ),
        count,
      );
      expect(drawn).toEqual({ shown: true, fromEnd: 0 });
      expect(errors.filter((e) => !e.includes('404'))).toEqual([]);
      await page.close();
    },
  );

  it('the tasks tab mounts only the rows near the view of 3,000 tasks, keeps the active one in view and reads the next page at the end', async () => {
    const { page, errors } = await open('tasks');
    await page.locator('[data-qa="my-task"]').first().waitFor();
    const rows = () => page.locator('[data-qa="my-task"]').count();
    expect(await rows()).toBeLessThan(80);
    const activeInView = () =>
      page.evaluate(() => {
        const row = document.querySelector('[data-qa="my-task"][data-active="true"]');
        const view = document.querySelector('[data-testid="my-tasks-list"]')!.getBoundingClientRect();
        if (!row) return null;
        const r = row.getBoundingClientRect();
        return { id: row.getAttribute('data-task-id'), inView: r.top >= view.top - 1 && r.bottom <= view.bottom + 1 };
      });

    // "k" with no active task activates the last one, 2,500 rows down; reaching the end reads page two.
    await page.keyboard.press('k');
    await page.waitForFunction(() => window.__taskPages!.length === 2);
    expect(await page.evaluate(() => window.__taskPages)).toEqual([null, 'p2']);
    await expect.poll(activeInView, { timeout: 90_000 }).toMatchObject({ inView: true });
    expect(await rows()).toBeLessThan(80);
    // Down through rows that were never mounted, across the groups: each stays in view.
    const start = (await activeInView())!.id;
    for (let i = 0; i < 12; i++) await page.keyboard.press('j');
    await expect.poll(activeInView, { timeout: 90_000 }).toMatchObject({ inView: true });
    expect((await activeInView())!.id).not.toBe(start);
    for (let i = 0; i < 40; i++) await page.keyboard.press('k');
    await expect.poll(activeInView, { timeout: 90_000 }).toMatchObject({ inView: true });
    await page.screenshot({ path: screenshotPath('main-tasks-long') });
    expect(errors.filter((e) => !e.includes('404'))).toEqual([]);
    await page.close();
  });
});
