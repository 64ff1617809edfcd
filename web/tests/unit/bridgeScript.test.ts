// The shell's bridge script (src/shellcore/bridge.js) run against a stand-in socket and fetch():
// how calls and their replies travel over the view's socket, and raw bodies beside it.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import type { VarnelaIpc } from '../../platform/native';

const HERE = dirname(fileURLToPath(import.meta.url));
const SCRIPT = readFileSync(resolve(HERE, '../../../src/shellcore/bridge.js'), 'utf8')
  .replace('__VARNELA_LABEL__', '"main"')
  .replace('__VARNELA_KEY__', '"k1"')
  .replace('__VARNELA_IPC_BASE__', '"http://127.0.0.1:9/s/ipc/"')
  .replace('__VARNELA_MEDIA__', '"http://127.0.0.1:9/s/"');

class FakeSocket {
  static made: FakeSocket[] = [];
  binaryType = 'blob';
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {
    if (!url.startsWith('ws://')) throw new SyntaxError('bad URL');
    FakeSocket.made.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  reply(data: unknown) {
    this.onmessage?.({ data });
  }
}

interface Posted {
  url: string;
  init: { method: string; body: unknown; headers: Record<string, string>; cache?: string };
}

interface Answer {
  status: number;
  text: string;
  cut?: boolean; // the body's stream ends short
}

function load(socketBase = 'ws://127.0.0.1:9/s/ipc-socket/', answer = (): Answer => ({ status: 204, text: '' })) {
  FakeSocket.made = [];
  const posted: Posted[] = [];
  const timers: Array<() => void> = [];
  const window = { location: { protocol: 'varnela-app:', host: 'localhost' }, addEventListener() {} } as {
    __VARNELA_IPC__?: VarnelaIpc;
  };
  runInNewContext(SCRIPT.replace('__VARNELA_SOCKET__', JSON.stringify(socketBase)), {
    window,
    WebSocket: FakeSocket,
    Blob,
    ArrayBuffer,
    console,
    setTimeout: (fn: () => void) => timers.push(fn),
    fetch: async (url: string, init: Posted['init']) => {
      posted.push({ url, init });
      const a = answer();
      return {
        status: a.status,
        text: async () => a.text,
        blob: async () => {
          if (a.cut) throw new TypeError('network error');
          return new Blob([a.text]);
        },
      };
    },
  });
  return { ipc: window.__VARNELA_IPC__!, posted, timers, socket: () => FakeSocket.made.at(-1)! };
}

const flush = () => new Promise((go) => setTimeout(go, 0));

describe('the bridge script', () => {
  it('opens the view socket with its key and sends calls queued before it opened', async () => {
    const { ipc, socket } = load();
    expect(socket().url).toBe('ws://127.0.0.1:9/s/ipc-socket/k1');
    expect(socket().binaryType).toBe('arraybuffer');
    const first = ipc.invoke('settings_get', undefined);
    const second = ipc.invoke('plugin:event|emit', { event: 'x', payload: 'ç' });
    expect(socket().sent).toEqual([]);
    socket().onopen!();
    expect(socket().sent).toEqual(['1 settings_get\n{}', '2 plugin:event|emit\n{"event":"x","payload":"ç"}']);
    // Replies come in any order, each to its own call.
    socket().reply('2 err\n"refused"');
    socket().reply('1 ok\n{"theme":"dark"}');
    await expect(first).resolves.toEqual({ theme: 'dark' });
    await expect(second).rejects.toBe('refused');
    // Bytes follow their reply line as one binary message.
    const bytes = ipc.invoke('media_cache_get', { fileId: 'f' });
    const raw = new ArrayBuffer(3);
    socket().reply('3 bytes');
    socket().reply(raw);
    await expect(bytes).resolves.toBe(raw);
  });

  it('hands a byte reply sent in pieces over as its pieces in order, unjoined, and drops those of a call that fails', async () => {
    const { ipc, socket } = load();
    socket().onopen!();
    const whole = ipc.invoke('api_fetch', {});
    const failing = ipc.invoke('api_fetch', {});
    const piece = (...bytes: number[]) => new Uint8Array(bytes).buffer;
    const first = piece(1, 2);
    socket().reply('1 part');
    socket().reply(first);
    socket().reply('2 part');
    socket().reply(piece(9));
    socket().reply('2 err\n"cut short"');
    socket().reply('2 part'); // still on its way when the error overtook it
    socket().reply(piece(8));
    socket().reply('1 part');
    socket().reply(piece(3));
    socket().reply('1 bytes');
    socket().reply(piece(4, 5));
    await expect(failing).rejects.toBe('cut short');
    const got = (await whole) as ArrayBuffer[];
    // The very buffers that came, so a reader that makes a Blob of them copies the bytes once.
    expect(got[0]).toBe(first);
    expect(got.map((p) => [...new Uint8Array(p)])).toEqual([[1, 2], [3], [4, 5]]);
  });

  it('fails the calls in flight when the socket closes, then opens a new one', async () => {
    const { ipc, socket, timers } = load();
    socket().onopen!();
    const waiting = ipc.invoke('api_fetch', {});
    const old = socket();
    old.onclose!();
    await expect(waiting).rejects.toBe('native bridge closed');
    timers.shift()!();
    expect(socket()).not.toBe(old);
    const next = ipc.invoke('idle_ms', {});
    socket().onopen!();
    socket().reply('2 ok\n5');
    await expect(next).resolves.toBe(5);
  });

  it('posts a raw body beside the socket, with its token and call id, and takes the reply from the socket', async () => {
    const { ipc, socket, posted } = load();
    socket().onopen!();
    const body = new Uint8Array([1, 2, 3]);
    const put = ipc.invoke('media_cache_put', body, { fileId: 'f1' });
    await flush();
    expect(posted).toHaveLength(0); // no token yet
    socket().reply('0 socket\n"t0k"');
    await flush();
    expect(posted).toHaveLength(1);
    expect(posted[0].url).toBe('http://127.0.0.1:9/s/ipc/media_cache_put');
    // Bytes the page holds go as a Blob of the same bytes.
    expect(posted[0].init.body).toBeInstanceOf(Blob);
    expect(Array.from(new Uint8Array(await (posted[0].init.body as Blob).arrayBuffer()))).toEqual([1, 2, 3]);
    expect(posted[0].init.cache).toBeUndefined();
    expect(posted[0].init.headers).toEqual({
      fileId: 'f1',
      'Varnela-Invoke-Key': 'k1',
      'Varnela-Socket': 't0k',
      'Varnela-Call-Id': '1',
      'Content-Type': 'application/octet-stream',
    });
    await flush();
    socket().reply('1 ok\nnull');
    await expect(put).resolves.toBeNull();
  });

  it.each([
    ['an ArrayBuffer', () => new Uint8Array([4, 5]).buffer],
    ['a view into a larger buffer', () => new Uint8Array([9, 4, 5, 9]).subarray(1, 3)],
  ])('posts %s as a Blob of its bytes, and a Blob as it is', async (_, bytes) => {
    const { ipc, socket, posted } = load();
    socket().onopen!();
    socket().reply('0 socket\n"t0k"');
    const file = new Blob([new Uint8Array([6])]);
    void ipc.invoke('media_cache_put', bytes(), { fileId: 'a' });
    void ipc.invoke('media_cache_put', file, { fileId: 'b' });
    await flush();
    expect(posted).toHaveLength(2);
    expect(Array.from(new Uint8Array(await (posted[0].init.body as Blob).arrayBuffer()))).toEqual([4, 5]);
    expect(posted[1].init.body).toBe(file);
  });

  it('posts a body above 4 MiB in slices of 4 MiB, one after another, under one call id', async () => {
    const { ipc, socket, posted } = load();
    socket().onopen!();
    socket().reply('0 socket\n"t0k"');
    const size = (9 << 20) + 5;
    const bytes = new Uint8Array(size);
    bytes[size - 1] = 42;
    const put = ipc.invoke('media_cache_put', bytes, { fileId: 'big' });
    for (let i = 0; i < 10 && posted.length < 3; i++) await flush();
    expect(posted.map((p) => p.init.headers['Varnela-Body-Slice'])).toEqual([
      `0/${size}`,
      `${4 << 20}/${size}`,
      `${8 << 20}/${size}`,
    ]);
    expect(new Set(posted.map((p) => p.init.headers['Varnela-Call-Id']))).toEqual(new Set(['1']));
    const slices = await Promise.all(
      posted.map(async (p) => new Uint8Array(await (p.init.body as Blob).arrayBuffer())),
    );
    expect(slices.map((b) => b.byteLength)).toEqual([4 << 20, 4 << 20, (1 << 20) + 5]);
    expect(slices[2][(1 << 20) + 4]).toBe(42);
    socket().reply('1 ok\nnull');
    await expect(put).resolves.toBeNull();
  });

  it.each([
    [
      'resolves with the streamed blob once the socket says the call ended well',
      { status: 200, text: 'frame' },
      '1 ok\n{"status":200}',
      { value: { status: 200 }, body: 'frame' },
    ],
    [
      "rejects with the socket's text when the stream was cut short",
      { status: 200, text: '', cut: true },
      '1 err\n"sunucu kapattı"',
      'sunucu kapattı',
    ],
    [
      'rejects with the reason of a call refused before any bytes',
      { status: 400, text: '"yanıt gövdesi 256 MiB sınırını aşıyor"' },
      null,
      'yanıt gövdesi 256 MiB sınırını aşıyor',
    ],
  ])('posts a streamed call beside the socket with its JSON, and %s', async (_, answer, outcome, expected) => {
    const { ipc, socket, posted } = load(undefined, () => answer);
    socket().onopen!();
    socket().reply('0 socket\n"t0k"');
    const got = ipc.invokeStreamed('api_fetch', { url: 'https://h/x' }).then(
      async ({ value, blob }) => ({ value, body: await blob.text() }),
      (e: unknown) => ({ failed: e }),
    );
    await flush();
    expect(posted).toHaveLength(1);
    expect(posted[0].url).toBe('http://127.0.0.1:9/s/ipc/api_fetch');
    expect(posted[0].init.body).toBe('{"url":"https://h/x"}');
    expect(posted[0].init.headers).toEqual({
      'Varnela-Invoke-Key': 'k1',
      'Varnela-Socket': 't0k',
      'Varnela-Call-Id': '1',
      'Varnela-Reply-Stream': '1',
      'Content-Type': 'application/json',
    });
    if (outcome) socket().reply(outcome);
    expect(await got).toEqual(outcome?.includes(' ok') ? expected : { failed: expected });
  });

  it('rejects a raw call the listener refuses with its reason', async () => {
    const { ipc, socket } = load(undefined, () => ({ status: 400, text: '"body too large"' }));
    socket().onopen!();
    socket().reply('0 socket\n"t0k"');
    await expect(ipc.invoke('upload_to_url', new Uint8Array(1), {})).rejects.toBe('body too large');
  });

  it('fails every call at once when there is no listener to connect to', async () => {
    const { ipc } = load('');
    await expect(ipc.invoke('settings_get', {})).rejects.toBe('native bridge closed');
    await expect(ipc.invoke('media_cache_put', new Uint8Array(1), {})).rejects.toBe('native bridge closed');
  });
});
