// Tasks, the activity feed, the directory, status, search and the quick switcher in Chromium
// against the local test workspace server: the main window is the application's own, the REST
// calls go through the native request path served in Node, and the message cache commands are
// answered by the native command harness (the real encrypted cache). Screenshots of the views
// and dialogs go to the ignored screenshot folder.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import type { Page } from 'playwright-core';
import { NativeSide, SESSION_COMMANDS } from './browserNative';
import {
  CACHE_COMMANDS,
  startBrowserWorkspace,
  until,
  WorkspaceWindows,
  type BrowserWorkspace,
  type Control,
} from './browserWorkspace';
import { screenshotPath } from './harness';
import { harnessAvailable } from './invokeHarness';

const CHANNEL = 'varnela-workspace-views-e2e';
const COMMANDS = [
  ...new Set([
    ...SESSION_COMMANDS,
    ...CACHE_COMMANDS,
    'update_tray',
    'notif_active',
    'notif_remove',
    'plugin:opener|open_url',
    'upload_to_url',
  ]),
];

let control: Control;
let native: NativeSide;
let windows: WorkspaceWindows;
let main: Page;
let searches: Array<{ matchQ: string; at: number }> = [];

// The bytes of an upload cross to Node as base64 (the test backend hands raw bodies over as they are).
function installUploadBody(): void {
  /* eslint-disable @typescript-eslint/no-explicit-any */
  const w = window as any;
  const handlers = w.__VARNELA_TEST_BACKEND__.handlers;
  handlers.upload_to_url = async (_args: unknown, raw: { body: Uint8Array; headers: Record<string, string> }) => {
    let text = '';
    for (let i = 0; i < raw.body.length; i += 0x8000) text += String.fromCharCode(...raw.body.subarray(i, i + 0x8000));
    const answer = await w.__varnelaNative('upload_to_url', { headers: raw.headers, base64: btoa(text) });
    if (answer.err !== undefined) throw answer.err;
    return answer.ok;
  };
  /* eslint-enable @typescript-eslint/no-explicit-any */
}

