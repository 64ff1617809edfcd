// Files, media and voice notes in Chromium against the local test workspace server: the main
// window runs the application's own modules, REST goes through the native request path served
// in Node, and the transfer commands are answered in Node as the native side does them (real
// PUTs to the presigned URL, downloads into a Downloads folder with progress and cancel).
// Uploads are compared with the store's own log of PUTs and their times.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { NativeSide, SESSION_COMMANDS } from './browserNative';
import { frame } from '../../session/testSupport';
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

/* eslint-disable @typescript-eslint/no-explicit-any */
const PASSWORD = 'Parola123!';
const CHANNEL = 'varnela-files-e2e';
const TRANSFER_COMMANDS = [
  'upload_to_url',
  'download_to_file',
  'download_cancel',
  'reveal_in_folder',
  'media_cache_get',
  'media_cache_put',
  'media_stream_register',
];
const COMMANDS = [
  ...new Set([
    ...SESSION_COMMANDS,
    ...CACHE_COMMANDS,
    ...TRANSFER_COMMANDS,
    'update_tray',
    'notif_active',
    'notif_remove',
  ]),
];

let server: any;
let control: Control;
let native: NativeSide;
let windows: WorkspaceWindows;
let main: Page;
let downloads: string;
const mediaCache = new Map<string, Buffer>();
const inflight = new Map<string, AbortController>();
const reveals: string[] = [];

const emitNative = (event: string, payload: unknown) =>
  main
    .evaluate(([e, p]) => (window as any).__VARNELA_TEST__.bus.emitNative(e, p), [event, payload] as const)
    .catch(() => {});

// One HTTPS request with the test CA: status, headers and the body as it arrives.
function send(
  url: string,
  options: { method: string; headers: Record<string, string>; body?: Buffer; signal?: AbortSignal },
  onChunk?: (bytes: number, total: number | null) => void,
): Promise<{ status: number; headers: Record<string, any>; body: Buffer }> {
  return new Promise((resolve, reject) => {
    const req = https.request(
      new URL(url),
      { method: options.method, headers: options.headers, ca: readFileSync(server.caPath), signal: options.signal },
      (res) => {
        const chunks: Buffer[] = [];
        const total = res.headers['content-length'] ? Number(res.headers['content-length']) : null;
        let loaded = 0;
        res.on('data', (c: Buffer) => {
          chunks.push(c);
          loaded += c.length;
          onChunk?.(loaded, total);
        });
        res.on('end', () =>
          resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks) }),
        );
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    if (options.body) req.write(options.body);
    req.end();
  });
}

