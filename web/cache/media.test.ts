import { describe, expect, it } from 'vitest';
import { setBackend } from '../platform/native';
import { createTestBackend } from '../platform/testing/testBackend';
import { downloadToFile, MAX_NATIVE_TRANSFERS, UPLOAD_ABORTED_TEXT, uploadToUrl } from './media';

const flush = () => new Promise((go) => setTimeout(go, 0));

describe('transfers', () => {
  it('runs three uploads at once and every download beside them', async () => {
    const finish: Array<() => void> = [];
    const backend = createTestBackend({
      label: 'main',
      handlers: {
        upload_to_url: () => new Promise((go) => finish.push(() => go(200))),
        download_to_file: () => new Promise((go) => finish.push(() => go('/d'))),
      },
    });
    setBackend(backend);
    const uploads = Array.from({ length: 5 }, (_, i) =>
      uploadToUrl(`u${i}`, 'https://files.store.test/x', 'PUT', {}, new Uint8Array(1)),
    );
    const downloads = Array.from({ length: 5 }, (_, i) => downloadToFile(`d${i}`, 'https://x.test/f', 'f', {}));
    for (let i = 0; i < 5; i++) await flush();
    expect(backend.callsTo('upload_to_url')).toHaveLength(MAX_NATIVE_TRANSFERS);
    expect(backend.callsTo('download_to_file')).toHaveLength(5);
    while (finish.length) {
      finish.shift()!();
      for (let i = 0; i < 3; i++) await flush();
    }
    expect(await Promise.all(uploads)).toEqual([200, 200, 200, 200, 200]);
    expect(await Promise.all(downloads)).toEqual(['/d', '/d', '/d', '/d', '/d']);
    expect(backend.callsTo('upload_to_url')).toHaveLength(5);
  });

  it('an upload aborted while it waits for a slot is never sent, and frees its turn', async () => {
    const finish: Array<() => void> = [];
    const backend = createTestBackend({
      label: 'main',
      handlers: { upload_to_url: () => new Promise((go) => finish.push(() => go(200))) },
    });
    setBackend(backend);
    const send = (id: string, signal?: AbortSignal) =>
      uploadToUrl(id, 'https://files.store.test/x', 'PUT', {}, new Uint8Array(1), undefined, signal);
    const running = Array.from({ length: MAX_NATIVE_TRANSFERS }, (_, i) => send(`u${i}`));
    const ended = new AbortController();
    const waiting = send('gone', ended.signal);
    const next = send('next');
    for (let i = 0; i < 5; i++) await flush();
    ended.abort();
    finish.shift()!();
    await expect(waiting).rejects.toThrow(UPLOAD_ABORTED_TEXT);
    for (let i = 0; i < 5; i++) await flush();
    const sent = backend.callsTo('upload_to_url').map((c) => c.raw?.headers['x-up-id']);
    expect(sent).toEqual(['u0', 'u1', 'u2', 'next']);
    while (finish.length) finish.shift()!();
    expect(await Promise.all([...running, next])).toEqual([200, 200, 200, 200]);
  });

  it('an upload aborted while it runs is cancelled natively under its id, and frees its turn', async () => {
    const running = new Map<string, { go: (status: number) => void; fail: (text: string) => void }>();
    const backend = createTestBackend({
      label: 'main',
      handlers: {
        upload_to_url: (_args, raw) =>
          new Promise((go, fail) => running.set(String(raw?.headers['x-up-id']), { go, fail })),
        // The native side ends the cancelled upload with its failure.
        upload_cancel: ({ id }) => {
          running.get(String(id))?.fail(UPLOAD_ABORTED_TEXT);
          return null;
        },
      },
    });
    setBackend(backend);
    const ended = new AbortController();
    const send = (id: string, signal?: AbortSignal) =>
      uploadToUrl(id, 'https://files.store.test/x', 'PUT', {}, new Uint8Array(1), undefined, signal);
    const gone = send('gone', ended.signal);
    const others = Array.from({ length: MAX_NATIVE_TRANSFERS }, (_, i) => send(`u${i}`));
    for (let i = 0; i < 5; i++) await flush();
    ended.abort();
    await expect(gone).rejects.toThrow(UPLOAD_ABORTED_TEXT);
    for (let i = 0; i < 5; i++) await flush();
    expect(backend.callsTo('upload_cancel').map((c) => c.args.id)).toEqual(['gone']);
    // The last upload took the freed slot.
    expect([...running.keys()]).toEqual(['gone', 'u0', 'u1', 'u2']);
    for (const [id, r] of running) if (id !== 'gone') r.go(200);
    expect(await Promise.all(others)).toEqual([200, 200, 200]);
  });
});
