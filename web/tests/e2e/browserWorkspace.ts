// What the browser tests against the local test workspace server share: the server with its
// control client, the native side served in Node, the dev server and Chromium trusting the
// server's certificate alone, the waiting helper, and the windows of one test (a fresh browser
// context and message cache, the pages on the test backend, the sign-in through the login window).
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync } from 'node:fs';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { installBackend, NativeSide, SESSION_COMMANDS, type NativeHandler } from './browserNative';
import { NATIVE_COMMAND_NAMES } from '../../platform/commands';
import { launchChromium, startDevServer, testBackendPage, type DevServer } from './harness';
import { startInvokeHarness, type InvokeHarness } from './invokeHarness';
import type { Control } from './workspaceSupport';

export type { Control } from './workspaceSupport';

const SERVER_URL = new URL('../../../testing/workspace/server.js', import.meta.url).href;
const CLIENT_URL = new URL('../../../testing/workspace/lib/testclient.js', import.meta.url).href;

// The message cache's commands go to the real encrypted cache; so do the two media cache ones a
// sign-in and a wipe use.
export const CACHE_COMMANDS = [
  ...NATIVE_COMMAND_NAMES.filter((name) => name.startsWith('msgdb_')),
  'media_cache_wipe',
  'media_cache_ensure_owner',
];

// The SHA-256 of the server certificate's public key: Chromium trusts that certificate alone.
export function spkiHash(certPath: string): string {
  const key = new X509Certificate(readFileSync(certPath)).publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(key).digest('base64');
}

/**
 * Waits until the test holds, checking every 50 ms; fails after the time-out, which only bounds
 * how long a failing run takes: on a loaded machine a condition that comes may come late.
 */