// The native side's transfers, in Node.
function installTransfers(): void {
  // Requests follow redirects when asked (file downloads answer 302 to the store) and drop the
  // bearer token when a redirect leaves the origin.
  native.extra.set('api_fetch', async (args) => {
    let url = String(args.url);
    let headers = args.headers as Record<string, string>;
    const body = typeof args.body === 'string' ? Buffer.from(args.body) : undefined;
    for (let hop = 0; hop < 5; hop++) {
      const res = await send(url, { method: String(args.method ?? 'GET'), headers, body });
      if (args.followRedirects && res.status >= 300 && res.status < 400 && res.headers.location) {
        const next = new URL(res.headers.location, url);
        if (next.origin !== new URL(url).origin) headers = {};
        url = next.href;
        continue;
      }
      const pairs: Array<[string, string]> = Object.entries(res.headers).map(([k, v]) => [k, String(v)]);
      return Buffer.from(frame({ status: res.status, url, headers: pairs }, new Uint8Array(res.body))).toString(
        'base64',
      );
    }
    throw 'too many redirects';
  });
  native.extra.set('upload_to_url', async (args) => {
    const h = args.headers as Record<string, string>;
    const body = Buffer.from(String(args.base64), 'base64');
    await emitNative('upload:progress', { id: h['x-up-id'], loaded: Math.floor(body.length / 2), total: body.length });
    const res = await send(h['x-up-url'], {
      method: h['x-up-method'] ?? 'PUT',
      headers: { ...JSON.parse(h['x-up-headers'] ?? '{}'), 'Content-Length': String(body.length) },
      body,
    });
    await emitNative('upload:progress', { id: h['x-up-id'], loaded: body.length, total: body.length });
    return res.status;
  });
  native.extra.set('download_to_file', async (args) => {
    const id = String(args.id);
    const controller = new AbortController();
    inflight.set(id, controller);
    try {
      let url = String(args.url);
      let headers = args.headers as Record<string, string>;
      for (let hop = 0; hop < 5; hop++) {
        const res = await send(
          url,
          { method: 'GET', headers, signal: controller.signal },
          (loaded, total) => void emitNative('download:progress', { id, loaded, total }),
        );
        if (res.status >= 300 && res.status < 400 && res.headers.location) {
          const next = new URL(res.headers.location, url);
          // The bearer token stays with its own origin.
          if (next.origin !== new URL(url).origin) headers = {};
          url = next.href;
          continue;
        }
        if (res.status !== 200) throw `HTTP ${res.status}`;
        const path = join(downloads, String(args.name));
        writeFileSync(path, res.body, { flag: 'wx' });
        return path;
      }
      throw 'too many redirects';
    } catch (error) {
      if (controller.signal.aborted) return null;
      throw error;
    } finally {
      inflight.delete(id);
    }
  });
  native.extra.set('download_cancel', (args) => {
    inflight.get(String(args.id))?.abort();
    return null;
  });
  native.extra.set('reveal_in_folder', (args) => {
    if (!existsSync(String(args.path))) throw 'NOT_FOUND';
    reveals.push(String(args.path));
    return null;
  });
  native.extra.set('media_cache_get', (args) =>
    (mediaCache.get(String(args.fileId)) ?? Buffer.alloc(0)).toString('base64'),
  );
  native.extra.set('media_cache_put', (args) => {
    mediaCache.set(String((args.headers as Record<string, string>).fileId), Buffer.from(String(args.base64), 'base64'));
    return null;
  });
  native.extra.set('media_stream_register', () => null);
}

// Raw bodies and byte replies cross to Node as base64.
function installRawHandlers(): void {
  const w = window as any;
  const h = w.__VARNELA_TEST_BACKEND__.handlers;
  const toB64 = (bytes: Uint8Array) => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const fromB64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0)).buffer;
  const call = async (cmd: string, args: unknown) => {
    const answer = await w.__varnelaNative(cmd, args);
    if (answer.err !== undefined) throw answer.err;
    return answer.ok;
  };
  for (const cmd of ['upload_to_url', 'media_cache_put'])
    h[cmd] = (_args: unknown, raw: { body: Uint8Array; headers: Record<string, string> }) =>
      call(cmd, { headers: raw.headers, base64: toB64(raw.body) });
  h.media_cache_get = async (args: unknown) => fromB64(String(await call('media_cache_get', args)));
}

function inMain<T>(body: string): Promise<T> {
  return main.evaluate(`(async () => {
    const store = await import('/store/index.ts');
    const files = { ...(await import('/features/files/index.ts')), ...(await import('/features/files/testSupport.ts')) };
    const cache = await import('/cache/index.ts');
    ${body}
  })()`) as Promise<T>;
}

async function signInAlice(): Promise<void> {
  ({ main } = await windows.signIn('alice@acme.test', PASSWORD));
  await until(async () => (await inMain<number>('return store.getState().chats.length;')) > 0);
  await until(async () => ['connected', 'flash'].includes(await inMain<string>('return store.getState().conn;')));
  await inMain("store.setState({ sel: 'c-ab' }); return true;");
}

// Sends files made in the page (name → size) as one batch; answers the client ids.
const sendBatch = (names: string[], size = 2048, type = 'application/pdf') =>
  inMain<string[]>(
    `return files.sendFiles(${JSON.stringify(names)}.map((n) => new File([new Uint8Array(${size}).fill(7)], n, { type: ${JSON.stringify(type)} })), 'c-ab');`,
  );
