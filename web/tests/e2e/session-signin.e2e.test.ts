// Sign-in path in Chromium against the local test workspace server: the pages run on the test
// backend, whose native commands are served here in Node, so `api_fetch` sends real HTTPS requests
// to the real server, and the secret store outlives a page (a restart of the program).
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createServer, type ViteDevServer } from 'vite';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { installBackend, NativeSide, SESSION_COMMANDS } from './browserNative';
import type { TestBackend } from '../../platform/testing/testBackend';
import { collectPageErrors, launchChromium, screenshotPath, testBackendPage, WEB_ROOT } from './harness';

// ---- the test workspace server ----

interface LogEntry {
  kind: string;
  method?: string;
  path?: string;
  status?: number;
  headers?: Record<string, string>;
  body?: unknown;
}
interface WorkspaceServer {
  port: number;
  controlPort: number;
  caPath: string;
  hostFor(slug: string): string;
  reset(seed?: string): void;
  log: { query(filter: Record<string, unknown>): LogEntry[] };
  ws: {
    expireAccessTokens(filter?: Record<string, unknown>): number;
    tenants: Map<string, { suspended: boolean }>;
    resetCodes: Map<string, { code: string }>;
  };
  close(): Promise<void>;
}

const SERVER_MODULE = pathToFileURL(resolve(WEB_ROOT, '..', 'testing', 'workspace', 'server.js')).href;
const PASSWORD = 'Parola123!';

let workspace: WorkspaceServer;
let native: NativeSide;
let vite: ViteDevServer;
let appUrl: string;
let browser: Browser;
let context: BrowserContext;
let pageErrors: string[] = [];
let ACME: string;

beforeAll(async () => {
  const { startServer } = (await import(/* @vite-ignore */ SERVER_MODULE)) as {
    startServer(o: object): Promise<WorkspaceServer>;
  };
  workspace = await startServer({ port: 0, controlPort: 0 });
  native = new NativeSide(readFileSync(workspace.caPath));
  ACME = workspace.hostFor('acme');
  vite = await createServer({
    root: WEB_ROOT,
    configFile: join(WEB_ROOT, 'vite.config.ts'),
    logLevel: 'error',
    plugins: [testBackendPage()],
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  });
  await vite.listen();
  const address = vite.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('dev server has no port');
  appUrl = `http://127.0.0.1:${address.port}/`;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await vite?.close();
  await workspace?.close();
});

beforeEach(async () => {
  workspace.reset('test');
  native.reset();
  pageErrors = [];
  context = await browser.newContext({ viewport: { width: 400, height: 600 }, locale: 'tr-TR' });
});

afterEach(async () => {
  await context?.close();
  // The pages' own failures (network errors are expected texts, not console errors).
  expect(pageErrors.filter((e) => !e.includes('[session]'))).toEqual([]);
});

async function openWindow(label: string): Promise<Page> {
  const page = await context.newPage();
  pageErrors.push(...collectPageErrors(page));
  await native.expose(page, label);
  await page.addInitScript(installBackend, { label, commands: SESSION_COMMANDS, channel: 'varnela-session-e2e' });
  await page.goto(appUrl);
  if (label === 'login') await page.waitForSelector('[data-window="login"]');
  else await page.waitForFunction(() => !!(window as unknown as { __VARNELA_TEST__?: unknown }).__VARNELA_TEST__);
  return page;
}

const requests = (path: string) => workspace.log.query({ kind: 'http', path: `/api/v1${path}` });
const stepOf = (page: Page) => page.getAttribute('[data-window="login"]', 'data-step');
const stored = () => {
  const text = native.secrets.get('session');
  return text ? (JSON.parse(text) as Record<string, unknown>) : null;
};

