// Shared pieces of the browser tests: the Vite dev server of the web interface and Debian's Chromium.
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer, type Plugin, type ViteDevServer } from 'vite';
import { chromium, type Browser, type Page } from 'playwright-core';

export const WEB_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const SCREENSHOT_DIR = join(WEB_ROOT, 'tests', 'screenshots');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export interface DevServer {
  url: string;
  close(): Promise<void>;
}

/**
 * Starts the dev server of the web interface on a free loopback port, with extra plugins. With
 * `production`, React and the JSX runtime are their production builds, as in the shipped bundle
 * (benchmarks: the development builds' checks cost more than the rendering they check); the
 * process's NODE_ENV must then be "production" too.
 */
export async function startDevServer(
  plugins: Plugin[] = [],
  options: { production?: boolean } = {},
): Promise<DevServer> {
  const production = options.production === true;
  if (production && process.env.NODE_ENV !== 'production')
    throw new Error('a production dev server needs NODE_ENV=production');
  const server: ViteDevServer = await createServer({
    root: WEB_ROOT,
    configFile: join(WEB_ROOT, 'vite.config.ts'),
    logLevel: 'error',
    plugins,
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
    ...(production
      ? {
          mode: 'production',
          cacheDir: join(WEB_ROOT, 'node_modules', '.vite-production'),
          define: { 'process.env.NODE_ENV': '"production"' },
        }
      : {}),
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('dev server has no port');
  return { url: `http://127.0.0.1:${address.port}`, close: () => server.close() };
}

/**
 * Serves the application's page with the test backend's installer ahead of the entry, so that a
 * page whose test put a backend config on it runs on that backend (module scripts run in order).
 * The production page never names the installer.
 */
export function testBackendPage(): Plugin {
  return {
    name: 'varnela-test-backend-page',
    transformIndexHtml: (html) =>
      html.replace(
        '<script type="module"',
        '<script type="module" src="/platform/testing/pageBackend.ts"></script>\n    <script type="module"',
      ),
  };
}

/** Debian's Chromium; `extraArgs` come after the common switches. */
export function launchChromium(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: [...CHROMIUM_ARGS, ...extraArgs] });
}

/** Collects the page's console errors and uncaught exceptions. */
export function collectPageErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  return errors;
}

/** The path of a screenshot in the ignored screenshot folder. */
export function screenshotPath(name: string): string {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  return join(SCREENSHOT_DIR, `${name}.png`);
}
