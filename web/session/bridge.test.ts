import { beforeEach, describe, expect, it } from 'vitest';
import { setBackend } from '../platform/native';
import { createTestBackend, type TestBackend } from '../platform/testing/testBackend';
import {
  ABORT_TEXT,
  apiFetch,
  ApiFetchResponse,
  FRAME_META_OVERRUN,
  FRAME_NO_HEADER,
  parseApiFetchFrame,
} from './bridge';
import { flush, frame } from './testSupport';

function lengthOnly(bytes: number[], length: number): Uint8Array {
  const out = new Uint8Array(4 + bytes.length);
  new DataView(out.buffer).setUint32(0, length, true);
  out.set(bytes, 4);
  return out;
}

describe('parseApiFetchFrame', () => {
  it('splits metadata and body', () => {
    const { meta, body } = parseApiFetchFrame(frame({ status: 201, statusText: 'Created', url: 'u' }, 'gövde'));
    expect(meta).toMatchObject({ status: 201, statusText: 'Created', url: 'u' });
    expect(new TextDecoder().decode(body)).toBe('gövde');
  });

  it('reads a frame inside a larger buffer from its own offset', () => {
    const inner = frame({ status: 200 }, 'x');
    const outer = new Uint8Array(inner.length + 8);
    outer.set(inner, 8);
    const { meta, body } = parseApiFetchFrame(outer.subarray(8));
    expect(meta.status).toBe(200);
    expect(new TextDecoder().decode(body)).toBe('x');
  });

  const failures: Array<[string, Uint8Array, string | RegExp]> = [
    ['three bytes', new Uint8Array(3), FRAME_NO_HEADER],
    ['length past the end', lengthOnly([0x7b, 0x7d], 3), FRAME_META_OVERRUN],
    ['length 0 (empty metadata text)', lengthOnly([], 0), /JSON/],
    ['metadata that is not JSON', lengthOnly([0x78], 1), /JSON|token/],
  ];
  it.each(failures)('fails on %s', (_, bytes, message) => {
    expect(() => parseApiFetchFrame(bytes)).toThrow(message);
  });

  it('leaves the body in the frame, and each read of it is a copy of its own', async () => {
    const f = frame({ status: 200, headers: [['Content-Type', 'application/x-test']] }, 'abc');
    const { meta, body } = parseApiFetchFrame(f);
    expect(body.buffer).toBe(f.buffer);
    const r = new ApiFetchResponse(meta, body);
    const first = new Uint8Array(await r.arrayBuffer());
    first[0] = 0x7a;
    expect(await r.text()).toBe('abc');
    const blob = await r.blob();
    f[f.length - 1] = 0x7a;
    expect(blob.type).toBe('application/x-test');
    expect(await blob.text()).toBe('abc');
  });

  it('gives an empty body when the metadata fills the buffer', async () => {
    const f = frame({ status: 200 });
    const { meta, body } = parseApiFetchFrame(f);
    expect(body.byteLength).toBe(0);
    expect(await new ApiFetchResponse(meta, body).text()).toBe('');
  });
});

describe('ApiFetchResponse', () => {
  const make = (status: number, headers: Array<[string, string]> = [], body = '') => {
    const { meta, body: bytes } = parseApiFetchFrame(frame({ status, headers }, body));
    return new ApiFetchResponse(meta, bytes);
  };

  it.each([
    [199, false],
    [200, true],
    [299, true],
    [300, false],
    [500, false],
  ])('status %i has ok %s', (status, ok) => {
    expect(make(status).ok).toBe(ok);
  });

  it('looks headers up without regard to case; the later pair wins; absent is null', () => {
    const r = make(200, [
      ['Content-Type', 'text/plain'],
      ['X-Dup', 'first'],
      ['x-dup', 'second'],
    ]);
    expect(r.headers.get('content-type')).toBe('text/plain');
    expect(r.headers.get('CONTENT-TYPE')).toBe('text/plain');
    expect(r.headers.get('X-DUP')).toBe('second');
    expect(r.headers.get('missing')).toBeNull();
  });

  it('lets every reader read the same body, more than once', async () => {
    const r = make(200, [['content-type', 'application/json']], '{"a":1}');
    expect(await r.json()).toEqual({ a: 1 });
    expect(await r.text()).toBe('{"a":1}');
    expect(new Uint8Array(await r.arrayBuffer())).toHaveLength(7);
    const blob = await r.blob();
    expect(blob.type).toBe('application/json');
    expect(await blob.text()).toBe('{"a":1}');
  });

  it('decodes invalid UTF-8 with replacement characters and types a blob only when told', async () => {
    const { meta, body } = parseApiFetchFrame(frame({ status: 200 }, new Uint8Array([0x61, 0xff, 0x62])));
    const r = new ApiFetchResponse(meta, body);
    expect(await r.text()).toBe('a\uFFFDb');
    expect((await r.blob()).type).toBe('');
  });
});