// What the native upload does: one PUT of the bytes to the presigned URL with its headers.
function putUpload(args: Record<string, unknown>): Promise<number> {
  const h = args.headers as Record<string, string>;
  const body = Buffer.from(String(args.base64), 'base64');
  return new Promise((resolve, reject) => {
    const req = https.request(
      new URL(h['x-up-url']),
      {
        method: h['x-up-method'] ?? 'PUT',
        headers: { ...JSON.parse(h['x-up-headers'] ?? '{}'), 'Content-Length': String(body.length) },
        ca: readFileSync(rig!.server.caPath),
      },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode ?? 0));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

// Runs code in the main window with the application's own modules.
function inMain<T>(body: string): Promise<T> {
  return main.evaluate(`(async () => {
    const store = await import('/store/index.ts');
    const chats = await import('/conversations/index.ts');
    const directory = await import('/features/directory/index.ts');
    const tasks = { ...(await import('/features/tasks/index.ts')), ...(await import('/features/tasks/testSupport.ts')) };
    ${body}
  })()`) as Promise<T>;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const state = <T>(expr: string) => inMain<T>(`const s = store.getState(); return JSON.parse(JSON.stringify(${expr}));`);
const shot = (name: string) => main.screenshot({ path: screenshotPath(`workspace-${name}`) });

async function signInAlice(): Promise<void> {
  const opened = await windows.signIn();
  main = opened.main;
  const login = opened.login;
  await until(async () => (await state<number>('s.chats.length')) > 0 && !(await state<boolean>('s.booting')));
  await login.close();
}

const maybe = harnessAvailable() ? describe : describe.skip;

let rig: BrowserWorkspace | undefined;
beforeAll(async () => {
  rig = await startBrowserWorkspace();
  ({ control, native } = rig);
  windows = new WorkspaceWindows(rig, {
    commands: COMMANDS,
    channel: CHANNEL,
    viewport: { width: 1100, height: 700 },
    initScripts: [installUploadBody],
  });
});
afterAll(async () => {
  await rig?.close();
});
beforeEach(async () => {
  searches = [];
  await windows.begin((cmd, args) => {
    if (cmd === 'msgdb_search') searches.push({ matchQ: String(args.matchQ), at: Date.now() });
  });
  native.extra.set('plugin:opener|open_url', () => null);
  native.extra.set('upload_to_url', putUpload);
});
afterEach(async () => {
  expect(await windows.end()).toEqual([]);
});

maybe('workspace views in Chromium', () => {
  it('tasks: create in the panel, complete, undo, and a refused delete comes back', async () => {
    await signInAlice();
    await inMain(`chats.selectChat('c-team');`);
    await main.getByRole('button', { name: 'Ayrıntılar' }).click();
    await main.getByRole('tab', { name: 'Görevler' }).click();
    await main.locator('[data-qa="task-new"]').click();
    await main.getByLabel('Başlığı yazın').fill('Sunumu hazırla');
    await main.locator('[data-testid="task-popover"]').getByText('Yarın').click();
    await shot('task-popover');
    await main.getByLabel('Başlığı yazın').press('Enter');
    await main.locator('[data-qa="task-card"]', { hasText: 'Sunumu hazırla' }).waitFor();
    const created = (await control.get('/state/tasks')).items.find(
      (x: { title: string }) => x.title === 'Sunumu hazırla',
    );
    expect(created).toMatchObject({ conversationId: 'c-team', status: 'open', createdBy: 'u-alice' });
    await shot('task-panel');

    // Completing leaves an undo row; undoing reopens the task on the server.
    await main.getByRole('checkbox', { name: /Sunumu hazırla/ }).click();
    await main.locator('[data-qa="task-undo"]').waitFor();
    await until(async () => (await control.get('/state/tasks')).items[0].status === 'done');
    await main.locator('[data-qa="task-undo"]').getByText('Geri al').click();
    await until(async () => (await control.get('/state/tasks')).items[0].status === 'open');
    await main.locator('[data-qa="task-card"]', { hasText: 'Sunumu hazırla' }).waitFor();

    // The server refuses the deletion: the card comes back with the toast.
    await control.fault('rest', {
      method: 'DELETE',
      path: `/tasks/${created.id}`,
      status: 403,
      code: 'TASK_FORBIDDEN',
      times: 1,
    });
    await main.locator('[data-qa="task-card"]', { hasText: 'Sunumu hazırla' }).click({ button: 'right' });
    await main.getByRole('menuitem', { name: 'Görevi sil' }).click();
    await main.getByRole('dialog').getByRole('button', { name: 'Görevi sil' }).click();
    await main.getByText('Bu görevi yalnız oluşturan silebilir').waitFor();
    await main.locator('[data-qa="task-card"]', { hasText: 'Sunumu hazırla' }).waitFor();
    expect((await control.get('/state/tasks')).items[0].deletedAt).toBeFalsy();

    // The tasks tab lists it under its chat.
    await inMain(`chats.setTab('tasks');`);
    await main
      .locator('[data-qa="my-task"]', { hasText: 'Sunumu hazırla' })
      .waitFor({ state: 'attached' })
      .catch(() => {});
    await inMain(`tasks.setMyTasksRole('creator');`);
    await main.locator('[data-qa="my-task"]', { hasText: 'Sunumu hazırla' }).waitFor();
    await shot('tasks-tab');
  });

  it('the directory of 450 people arrives in pages of 200, 200 and 50; a card opens', async () => {
    const users = Array.from({ length: 447 }, (_, i) => ({
      tenant: 'acme',
      userId: `u-p${i}`,
      email: `p${i}@acme.test`,
      password: 'Parola123!',
      name: `Kişi ${String(i).padStart(3, '0')}`,
      title: 'Uzman',
      department: i === 7 ? 'İNSAN KAYNAKLARI' : 'Satış',
    }));
    await control.post('/seed', { users });
    const mark = await control.mark();
    await signInAlice();
    const pages = (await control.log({ since: String(mark), kind: 'http', path: '/api/v1/directory' })).map((e) =>
      new URLSearchParams(String(e.query)).get('cursor'),
    );
    expect(pages).toHaveLength(3);
    expect(pages[0]).toBeNull();
    expect(await state<number>('s.directory.length')).toBe(449);
    await inMain(`chats.setTab('directory');`);
    await main.getByPlaceholder('İsim veya departman ara').fill('insan');
    await main.locator('[data-qa="dir-row"]').first().click();
    await main.locator('[data-testid="profile-card"]', { hasText: 'Kişi 007' }).waitFor();
    await main.getByPlaceholder('İsim veya departman ara').fill('bora');
    await main.locator('[data-qa="dir-row"]').first().click();
    await main.locator('[data-testid="profile-card"]', { hasText: 'Bora Bulut' }).waitFor();
    await shot('profile-card');
  });

  it('a refused status change reverts with its toast', async () => {
    await signInAlice();
    await control.fault('rest', { method: 'PATCH', path: '/me/status', status: 503, code: 'UNAVAILABLE', times: 1 });
    await inMain(`await directory.setStatus('busy');`);
    expect(await state<string>('s.myStatus')).toBe('available');
    await main.getByText('Durum güncellenemedi').waitFor();
    await inMain(`await directory.setStatus('dnd');`);
    expect(await state<string>('s.myStatus')).toBe('dnd');
  });

  it('fast typing searches the cache once, 200 ms after the last key; a hit jumps and flashes', async () => {
    await signInAlice();
    await inMain(`chats.selectChat('c-ab');`);
    await until(async () => (await state<number>("(s.msgs['c-ab'] ?? []).length")) >= 3);
    await until(
      async () =>
        (
          (await windows.cache.call('msgdb_search', { matchQ: '"nasılsın"*', convId: null, limit: 5, offset: 0 })) as {
            total: number;
          }
        ).total > 0,
    );
    await inMain(`chats.selectChat('c-team');`);
    searches = [];
    await main.keyboard.press('Control+f');
    const field = main.getByPlaceholder('Bu sohbette ara');
    await field.waitFor();
    await main.locator('[data-testid="search-bar"]').getByText('Tüm sohbetler').click();
    const typedAt = Date.now();
    await main.getByPlaceholder('Tüm sohbetlerde ara').pressSequentially('nasılsın', { delay: 60 });
    // Nothing was asked while the keys came 60 ms apart; one search follows the last key.
    const whileTyping = searches.length;
    const lastKey = Date.now();
    await main.locator('[data-qa="search-hit"]').first().waitFor();
    await sleep(400);
    expect(whileTyping).toBe(0);
    expect(searches.map((s) => s.matchQ)).toEqual(['"nasılsın"*']);
    expect(searches[0].at - lastKey).toBeGreaterThanOrEqual(100);
    expect(searches[0].at - typedAt).toBeGreaterThan(60 * 7 + 200);
    await shot('search-results');
    await main.locator('[data-qa="search-hit"]').first().click();
    await until(async () => (await state<string>('s.sel')) === 'c-ab');
    await main.locator('.bubbleFlash').first().waitFor();
    expect(await main.locator('.bubbleFlash').first().textContent()).toContain('nasılsın');
  });

  it('the quick switcher lists a person with a chat once', async () => {
    await signInAlice();
    await main.keyboard.press('Control+k');
    await main.getByPlaceholder('Sohbet veya kişi arayın').fill('bora');
    const entries = main.locator('[data-qa="switcher-entry"]');
    await entries.first().waitFor();
    expect(await entries.allTextContents()).toEqual([expect.stringContaining('Bora Bulut')]);
    await main.getByPlaceholder('Sohbet veya kişi arayın').fill('ceren');
    await entries.first().waitFor();
    expect(await entries.count()).toBe(1);
    await shot('quick-switcher');
    await main.keyboard.press('Enter');
    await until(async () => (await state<boolean>('s.switcherOpen')) === false);
  });

  it('the activity count drops by the rows actually marked read', async () => {
    const mention = (text: string) => ({
      convId: 'c-team',
      senderId: 'u-bob',
      text: `@Alice Aksoy ${text}`,
      mentions: [{ userId: 'u-alice', offset: 0, length: 12 }],
    });
    for (const text of ['bir', 'iki', 'üç']) await control.post('/messages', mention(text));
    await signInAlice();
    await until(async () => (await state<number>('s.activityUnread')) === 3);
    await until(async () => (await state<number>('s.activityRows.length')) === 3);
    const ids = await state<string[]>('s.activityRows.map((r) => r.id)');
    await inMain(
      `const a = await import('/features/activity/testSupport.ts'); await a.markActivityRead([${JSON.stringify(ids[0])}]);`,
    );
    expect(await state<number>('s.activityUnread')).toBe(2);
    await inMain(
      `const a = await import('/features/activity/testSupport.ts'); await a.markActivityRead(${JSON.stringify(ids)});`,
    );
    expect(await state<number>('s.activityUnread')).toBe(0);
    // A live mention arrives as a row; the feed, once shown, clears the badge.
    await control.post('/messages', mention('dört'));
    await until(async () => (await state<number>('s.activityRows.length')) === 4);
    await inMain(`chats.setTab('activity');`);
    await main.locator('[data-testid="activity-feed"] [data-qa="activity-row"]').first().waitFor();
    await until(async () => (await state<number>('s.activityUnread')) === 0);
    await shot('activity-feed');
    await main.locator('[data-qa="activity-row"]').first().click();
    await until(async () => (await state<string>('s.tab')) === 'chats' && (await state<string>('s.sel')) === 'c-team');
  });

  it('the dialogs open, show their texts and close', async () => {
    await signInAlice();
    await inMain(`chats.selectChat('c-team');`);
    const dialogs: Array<[string, string]> = [
      ['status', 'Durum mesajı'],
      ['profile', 'Profilim'],
      ['logout', 'Çıkış yapılsın mı?'],
      ['newchat', 'Yeni sohbet'],
      ['forward', 'İlet'],
      ['addmembers', 'Üye ekle'],
    ];
    for (const [name, title] of dialogs) {
      await inMain(`store.setState({ dialog: '${name}', forwardPayload: { text: 'Merhaba', label: 'Merhaba' } });`);
      await main.getByRole('dialog').getByText(title, { exact: true }).first().waitFor();
      // Every directory person is already in the group: nobody is offered.
      if (name === 'addmembers') await main.getByText('Eklenecek kişi kalmadı').waitFor();
      await shot(`dialog-${name}`);
      await main.keyboard.press('Escape');
      await until(async () => (await state<string | null>('s.dialog')) === null);
    }
    await inMain(`store.setState({ archiveNotice: 2 });`);
    await main.getByText('Sohbetleriniz arşive taşındı').waitFor();
    await shot('dialog-archive');
    await main.getByRole('button', { name: 'Tamam' }).click();
    expect(await state<number>('s.archiveNotice')).toBe(0);
    // The privacy notice: Escape leaves it open; the acknowledged notice is accepted on the server.
    await inMain(`store.setState({ dialog: 'kvkk' });`);
    const notice = main.locator('[data-testid="kvkk-dialog"]');
    await notice.waitFor();
    await main.getByRole('button', { name: 'Okudum ve anladım' }).waitFor();
    await main.keyboard.press('Escape');
    expect(await state<string | null>('s.dialog')).toBe('kvkk');
    await shot('dialog-kvkk');
    const accept = main.getByRole('button', { name: 'Onayla ve devam et' });
    expect(await accept.isDisabled()).toBe(true);
    await main.getByRole('button', { name: 'Okudum ve anladım' }).click();
    await accept.click();
    await until(async () => (await state<string | null>('s.dialog')) === null);
    const accepted = (await control.log({ kind: 'http', path: '/api/v1/kvkk/accept' })).at(-1);
    expect(accepted?.body).toMatchObject({ kind: 'aydinlatma' });
    // The status dialog saves a cut text with its clear-after choice.
    await inMain(`store.setState({ dialog: 'status' });`);
    const field = main.getByRole('dialog').getByLabel('Durum mesajı');
    await field.fill('x'.repeat(75));
    expect((await field.inputValue()).length).toBe(60);
    await main.getByRole('dialog').getByText('Toplantıda').click();
    await main.getByRole('dialog').getByText('1 saat').click();
    await main.getByRole('dialog').getByRole('button', { name: 'Kaydet' }).click();
    await until(async () => (await state<string>('s.statusMessage')) === 'Toplantıda');
    const patched = (await control.log({ kind: 'http', path: '/api/v1/me/status-message' })).at(-1);
    expect(patched?.body).toEqual({ statusMessage: 'Toplantıda', clearAfter: '1h' });
  });
  it('a profile photo and a group photo chosen in the window reach the server and show', async () => {
    await signInAlice();
    // A 64 × 48 picture drawn by the page itself.
    const png = Buffer.from(
      await main.evaluate(() => {
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 48;
        const g = canvas.getContext('2d')!;
        g.fillStyle = '#d9822b';
        g.fillRect(0, 0, 64, 48);
        g.fillStyle = '#1f6f78';
        g.fillRect(16, 12, 32, 24);
        return canvas.toDataURL('image/png').split(',')[1];
      }),
      'base64',
    );
    const loaded = (scope: string, url: string) =>
      main.evaluate(
        ([sel, src]) =>
          [...document.querySelectorAll<HTMLImageElement>(`${sel} img`)].some(
            (img) => img.src === src && img.complete && img.naturalWidth === 64,
          ),
        [scope, url] as const,
      );

    await inMain(`store.openDialog('profile');`);
    await main.locator('[data-testid="profile-dialog"]').waitFor();
    await main
      .locator('[data-qa="profile-photo"] input[type="file"]')
      .setInputFiles({ name: 'ben.png', mimeType: 'image/png', buffer: png });
    await until(async () => !!(await state<string | null>('s.me.avatarUrl')));
    const stored = await control.get('/state/avatars/users/u-alice');
    expect(stored.avatar).toMatchObject({
      mime: 'image/png',
      width: 64,
      height: 48,
      complete: true,
      stored: png.length,
    });
    const mine = await state<string>('s.me.avatarUrl');
    await until(() => loaded('[data-testid="profile-dialog"]', mine));
    expect(await main.locator('[data-testid="profile-dialog"]').getByText('Fotoğrafı kaldır').count()).toBe(1);
    await shot('profile-photo');
    await main.keyboard.press('Escape');

    // The group's administrator changes its photo in the detail panel; the chat list shows it too.
    await inMain(`chats.selectChat('c-team');`);
    await main.getByRole('button', { name: 'Ayrıntılar' }).click();
    await main
      .locator('[data-qa="group-photo"] input[type="file"]')
      .setInputFiles({ name: 'ekip.png', mimeType: 'image/png', buffer: png });
    await until(async () => !!(await state<string | null>(`s.chats.find((c) => c.id === 'c-team').avatarUrl`)));
    expect((await control.get('/state/avatars/conversations/c-team')).avatar).toMatchObject({ stored: png.length });
    const group = await state<string>(`s.chats.find((c) => c.id === 'c-team').avatarUrl`);
    await until(() => loaded('[data-testid="detail-panel"]', group));
    await until(() => loaded('[data-qa="chat-row"]', group));
    await shot('group-photo');
  });
});