async function signIn(page: Page, host: string, email: string, password = PASSWORD) {
  await page.getByPlaceholder('calisma-alani').fill(host);
  await page.getByRole('button', { name: 'Devam et' }).click();
  await page.getByLabel('Kurumsal e-posta').fill(email);
  await page.getByLabel('Şifre', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Giriş yap' }).click();
}

async function waitForSession() {
  for (let i = 0; i < 100 && !stored(); i++) await new Promise((r) => setTimeout(r, 50));
  return stored();
}

// Runs code inside the page with the session and window modules (the instances the app uses).
// A string, so that the test runner leaves its dynamic imports alone.
function inPage<T>(page: Page, body: string): Promise<T> {
  return page.evaluate(`(async () => {
    const session = await import('/session/index.ts');
    const windows = await import('/platform/windows.ts');
    ${body}
  })()`) as Promise<T>;
}

describe('sign-in against the workspace server', () => {
  it('signs in, keeps the session over a restart, and renews an expired token once', async () => {
    const login = await openWindow('login');
    await login.screenshot({ path: screenshotPath('session-login-tenant') });
    await signIn(login, ACME, 'alice@acme.test');
    const session = await waitForSession();
    expect(session).toMatchObject({ host: ACME, slug: 'acme' });
    expect(native.sessionPin).toBe(ACME);
    await expect
      .poll(() => native.windowCalls)
      .toEqual(
        expect.arrayContaining([
          { cmd: 'show', label: 'main' },
          { cmd: 'hide', label: 'login' },
        ]),
      );
    const [request] = requests('/auth/login');
    expect(request.status).toBe(200);
    expect(request.headers).toMatchObject({ 'x-client-platform': 'linux', 'x-client-version': '1.5.0' });
    expect(request.body).toMatchObject({
      email: 'alice@acme.test',
      device: { platform: 'linux', deviceName: expect.any(String) },
    });
    await login.close();

    // A restart: a new page with the same secret store hides the login window at once.
    native.windowCalls = [];
    const again = await openWindow('login');
    await expect.poll(() => native.windowCalls).toContainEqual({ cmd: 'hide', label: 'login' });
    expect(await inPage<{ user: { email: string } }>(again, 'return session.api.me();')).toMatchObject({
      user: { email: 'alice@acme.test' },
    });

    // The server expires the access token; five requests at once share one renewal.
    workspace.ws.expireAccessTokens({});
    const names = await inPage<string[]>(
      again,
      `
      const all = await Promise.all([1, 2, 3, 4, 5].map(() => session.api.me()));
      return all.map((r) => r.user.email);`,
    );
    expect(names).toEqual(Array(5).fill('alice@acme.test'));
    expect(requests('/auth/refresh')).toHaveLength(1);
    expect(requests('/me').filter((e) => e.status === 401).length).toBeGreaterThan(0);
    expect(stored()!.refreshToken).not.toBe(session!.refreshToken);
  });

  it('two windows that need a renewal at the same moment spend the refresh token once', async () => {
    const login = await openWindow('login');
    await signIn(login, ACME, 'alice@acme.test');
    await waitForSession();
    const settings = await openWindow('settings');
    await Promise.all([inPage(login, 'await session.getSession();'), inPage(settings, 'await session.getSession();')]);
    const tokens = await Promise.all([
      inPage<string>(login, 'return (await session.refreshSession()).accessToken;'),
      inPage<string>(settings, 'return (await session.refreshSession()).accessToken;'),
    ]);
    expect(tokens[0]).toBe(tokens[1]);
    const refreshes = requests('/auth/refresh');
    expect(refreshes).toHaveLength(1);
    expect(refreshes[0].status).toBe(200);
    expect(stored()!.accessToken).toBe(tokens[0]);
  });

  it.each([
    ['a wrong password', 'acme', 'alice@acme.test', 'Yanlis1234', 'E-posta veya şifre eşleşmedi · Yeniden deneyin'],
    ['a suspended workspace', 'suspended', 'sam@suspended.test', PASSWORD, 'Çalışma alanı geçici olarak duraklatıldı'],
    ['a disabled account', 'acme', 'dave@acme.test', PASSWORD, 'Hesabınız devre dışı · Yöneticinize başvurun'],
  ])('shows %s', async (_, slug, email, password, text) => {
    const login = await openWindow('login');
    await signIn(login, workspace.hostFor(slug), email, password);
    await expect.poll(() => login.getByRole('alert').textContent()).toBe(text);
    if (slug === 'suspended') await login.screenshot({ path: screenshotPath('session-login-error') });
    expect(stored()).toBeNull();
    expect(await stepOf(login)).toBe('login');
  });

  it('keeps the session when the workspace is suspended at renewal and tells the window', async () => {
    const login = await openWindow('login');
    await signIn(login, ACME, 'alice@acme.test');
    await waitForSession();
    workspace.ws.tenants.get('acme')!.suspended = true;
    const result = await inPage<{ message: string; suspended: boolean }>(
      login,
      `
      let suspended = false;
      session.setOnTenantSuspended(() => { suspended = true; });
      try { await session.refreshSession(); return { message: 'no failure', suspended }; }
      catch (e) { return { message: e.message, suspended }; }`,
    );
    expect(result).toEqual({
      message: 'refresh 403 TENANT_SUSPENDED — oturum korunur (suspend duvarı)',
      suspended: true,
    });
    expect(stored()).not.toBeNull();
  });
});

describe('password reset against the workspace server', () => {
  // Asks for a code for Bora and enters it: the window then asks for the new password.
  async function verifiedReset(): Promise<Page> {
    const login = await openWindow('login');
    await login.getByPlaceholder('calisma-alani').fill(ACME);
    await login.getByRole('button', { name: 'Devam et' }).click();
    await login.getByLabel('Kurumsal e-posta').fill('bob@acme.test');
    await login.getByRole('button', { name: 'Şifremi unuttum' }).click();
    await login.getByRole('button', { name: 'Kod gönder' }).click();
    await expect.poll(() => stepOf(login)).toBe('reset-code');
    const code = [...workspace.ws.resetCodes.values()][0].code;
    await login.getByLabel('Kodu girin').fill(code);
    await login.getByRole('button', { name: 'Doğrula' }).click();
    await expect.poll(() => stepOf(login)).toBe('reset-new');
    return login;
  }

  it('sends the code, verifies it, sets the new password, and the new password signs in', async () => {
    const login = await verifiedReset();
    await login.getByPlaceholder('Yeni şifre').fill('YeniParola9');
    await login.getByRole('button', { name: 'Şifreyi güncelle' }).click();
    await expect.poll(() => stepOf(login)).toBe('reset-done');
    await login.getByRole('button', { name: 'Giriş ekranına dön' }).click();
    await login.getByLabel('Şifre', { exact: true }).fill('YeniParola9');
    await login.getByRole('button', { name: 'Giriş yap' }).click();
    expect(await waitForSession()).toMatchObject({ host: ACME });
  });

  it('a reset that the server refuses is shown as a failure, not as done', async () => {
    const login = await verifiedReset();
    // The server forgets the ticket (a restart of the workspace) before the password is sent.
    workspace.reset('test');
    await login.getByPlaceholder('Yeni şifre').fill('YeniParola9');
    await login.getByRole('button', { name: 'Şifreyi güncelle' }).click();
    await expect.poll(() => login.getByRole('alert').textContent()).toBe('Şifre güncellenemedi · Yeniden deneyin');
    expect(await stepOf(login)).toBe('reset-new');
  });
});

describe('invitation against the workspace server', () => {
  async function deepLink(main: Page, slug: string, token: string) {
    await main.evaluate(
      ({ slug, token }) => {
        const w = window as unknown as { __VARNELA_TEST__: { emit(e: string, p: unknown): Promise<void> } };
        return w.__VARNELA_TEST__.emit('deep-link:invite', { slug, token });
      },
      { slug, token },
    );
  }

  async function createAccount(login: Page) {
    await login.getByPlaceholder('Yeni şifre').fill('Davetli123');
    await login.getByRole('button', { name: 'Okudum ve anladım' }).click();
    await login.getByRole('checkbox', { name: /Kullanım Koşulları’nı/ }).click();
    await login.getByRole('button', { name: 'Hesabı oluştur ve giriş yap' }).click();
  }

  it('creates the account from a link and signs it in', async () => {
    const login = await openWindow('login');
    const main = await openWindow('main');
    await deepLink(main, ACME, 'inv-acme-new');
    await expect.poll(() => stepOf(login)).toBe('invite');
    await login.getByText('Merhaba Yeni Kişi').waitFor();
    await login.getByRole('button', { name: 'Şifremi oluştur' }).click();
    await login.getByText('Aydınlatma Metni').first().waitFor();
    await login.screenshot({ path: screenshotPath('session-login-invite-password'), fullPage: true });
    await createAccount(login);
    expect(await waitForSession()).toMatchObject({ host: ACME, slug: 'acme' });
    const [complete] = requests('/invites/inv-acme-new/complete');
    expect(complete.status).toBe(200);
    expect(complete.body).toMatchObject({ password: 'Davetli123', kvkkVersion: 1, device: { platform: 'linux' } });
  });

  it('a link for another workspace signs nobody out until the user confirms', async () => {
    const login = await openWindow('login');
    await signIn(login, ACME, 'alice@acme.test');
    const before = await waitForSession();
    const control = `http://127.0.0.1:${workspace.controlPort}`;
    await fetch(`${control}/seed`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        invites: [{ token: 'inv-beta-new', tenant: 'beta', email: 'yeni@beta.test', name: 'Beta Davetli' }],
      }),
    });
    // The main window's own root answers `auth:invite-logout`: it signs out, then sends `auth:wiped`.
    const main = await openWindow('main');
    await main.evaluate(() => {
      const w = window as unknown as { __VARNELA_TEST__: TestBackend; __heard: string[] };
      w.__heard = [];
      for (const event of ['auth:invite-logout', 'e2e:marker'])
        w.__VARNELA_TEST__.bus.subscribe('main', event, () => w.__heard.push(event));
    });
    const BETA = workspace.hostFor('beta');
    await deepLink(main, BETA, 'inv-beta-new');
    await login.getByText('Merhaba Beta Davetli').waitFor();
    expect(await login.getByTestId('active-notice').textContent()).toContain('(Acme A.Ş. çalışma alanı)');
    expect(await login.getByTestId('invite-host').textContent()).toContain(BETA);
    // A marker sent from the login window the way its sign-out request goes (once a listener is
    // registered, then to every window) reaches main after any request the link made it send.
    await login.evaluate(async () => {
      const test = (window as unknown as { __VARNELA_TEST__: TestBackend }).__VARNELA_TEST__;
      await test.listen('e2e:none', () => {});
      await test.emit('e2e:marker', null);
    });
    await main.waitForFunction(() => (window as unknown as { __heard: string[] }).__heard.includes('e2e:marker'));
    expect(await main.evaluate(() => (window as unknown as { __heard: string[] }).__heard)).toEqual(['e2e:marker']);
    expect(stored()).toEqual(before);
    expect(requests('/auth/logout')).toHaveLength(0);

    await login.getByRole('button', { name: 'Çıkış yap ve davetle devam et' }).click();
    await login.getByText('Şifrenizi oluşturun').waitFor();
    expect(requests('/auth/logout')).toHaveLength(1);
    expect(stored()).toBeNull();
    await createAccount(login);
    expect(await waitForSession()).toMatchObject({ host: BETA, slug: 'beta' });
  });
});