describe('apiFetch', () => {
  let backend: TestBackend;
  let answer: (args: Record<string, unknown>) => Promise<unknown>;

  beforeEach(() => {
    answer = async () => frame({ status: 200 }, 'ok');
    backend = createTestBackend({
      label: 'main',
      handlers: {
        api_fetch: (args) => answer(args),
        api_fetch_cancel: () => null,
      },
    });
    setBackend(backend);
  });

  const argsOf = () => backend.callsTo('api_fetch').at(-1)!.args;

  it.each([
    [{}, { method: 'GET', headers: {}, followRedirects: true }],
    [{ method: 'patch' }, { method: 'PATCH', followRedirects: true }],
    [{ redirect: 'manual' }, { followRedirects: false }],
    [{ redirect: 'follow' }, { followRedirects: true }],
    [{ redirect: 'error' }, { followRedirects: true }],
    [
      { method: 'post', body: '{}', headers: { A: 'b' } },
      { method: 'POST', body: '{}', headers: { A: 'b' } },
    ],
  ])('sends %j as %j', async (options, expected) => {
    await apiFetch('https://h.example.com/x', options);
    expect(argsOf()).toMatchObject({ url: 'https://h.example.com/x', ...expected });
  });

  it('leaves body and cancelId out unless given', async () => {
    await apiFetch('https://h.example.com/x');
    expect(argsOf()).not.toHaveProperty('body');
    expect(argsOf()).not.toHaveProperty('cancelId');
  });

  it('gives a fresh cancel id to every request with a signal', async () => {
    await apiFetch('https://h.example.com/x', { signal: new AbortController().signal });
    const first = argsOf().cancelId;
    await apiFetch('https://h.example.com/x', { signal: new AbortController().signal });
    const second = argsOf().cancelId;
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(second).not.toBe(first);
  });

  it('resolves error statuses and rejects with the native text when no response came', async () => {
    answer = async () => frame({ status: 503 }, '');
    expect((await apiFetch('https://h.example.com/x')).status).toBe(503);
    answer = async () => {
      throw 'bağlantı kurulamadı';
    };
    await expect(apiFetch('https://h.example.com/x')).rejects.toBe('bağlantı kurulamadı');
  });

  it('rejects an already aborted signal without any command', async () => {
    const c = new AbortController();
    c.abort();
    const error = await apiFetch('https://h.example.com/x', { signal: c.signal }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DOMException);
    expect(error).toMatchObject({ name: 'AbortError', message: ABORT_TEXT });
    expect(backend.calls).toHaveLength(0);
  });

  it('on abort cancels once, rejects at once and swallows the late native failure', async () => {
    let fail: (reason: unknown) => void = () => {};
    answer = () => new Promise((_, reject) => (fail = reject));
    const unhandled: unknown[] = [];
    const onUnhandled = (e: unknown) => unhandled.push(e);
    process.on('unhandledRejection', onUnhandled);
    try {
      const c = new AbortController();
      const pending = apiFetch('https://h.example.com/x', { signal: c.signal });
      await flush();
      c.abort();
      await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
      const cancels = backend.callsTo('api_fetch_cancel');
      expect(cancels).toHaveLength(1);
      expect(cancels[0].args).toEqual({ cancelId: argsOf().cancelId });
      fail('istek iptal edildi (native)');
      c.abort();
      await new Promise((r) => setTimeout(r, 0));
      expect(backend.callsTo('api_fetch_cancel')).toHaveLength(1);
      expect(unhandled).toEqual([]);
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
  });

  describe('a reply that came in pieces', () => {
    const whole = frame(
      { status: 206, statusText: 'Partial', url: 'u', headers: [['Content-Type', 'text/x-t']] },
      'gövde ü',
    );
    const metaEnd = 4 + new DataView(whole.buffer).getUint32(0, true);
    // The frame cut at the offsets, each piece a buffer of its own as the socket hands them.
    const cut = (bytes: Uint8Array, at: number[]) =>
      [0, ...at].map((from, i) => bytes.slice(from, i < at.length ? at[i] : bytes.length).buffer);

    it.each([
      ['inside the length', [2]],
      ['inside the metadata', [metaEnd - 3]],
      ['where the body starts', [metaEnd]],
      ['inside a two-byte character', [metaEnd + 2]],
      ['at several places, the last piece empty', [1, metaEnd + 2, metaEnd + 5, whole.length]],
    ])('reads the same response as the whole frame when cut %s', async (_, at) => {
      answer = async () => cut(whole, at);
      const r = await apiFetch('https://h.example.com/x');
      expect([r.status, r.statusText, r.url, r.headers.get('content-type')]).toEqual([206, 'Partial', 'u', 'text/x-t']);
      expect(await r.text()).toBe('gövde ü');
      const bytes = new Uint8Array(await r.arrayBuffer());
      expect(bytes).toEqual(whole.subarray(metaEnd));
      bytes[0] = 0x7a; // each read is a copy of its own
      const blob = await r.blob();
      expect(blob.type).toBe('text/x-t');
      expect(await blob.text()).toBe('gövde ü');
      expect(await r.text()).toBe('gövde ü');
    });

    it.each([
      ['three bytes', [new Uint8Array(2), new Uint8Array(1)], FRAME_NO_HEADER],
      ['length past the end', [lengthOnly([0x7b], 3), new Uint8Array([0x7d])], FRAME_META_OVERRUN],
      // Failing on the length alone: no room is made for metadata the pieces do not hold.
      ['a length of 4 GiB', [new Uint8Array([0xff, 0xff]), new Uint8Array([0xff, 0xff, 0x7b])], FRAME_META_OVERRUN],
    ])('fails on %s as the whole frame does', async (_, pieces, message) => {
      answer = async () => pieces.map((p) => p.slice().buffer);
      await expect(apiFetch('https://h.example.com/x')).rejects.toThrow(message);
    });
  });

  describe('a reply read as a blob', () => {
    const meta = {
      status: 200,
      statusText: 'OK',
      url: 'u',
      headers: [['Content-Type', 'image/x-t']] as [string, string][],
    };
    let streamed: Array<{ cmd: string; args: Record<string, unknown> }>;
    let blobAnswer: () => Promise<{ value: unknown; blob: Blob }>;
    beforeEach(() => {
      streamed = [];
      blobAnswer = async () => ({ value: meta, blob: new Blob(['gövde ü']) });
      backend.invokeBlob = (cmd, args) => {
        streamed.push({ cmd, args });
        return blobAnswer();
      };
    });

    it('takes the streamed way with the same arguments, and reads the body from the blob', async () => {
      const r = await apiFetch('https://h.example.com/x', { asBlob: true, headers: { A: 'b' } });
      expect(backend.callsTo('api_fetch')).toHaveLength(0);
      expect(streamed).toEqual([
        {
          cmd: 'api_fetch',
          args: { method: 'GET', url: 'https://h.example.com/x', headers: { A: 'b' }, followRedirects: true },
        },
      ]);
      expect([r.status, r.ok, r.url, r.headers.get('content-type')]).toEqual([200, true, 'u', 'image/x-t']);
      const blob = await r.blob();
      expect(blob.type).toBe('image/x-t');
      expect(await blob.text()).toBe('gövde ü');
      expect(await r.text()).toBe('gövde ü');
      expect(new TextDecoder().decode(await r.arrayBuffer())).toBe('gövde ü');
    });

    it('reads an error status and its body, and rejects with the native text when no response came', async () => {
      blobAnswer = async () => ({ value: { status: 404, headers: [] }, blob: new Blob(['{"error":"yok"}']) });
      const r = await apiFetch('https://h.example.com/x', { asBlob: true });
      expect([r.status, r.ok]).toEqual([404, false]);
      expect(await r.json()).toEqual({ error: 'yok' });
      expect((await r.blob()).type).toBe('');
      blobAnswer = async () => {
        throw 'yanıt gövdesi 256 MiB sınırını aşıyor';
      };
      await expect(apiFetch('https://h.example.com/x', { asBlob: true })).rejects.toBe(
        'yanıt gövdesi 256 MiB sınırını aşıyor',
      );
    });

    it('is cancelled by its signal like any request', async () => {
      blobAnswer = () => new Promise(() => {});
      const c = new AbortController();
      const pending = apiFetch('https://h.example.com/x', { asBlob: true, signal: c.signal });
      await flush();
      c.abort();
      await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
      expect(backend.callsTo('api_fetch_cancel')[0].args).toEqual({ cancelId: streamed[0].args.cancelId });
    });

    it('falls back to bytes where the backend has no streamed way', async () => {
      delete backend.invokeBlob;
      answer = async () => frame(meta, 'gövde ü');
      const r = await apiFetch('https://h.example.com/x', { asBlob: true });
      expect(backend.callsTo('api_fetch')).toHaveLength(1);
      expect(await (await r.blob()).text()).toBe('gövde ü');
    });
  });

  it('sends no cancel when the reply came first', async () => {
    const c = new AbortController();
    await apiFetch('https://h.example.com/x', { signal: c.signal });
    c.abort();
    expect(backend.callsTo('api_fetch_cancel')).toHaveLength(0);
  });
});