const serverFiles = async () =>
  (await control.get('/state/conversations/c-ab/messages')).items.filter((m: any) => m.file).map((m: any) => m.file);
const uploadsSince = async (mark: number) => (await control.get(`/state/store/uploads?since=${mark}`)).items;

// The largest number of PUTs that ran at the same moment.
function peakOverlap(items: Array<{ at: string; doneAt: string }>): number {
  const edges = items.flatMap((u) => [
    [Date.parse(u.at), 1],
    [Date.parse(u.doneAt), -1],
  ]);
  edges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let live = 0;
  let peak = 0;
  for (const [, d] of edges) peak = Math.max(peak, (live += d));
  return peak;
}

// A picture drawn in the page, as base64 PNG.
const pngBase64 = (width: number, height: number) =>
  main.evaluate(
    async ([w, h]) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d')!;
      g.fillStyle = '#2E97A0';
      g.fillRect(0, 0, w, h);
      g.fillStyle = '#F2B134';
      g.fillRect(w / 4, h / 4, w / 2, h / 2);
      const blob = await new Promise<Blob>((r) => c.toBlob((b) => r(b as Blob), 'image/png'));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (const x of bytes) text += String.fromCharCode(x);
      return btoa(text);
    },
    [width, height] as const,
  );

const maybe = harnessAvailable() ? describe : describe.skip;

let rig: BrowserWorkspace | undefined;
beforeAll(async () => {
  rig = await startBrowserWorkspace([
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required',
  ]);
  ({ server, control, native } = rig);
  windows = new WorkspaceWindows(rig, {
    commands: COMMANDS,
    channel: CHANNEL,
    viewport: { width: 1000, height: 700 },
    initScripts: [installRawHandlers],
  });
});
afterAll(async () => {
  await rig?.close();
});
beforeEach(async () => {
  mediaCache.clear();
  reveals.length = 0;
  downloads = mkdtempSync(join(tmpdir(), 'varnela-downloads-'));
  await windows.begin();
  installTransfers();
  await windows.context.grantPermissions(['microphone']);
});
afterEach(async () => {
  const uncaught = await windows.end();
  rmSync(downloads, { recursive: true, force: true });
  expect(uncaught).toEqual([]);
});