export async function until(test: () => Promise<boolean>, timeoutMs = 90_000): Promise<void> {
  const started = Date.now();
  while (!(await test())) {
    if (Date.now() - started > timeoutMs) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}

/* eslint-disable @typescript-eslint/no-explicit-any */
export interface BrowserWorkspace {
  server: any;
  control: Control;
  testclient: any;
  host: string;
  native: NativeSide;
  dev: DevServer;
  browser: Browser;
  close(): Promise<void>;
}
/* eslint-enable @typescript-eslint/no-explicit-any */

/**
 * Starts the workspace server (tenant "acme"), the dev server and Chromium (with the further
 * flags); `production` serves React's production builds (see `startDevServer`).
 */
export async function startBrowserWorkspace(
  chromiumArgs: string[] = [],
  options: { production?: boolean } = {},
): Promise<BrowserWorkspace> {
  const { startServer } = await import(/* @vite-ignore */ SERVER_URL);
  const testclient = await import(/* @vite-ignore */ CLIENT_URL);
  const server = await startServer({ port: 0, controlPort: 0, heartbeatMs: 5000 });
  const dev = await startDevServer([testBackendPage()], options);
  const browser = await launchChromium([
    `--ignore-certificate-errors-spki-list=${spkiHash(server.certPath)}`,
    '--host-resolver-rules=MAP *.test 127.0.0.1',
    ...chromiumArgs,
  ]);
  return {
    server,
    control: testclient.controlClient(server),
    testclient,
    host: server.hostFor('acme'),
    native: new NativeSide(readFileSync(server.caPath)),
    dev,
    browser,
    async close() {
      await browser.close();
      await dev.close();
      await server.close();
    },
  };
}

export interface WindowsOptions {
  /** The commands the pages' test backend sends to the native side. */
  commands: string[];
  /** The broadcast channel of the pages' events. */
  channel: string;
  viewport: { width: number; height: number };
  /** Scripts each page runs before its own, after the test backend is in place. */
  initScripts?: Array<() => void>;
}

/**
 * The windows of one test: `begin` resets the server and the native side, starts a fresh message
 * cache (the real one, through the command harness) and a fresh browser context; `open` opens a
 * window's page on the test backend; `end` closes them and answers the pages' uncaught errors.
 */
export class WorkspaceWindows {
  context!: BrowserContext;
  cache!: InvokeHarness;
  uncaught: string[] = [];

  constructor(
    private readonly rig: BrowserWorkspace,
    private readonly options: WindowsOptions,
  ) {}

  /** The message cache's commands pass `onCache` before they reach the cache. */
  async begin(onCache?: (cmd: string, args: Record<string, unknown>) => void): Promise<void> {
    const { control, native, browser } = this.rig;
    await control.reset('test');
    native.reset();
    this.uncaught = [];
    const cache = (this.cache = startInvokeHarness());
    for (const cmd of CACHE_COMMANDS)
      native.extra.set(cmd, (args) => {
        onCache?.(cmd, args);
        return cache.call(cmd, args);
      });
    const quiet: Array<[string, NativeHandler]> = [
      ['update_tray', () => null],
      ['notif_active', () => []],
      ['notif_remove', () => null],
    ];
    for (const [cmd, handler] of quiet) native.extra.set(cmd, handler);
    this.context = await browser.newContext({ viewport: this.options.viewport, locale: 'tr-TR' });
    // The page's own waits (a click's target, a selector) are bounded as `until` is.
    this.context.setDefaultTimeout(90_000);
  }

  async end(): Promise<string[]> {
    await this.rig.control.clearFaults();
    await this.context?.close();
    await this.cache?.close();
    return this.uncaught;
  }

  /** Opens the window's page and waits until its root is drawn. */
  async open(label: string): Promise<Page> {
    const page = await this.context.newPage();
    page.on('pageerror', (error) => this.uncaught.push(`${label}: ${String(error)}`));
    if (process.env.RT_DEBUG) page.on('console', (m) => console.log(`[${label}] ${m.text()}`));
    await this.rig.native.expose(page, label);
    const { commands, channel } = this.options;
    await page.addInitScript(installBackend, { label, commands, channel });
    for (const script of this.options.initScripts ?? []) await page.addInitScript(script);
    await page.goto(`${this.rig.dev.url}/`);
    await page.waitForSelector(`[data-window="${label}"]`);
    return page;
  }

  /** Opens main and login; the user signs in through the login window, which main hears. */
  async signIn(email = 'alice@acme.test', password = 'Parola123!'): Promise<{ main: Page; login: Page }> {
    const [main, login] = await Promise.all([this.open('main'), this.open('login')]);
    await signInThrough(login, this.rig.host, email, password);
    return { main, login };
  }
}

/** The commands a main window of a benchmark sends: the session's, the caches' and the quiet ones. */
export const BENCH_COMMANDS = [
  ...new Set([...SESSION_COMMANDS, ...CACHE_COMMANDS, 'update_tray', 'notif_active', 'notif_remove']),
];

/**
 * Starts the rig and one test's windows (`begin`) before the enclosing suite's tests and closes
 * them after; the answer gives both once they are up.
 */
export function suiteWindows(
  options: Omit<WindowsOptions, 'commands'> & { commands?: string[]; production?: boolean },
): () => { rig: BrowserWorkspace; windows: WorkspaceWindows } {
  let rig: BrowserWorkspace | undefined;
  let windows: WorkspaceWindows | undefined;
  beforeAll(async () => {
    rig = await startBrowserWorkspace([], { production: options.production });
    windows = new WorkspaceWindows(rig, { commands: BENCH_COMMANDS, ...options });
    await windows.begin();
  });
  afterAll(async () => {
    await windows?.end();
    await rig?.close();
  });
  return () => ({ rig: rig!, windows: windows! });
}

/** The login window's steps of a sign-in to the workspace host. */
export async function signInThrough(login: Page, host: string, email: string, password = 'Parola123!'): Promise<void> {
  await login.getByPlaceholder('calisma-alani').fill(host);
  await login.getByRole('button', { name: 'Devam et' }).click();
  await login.getByLabel('Kurumsal e-posta').fill(email);
  await login.getByLabel('Şifre', { exact: true }).fill(password);
  await login.getByRole('button', { name: 'Giriş yap' }).click();
}
