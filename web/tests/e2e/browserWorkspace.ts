// What the browser tests against the local test workspace server share: the server with its
// control client, the native side served in Node, the dev server and Chromium trusting the
// server's certificate alone, and the waiting helper.
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync } from 'node:fs';
import type { Browser } from 'playwright-core';
import { NativeSide } from './browserNative';
import { NATIVE_COMMAND_NAMES } from '../../platform/commands';
import { launchChromium, startDevServer, testBackendPage, type DevServer } from './harness';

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

/** Waits until the test holds, checking every 50 ms; fails after the time-out. */
export async function until(test: () => Promise<boolean>, timeoutMs = 15000): Promise<void> {
  const started = Date.now();
  while (!(await test())) {
    if (Date.now() - started > timeoutMs) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}

/* eslint-disable @typescript-eslint/no-explicit-any */
export interface BrowserWorkspace {
  server: any;
  control: any;
  testclient: any;
  host: string;
  native: NativeSide;
  dev: DevServer;
  browser: Browser;
  close(): Promise<void>;
}
/* eslint-enable @typescript-eslint/no-explicit-any */

/** Starts the workspace server (tenant "acme"), the dev server and Chromium. */
export async function startBrowserWorkspace(): Promise<BrowserWorkspace> {
  const { startServer } = await import(/* @vite-ignore */ SERVER_URL);
  const testclient = await import(/* @vite-ignore */ CLIENT_URL);
  const server = await startServer({ port: 0, controlPort: 0, heartbeatMs: 5000 });
  const dev = await startDevServer([testBackendPage()]);
  const browser = await launchChromium([
    `--ignore-certificate-errors-spki-list=${spkiHash(server.certPath)}`,
    '--host-resolver-rules=MAP *.test 127.0.0.1',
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