maybe('files, media and voice notes in Chromium', () => {
  it('five files of one batch reach the store one after another and arrive in order', async () => {
    await signInAlice();
    const mark = await control.mark();
    const names = ['bir.pdf', 'iki.pdf', 'uc.pdf', 'dort.pdf', 'bes.pdf'];
    await control.fault('store', { method: 'PUT', delayMs: 150, times: 5 });
    await sendBatch(names);
    await until(async () => (await serverFiles()).length === 5);
    expect((await serverFiles()).map((f: any) => f.name)).toEqual(names);
    const puts = await uploadsSince(mark);
    expect(puts).toHaveLength(5);
    expect(peakOverlap(puts)).toBe(1);
  });

  it('two batches of three run at most two uploads at a time', async () => {
    await signInAlice();
    const mark = await control.mark();
    await control.fault('store', { method: 'PUT', delayMs: 200, times: 6 });
    await sendBatch(['a1.pdf', 'a2.pdf', 'a3.pdf']);
    await sendBatch(['b1.pdf', 'b2.pdf', 'b3.pdf']);
    await until(async () => (await serverFiles()).length === 6);
    const puts = await uploadsSince(mark);
    expect(puts).toHaveLength(6);
    expect(peakOverlap(puts)).toBe(2);
    const order = (await serverFiles()).map((f: any) => f.name);
    expect(order.filter((n: string) => n.startsWith('a'))).toEqual(['a1.pdf', 'a2.pdf', 'a3.pdf']);
    expect(order.filter((n: string) => n.startsWith('b'))).toEqual(['b1.pdf', 'b2.pdf', 'b3.pdf']);
  });

  it('three 429 answers on file creation are retried, the fourth try succeeds', async () => {
    await signInAlice();
    const mark = await control.mark();
    await control.fault('rest', { method: 'POST', path: '/files', status: 429, code: 'RATE_LIMITED', times: 3 });
    await sendBatch(['sinir.pdf']);
    await until(async () => (await serverFiles()).length === 1);
    const creates = (
      await control.log({ since: String(mark), kind: 'http', method: 'POST', path: '/api/v1/files' })
    ).map((e: any) => e.status);
    expect(creates).toEqual([429, 429, 429, 200]);
  });

  it('an image the engine cannot decode is sent without width and height', async () => {
    await signInAlice();
    const mark = await control.mark();
    await sendBatch(['foto.heic'], 512, 'image/heic');
    await until(async () => (await serverFiles()).length === 1);
    const create = (await control.log({ since: String(mark), kind: 'http', method: 'POST', path: '/api/v1/files' }))[0];
    expect(create.body).toMatchObject({ name: 'foto.heic', mime: 'image/heic', sizeBytes: 512 });
    expect(create.body).not.toHaveProperty('width');
    expect(create.body).not.toHaveProperty('height');
    // A decodable picture carries its size.
    const png = await pngBase64(30, 20);
    await inMain(
      `return files.sendFiles([new File([Uint8Array.from(atob(${JSON.stringify(png)}), (c) => c.charCodeAt(0))], 'kare.png', { type: 'image/png' })], 'c-ab');`,
    );
    await until(async () => (await serverFiles()).length === 2);
    expect((await serverFiles())[1]).toMatchObject({ name: 'kare.png', width: 30, height: 20 });
  });

  it('a received file downloads with progress into the Downloads folder; a second download is cancelled midway', async () => {
    const seeded = await control.post('/files/seed', {
      senderId: 'u-bob',
      convId: 'c-ab',
      name: 'rapor.bin',
      mime: 'application/octet-stream',
      size: 600_000,
    });
    await signInAlice();
    await inMain(
      `window.__progress = []; const { listenPayload } = await import('/platform/windows.ts'); await listenPayload('download:progress', (p) => window.__progress.push(p)); return true;`,
    );
    const path = await inMain<string>(`return files.downloadToDisk(${JSON.stringify(seeded.fileId)}, 'rapor.bin');`);
    expect(path).toBe(join(downloads, 'rapor.bin'));
    expect(readFileSync(path).length).toBe(600_000);
    const progress = await main.evaluate(() => (window as any).__progress as Array<{ loaded: number; total: number }>);
    expect(progress.length).toBeGreaterThan(0);
    expect(progress.at(-1)).toMatchObject({ loaded: 600_000, total: 600_000 });
    expect(await inMain(`return files.downloadHistory()[0].name;`)).toBe('rapor.bin');
    expect(await inMain(`return files.revealInFolder(${JSON.stringify(path)});`)).toBe('ok');
    expect(reveals).toEqual([path]);

    // The store trickles the second one; it is cancelled once some bytes came.
    rmSync(path);
    await control.fault('store', { method: 'GET', mode: 'slow', chunkBytes: 8192, intervalMs: 40 });
    await inMain(`window.__second = files.downloadToDisk(${JSON.stringify(seeded.fileId)}, 'rapor.bin'); return true;`);
    await until(
      async () =>
        (await inMain<number>(`return files.downloadEntry(${JSON.stringify(seeded.fileId)})?.loaded ?? 0;`)) > 0,
    );
    expect(await inMain(`return files.downloadToDisk(${JSON.stringify(seeded.fileId)}, 'rapor.bin');`)).toBeNull();
    await inMain(`files.cancelDownload(${JSON.stringify(seeded.fileId)}); return true;`);
    expect(await inMain('return window.__second;')).toBeNull();
    expect(readdirSync(downloads)).toEqual([]);
    expect(await inMain(`return files.downloadEntry(${JSON.stringify(seeded.fileId)}) ?? null;`)).toBeNull();
    // A saved file that left the disk is "missing".
    expect(await inMain(`return files.revealInFolder(${JSON.stringify(path)});`)).toBe('missing');
  });

  it('two tiles of one picture make one thumbnail request; a URL in use outlives a full cache', async () => {
    await signInAlice();
    // No chat is open, so no tile of the page's own holds the picture whenever its message lands.
    await inMain('store.setState({ sel: null }); return true;');
    const seeded = await control.post('/files/seed', {
      senderId: 'u-bob',
      convId: 'c-ab',
      name: 'resim.png',
      mime: 'image/png',
      base64: await pngBase64(40, 30),
    });
    const mark = await control.mark();
    const id = JSON.stringify(seeded.fileId);
    const [a, b] = await inMain<string[]>(
      `return Promise.all([files.thumbnailObjectUrl(${id}), files.thumbnailObjectUrl(${id})]);`,
    );
    expect(a).toBe(b);
    const thumbs = await control.log({
      since: String(mark),
      kind: 'http',
      path: `/api/v1/files/${seeded.fileId}/thumbnail`,
    });
    expect(thumbs).toHaveLength(1);
    // The picture is held (as a mounted tile holds it) while 120 other URLs come and go.
    const alive = await inMain<boolean[]>(`
      const key = 'thumb:' + ${id};
      cache.objectUrls.acquire(key);
      for (let i = 0; i < 120; i++) cache.objectUrls.put('x' + i, URL.createObjectURL(new Blob(['x'])));
      const held = await fetch(cache.objectUrls.peek(key)).then(() => true, () => false);
      const first = await fetch(${JSON.stringify(a)}).then(() => true, () => false);
      cache.objectUrls.release(key);
      for (let i = 0; i < 120; i++) cache.objectUrls.put('y' + i, URL.createObjectURL(new Blob(['y'])));
      const after = await fetch(${JSON.stringify(a)}).then(() => true, () => false);
      return [held, first, after];`);
    expect(alive).toEqual([true, true, false]);
  });

  it('a voice note is recorded from the microphone, previewed, sent, and its bubble plays', async () => {
    await signInAlice();
    await main.locator('[data-qa=mic-button]').click();
    await main.locator('[data-qa=voice-recorder][data-phase=recording]').waitFor();
    // Stopped once the recorder counts two seconds, well past the shortest note it keeps.
    await main.waitForFunction(() => {
      const shown = document.querySelector('[data-qa=voice-elapsed]')?.textContent ?? '0:00';
      const [minutes, seconds] = shown.split(/[:\s]/);
      return Number(minutes) * 60 + Number(seconds) >= 2;
    });
    await main.locator('[data-qa=voice-stop]').click();
    await main.locator('[data-qa=voice-recorder][data-phase=preview]').waitFor();
    await main.locator('[data-qa=voice-preview-play]').click();
    await main.screenshot({ path: screenshotPath('files-voice-preview') });
    await main.locator('[data-qa=voice-send]').click();
    await until(async () => (await serverFiles()).some((f: any) => f.voice));
    const note = (await serverFiles()).find((f: any) => f.voice);
    expect(note).toMatchObject({ name: 'Sesli mesaj.m4a', mime: 'audio/mp4', voice: true });
    const player = main.locator('[data-qa=voice-player]').last();
    await player.locator('[data-qa=voice-play]').click();
    await until(async () => (await player.getAttribute('data-playing')) === 'true');
    expect(await main.locator('[data-qa=voice-time]').last().textContent()).toMatch(/^0:0\d$/);
  });

  it('a recording under one second gives the too-short notice and sends nothing', async () => {
    await signInAlice();
    const mark = await control.mark();
    await main.locator('[data-qa=mic-button]').click();
    await main.locator('[data-qa=voice-recorder][data-phase=recording]').waitFor();
    // Released at once, well under a second.
    await main.evaluate(() => (document.querySelector('[data-qa=voice-stop]') as HTMLElement).click());
    await main.locator('[data-qa=voice-too-short]').waitFor();
    await main.locator('[data-qa=voice-recorder]').waitFor({ state: 'detached' });
    const creates = await control.log({ since: String(mark), kind: 'http', method: 'POST', path: '/api/v1/files' });
    expect(creates).toEqual([]);
  });
});
