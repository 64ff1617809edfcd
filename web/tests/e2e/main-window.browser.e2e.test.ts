// The main window's shell in Chromium against the local test workspace server, where it crosses
// windows or the network: a refused handshake, the disabled-account wall handing over to the next
// user, and deep links that wait for a sign-in. The pages run the application's own modules; the
// REST calls go through the native request path served in Node, the message cache commands to the
// native command harness. Screenshots go to the ignored screenshot folder.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { SESSION_COMMANDS } from './browserNative';
import {
  CACHE_COMMANDS,
  signInThrough,
  startBrowserWorkspace,
  until,
  WorkspaceWindows,
  type BrowserWorkspace,
  type Control,
} from './browserWorkspace';
import { screenshotPath } from './harness';
import { harnessAvailable } from './invokeHarness';

const CHANNEL = 'varnela-main-window-e2e';
const COMMANDS = [...new Set([...SESSION_COMMANDS, ...CACHE_COMMANDS, 'update_tray', 'notif_active', 'notif_remove'])];

let rig: BrowserWorkspace | undefined;
let control: Control;
let windows: WorkspaceWindows;

// Runs code in a window with the application's own modules.
function inPage<T>(page: Page, body: string): Promise<T> {
  return page.evaluate(`(async () => {
    const store = await import('/store/index.ts');
    const native = await import('/platform/native.ts');
    ${body}
  })()`) as Promise<T>;
}

const state = <T>(page: Page, expr: string) =>
  inPage<T>(page, `const s = store.getState(); return JSON.parse(JSON.stringify(${expr}));`);
const shot = (page: Page, name: string) => page.screenshot({ path: screenshotPath(`main-window-${name}`) });

const signInWith = (login: Page, email: string) => signInThrough(login, rig!.host, email);

const maybe = harnessAvailable() ? describe : describe.skip;

beforeAll(async () => {
  rig = await startBrowserWorkspace();
  control = rig.control;
  windows = new WorkspaceWindows(rig, { commands: COMMANDS, channel: CHANNEL, viewport: { width: 1200, height: 720 } });
});
afterAll(async () => {
  await rig?.close();
});
beforeEach(async () => {
  await windows.begin();
});
afterEach(async () => {
  expect(await windows.end()).toEqual([]);
});

maybe('main window in Chromium', () => {
  it('a handshake refused as an unsupported protocol raises the forced-update wall', async () => {
    await control.fault('handshake', { code: 'PROTOCOL_UNSUPPORTED', userId: 'u-alice', times: 0 });
    const { main } = await windows.signIn();
    await main.getByText('Güncelleme gerekli').waitFor();
    expect(await state(main, '[s.update, s.updateProgress]')).toEqual(['forced', 0]);
    await shot(main, 'protocol-unsupported');
  });

  it('after the disabled-account wall the next user signs in to nothing of the last', async () => {
    const { main, login } = await windows.signIn();
    await until(async () => (await state<number>(main, 's.chats.length')) === 2);
    await login.close();
    await main.locator('[data-qa="chat-row"][data-chat-id="c-ab"]').click();
    await main.getByTestId('composer-input').fill('yarım kalan cümle');
    await main.locator('[data-qa="chat-row"][data-chat-id="c-team"]').click();
    await control.patch('/state/users/u-alice', { disabled: true, notify: true });
    await main.getByText('Hesabınız devre dışı bırakıldı').waitFor();
    await shot(main, 'disabled-wall');
    await main.getByRole('button', { name: 'Giriş ekranına dön' }).click();

    const next = await windows.open('login');
    await signInWith(next, 'carol@acme.test');
    await until(async () => (await state<string | null>(main, 's.me && s.me.userId')) === 'u-carol');
    await until(async () => !(await state<boolean>(main, 's.booting')));
    const after = await state<{ chats: string[]; sel: string | null; drafts: object; msgs: string[] }>(
      main,
      '({ chats: s.chats.map((c) => c.id), sel: s.sel, drafts: s.drafts, msgs: Object.keys(s.msgs) })',
    );
    expect(after).toEqual({ chats: ['c-team'], sel: null, drafts: {}, msgs: [] });
    const text = await main.locator('[data-window="main"]').innerText();
    expect(text).not.toContain('yarım kalan');
    expect(text).not.toContain('Alice Aksoy');
    await shot(main, 'next-user');
  });

  it('a chat link while signed out waits for the sign-in, then opens with the composer focused', async () => {
    const main = await windows.open('main');
    await inPage(main, `native.getBackend().bus.emitNative('deep-link', 'varnela://chat/c-team');`);
    const login = await windows.open('login');
    await signInWith(login, 'alice@acme.test');
    await until(async () => (await state<string | null>(main, 's.sel')) === 'c-team');
    await until(async () =>
      main.evaluate(() => document.activeElement?.getAttribute('data-testid') === 'composer-input'),
    );
    await main.keyboard.type('hemen yazıyorum');
    expect(await main.getByTestId('composer-input').inputValue()).toBe('hemen yazıyorum');
    await shot(main, 'deep-link-after-sign-in');
  });
});
