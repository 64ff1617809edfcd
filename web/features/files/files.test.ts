import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The REST calls of an upload, scripted per test; every call is recorded with the time it ran.
const calls: Array<{ what: string; name?: string; at: number; body?: Record<string, unknown> }> = [];
let createFailures: Error[] = [];
let uploadDelayMs = 20;
let live = 0;
let maxLive = 0;
let downloadToken = 't0k';
// While set, every upload waits for it before it ends.
let uploadHold: Promise<void> | null = null;
const completed: string[] = [];
// The signal each upload was handed, by file name: its abort cancels the native transfer.
const uploadSignals = new Map<string, AbortSignal | undefined>();
vi.mock('../../session', async (original) => {
  const real = await original<typeof import('../../session')>();
  return {
    ...real,
    api: {
      ...real.api,
      createFile: vi.fn(async (body: Record<string, unknown>) => {
        calls.push({ what: 'create', name: String(body.name), at: Date.now(), body });
        const failure = createFailures.shift();
        if (failure) throw failure;
        return { fileId: `f-${String(body.name)}`, uploadUrl: 'https://files.store.test/o/x', headers: {} };
      }),
      completeFile: vi.fn(async (fileId: string) => {
        completed.push(fileId);
        calls.push({ what: 'complete', name: fileId, at: Date.now() });
      }),
    },
    uploadToPresignedUrl: vi.fn(
      async (_url: string, _h: unknown, file: File, onProgress?: (p: number) => void, signal?: AbortSignal) => {
        uploadSignals.set(file.name, signal);
        live += 1;
        maxLive = Math.max(maxLive, live);
        calls.push({ what: 'upload-start', name: file.name, at: Date.now() });
        onProgress?.(50);
        await new Promise((r) => setTimeout(r, uploadDelayMs));
        if (uploadHold) await uploadHold;
        onProgress?.(90);
        calls.push({ what: 'upload-end', name: file.name, at: Date.now() });
        live -= 1;
      },
    ),
    fileDownloadRequest: vi.fn(async (fileId: string) => ({
      url: `https://acme.varnela.test/api/v1/files/${fileId}/download`,
      headers: { Authorization: `Bearer ${downloadToken}` },
    })),
  };
});
const sent: Array<Record<string, unknown>> = [];
vi.mock('../../realtime', async (original) => ({
  ...(await original<object>()),
  sendRealtimeMessage: vi.fn(async (entry: Record<string, unknown>) => {
    sent.push(entry);
    return entry;
  }),
}));

import { api, ApiError, endSessionScope, SessionEndedError } from '../../session';
import { bindMediaCache, ObjectUrlCache, objectUrls } from '../../cache';
import { getState, setState } from '../../store';
import { createTestBackend, type TestBackend } from '../../platform/testing/testBackend';
import { setBackend } from '../../platform/native';
import { i18n, initI18n } from '../../i18n';
import { resetAppStore, type AppState } from '../../store';
import { mimeForName, viewerKind } from './mime';
import { refuseOversized, sendFiles, withApiRetry, watchFilesSession } from './uploads';
import { deliverServerEvent } from '../../realtime/testing/deliver';
import { deleteMessage } from '../../conversations';
import { queueAttach } from './staging';
import { stageDroppedFiles } from './drops';
import { cancelDownload, downloadHistory, downloadToDisk, revealInFolder, HISTORY_KEY } from './downloads';
import { clampPan, zoomAt } from './MediaViewer';
import { useFilesSession } from './index';
import { clearObjectUrls, mediaObjectUrl, thumbnailObjectUrl, useMediaStream } from './media';
import { act, renderHook, waitFor } from '@testing-library/react';
import { foldName } from './FilesTab';
import { countPdfPages, extensionLabel, pdfPageCount, stagedKind } from './preview';

const chat = () => ({
  id: 'c1',
  type: 'direct' as const,
  name: 'Bora',
  initials: 'B',
  avatarUrl: null,
  unread: 0,
  last: '',
  time: '',
  lastSeq: 0,
  myLastReadSeq: 0,
  minDeliveredSeq: 0,
  minReadSeq: 0,
});

// A signed-in main window on a test backend.
async function signedIn(state: Partial<AppState>): Promise<{ backend: TestBackend }> {
  await initI18n();
  await i18n.changeLanguage('tr');
  const backend = createTestBackend({
    label: 'main',
    handlers: { media_cache_put: () => null, media_cache_ensure_owner: () => null },
  });
  setBackend(backend);
  // The media cache is bound to the signed-in user, as the sign-in's bootstrap binds it.
  await bindMediaCache('acme.varnela.test|acme:u-me');
  localStorage.clear();
  resetAppStore();
  setState({ authed: true, me: { userId: 'u-me', name: 'Ayşe' }, booting: false });
  setState(state);
  return { backend };
}

let rig: { backend: TestBackend };
beforeEach(async () => {
  calls.length = 0;
  sent.length = 0;
  createFailures = [];
  uploadDelayMs = 20;
  live = maxLive = 0;
  uploadHold = null;
  completed.length = 0;
  uploadSignals.clear();
  endSessionScope();
  rig = await signedIn({ chats: [chat()], sel: 'c1', conn: 'connected', tenant: { slug: 'acme' } });
});
afterEach(() => {
  vi.useRealTimers();
});

const file = (name: string, size = 10, type = 'application/pdf') => new File([new Uint8Array(size)], name, { type });
const until = async (done: () => boolean, ms = 3000) => {
  const end = Date.now() + ms;
  while (!done()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 5));
  }
};

describe('object-URL cache', () => {
  it('keeps 100 URLs, evicts the least recently used, and moves a hit to the end', () => {
    const revoked: string[] = [];
    const cache = new ObjectUrlCache(100, (u) => revoked.push(u));
    for (let i = 0; i < 100; i++) cache.put(`k${i}`, `u${i}`);
    expect(cache.peek('k0')).toBe('u0');
    cache.put('k100', 'u100');
    expect(revoked).toEqual(['u1']);
    expect(cache.peek('k0')).toBe('u0');
    expect(cache.size).toBe(100);
  });

  it('never revokes a URL in use: it is evicted only once released', () => {
    const revoked: string[] = [];
    const cache = new ObjectUrlCache(2, (u) => revoked.push(u));
    cache.put('a', 'ua');
    expect(cache.acquire('a')).toBe(true);
    cache.put('b', 'ub');
    cache.put('c', 'uc');
    expect(revoked).toEqual(['ub']);
    cache.put('d', 'ud');
    expect(revoked).toEqual(['ub', 'uc']);
    expect(cache.peek('a')).toBe('ua');
    cache.release('a');
    cache.put('e', 'ue');
    cache.put('f', 'uf');
    expect(revoked).toEqual(['ub', 'uc', 'ud', 'ua']);
  });

  it('a URL cached under two keys is revoked once, only when neither key holds it', () => {
    const revoked: string[] = [];
    const cache = new ObjectUrlCache(2, (u) => revoked.push(u));
    cache.put('f1', 'blob:shared');
    cache.put('thumb:f1', 'blob:shared');
    expect(cache.acquire('thumb:f1')).toBe(true);
    cache.put('k2', 'u2');
    cache.put('k3', 'u3');
    expect(cache.peek('f1')).toBeUndefined();
    expect(revoked).toEqual(['u2']);
    cache.release('thumb:f1');
    cache.put('k4', 'u4');
    expect(revoked).toEqual(['u2', 'blob:shared']);
    cache.clear();
    expect(revoked.filter((u) => u === 'blob:shared')).toHaveLength(1);
  });

  it('two callers of one key share one fetch', async () => {
    const cache = new ObjectUrlCache(10, () => {});
    let fetches = 0;
    const fetchUrl = async () => {
      fetches += 1;
      await new Promise((r) => setTimeout(r, 5));
      return 'blob:one';
    };
    const [a, b] = await Promise.all([cache.load('thumb:f1', fetchUrl), cache.load('thumb:f1', fetchUrl)]);
    expect([a, b, fetches]).toEqual(['blob:one', 'blob:one', 1]);
  });
});

describe('media read across a sign-out', () => {
  // The sign-out as the main window runs it for media: the session's scope ends, the URLs go.
  const signOut = () => {
    endSessionScope();
    clearObjectUrls();
  };
  const later = <T>() => {
    let give: (v: T) => void = () => {};
    const promise = new Promise<T>((r) => (give = r));
    return { promise, give: (v: T) => give(v) };
  };

  it.each([
    ['the whole file from the disk cache', 'f-old', () => mediaObjectUrl('f-old', 'image/png'), 'disk'],
    ['the whole file from the server', 'f-old', () => mediaObjectUrl('f-old', 'image/png'), 'server'],
    ['a thumbnail from the disk cache', 'thumb:f-old', () => thumbnailObjectUrl('f-old'), 'disk'],
  ] as const)('%s answered afterwards is kept neither in memory nor on disk', async (_, key, load, from) => {
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:old-account');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const disk = later<ArrayBuffer>();
    const server = later<Blob>();
    rig.backend.handle('media_cache_get', () => (from === 'disk' ? disk.promise : new ArrayBuffer(0)));
    vi.spyOn(api, 'downloadFile').mockReturnValue(server.promise);
    vi.spyOn(api, 'downloadThumbnail').mockReturnValue(server.promise);
    const url = load();
    url.catch(() => {});
    if (from === 'disk') await until(() => rig.backend.callsTo('media_cache_get').length === 1);
    else await until(() => vi.mocked(api.downloadFile).mock.calls.length === 1);
    signOut();
    // A body read whole just before the end, or the disk cache's answer to a read asked before it.
    disk.give(new Uint8Array([1, 2, 3]).buffer);
    server.give(new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' }));
    await expect(url).rejects.toBeInstanceOf(SessionEndedError);
    expect(objectUrls.peek(key)).toBeUndefined();
    expect(objectUrls.size).toBe(0);
    expect(rig.backend.callsTo('media_cache_put')).toEqual([]);
  });
});

describe('file types', () => {
  it.each([
    ['Rapor.PDF', 'application/pdf'],
    ['arsiv.tar.gz', 'application/octet-stream'],
    ['README', 'application/octet-stream'],
    ['ses.m4a', 'audio/mp4'],
    ['tablo.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'],
  ])('%s is %s', (name, mime) => expect(mimeForName(name)).toBe(mime));

  it('the viewer kind follows the type; a missing type is a picture', () => {
    expect([
      viewerKind('application/msword'),
      viewerKind('application/pdf'),
      viewerKind('video/mp4'),
      viewerKind(undefined),
    ]).toEqual(['document', 'pdf', 'video', 'picture']);
  });
});

describe('uploads', () => {
  it('five files of one batch upload one after another, in order, and are sent in that order', async () => {
    const names = ['1.pdf', '2.pdf', '3.pdf', '4.pdf', '5.pdf'];
    sendFiles(names.map((n) => file(n)));
    await until(() => sent.length === 5);
    expect(sent.map((e) => e.fileRef)).toEqual(names.map((n) => `f-${n}`));
    expect(maxLive).toBe(1);
    const starts = calls.filter((c) => c.what === 'upload-start').map((c) => c.name);
    expect(starts).toEqual(names);
  });

  it('two batches of three run at most two uploads at a time', async () => {
    sendFiles(['a1', 'a2', 'a3'].map((n) => file(n)));
    sendFiles(['b1', 'b2', 'b3'].map((n) => file(n)));
    await until(() => sent.length === 6);
    expect(maxLive).toBe(2);
  });

  it('a rate limit is retried with back-off; the fourth failure fails the message', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    createFailures = Array.from({ length: 4 }, () => new ApiError(429, 'RATE_LIMITED', 'yavaş'));
    const [id] = sendFiles([file('limit.pdf')]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls.filter((c) => c.what === 'create')).toHaveLength(4);
    expect(getState().msgs.c1?.find((m) => m.id === id)).toMatchObject({
      state: 'failed',
      file: { failed: true, progress: 0 },
    });
    expect(calls.some((c) => c.what === 'upload-start')).toBe(false);
    vi.useRealTimers();

    const waits: number[] = [];
    let n = 0;
    const limited = () => new ApiError(429, 'RATE_LIMITED', 'yavaş');
    await expect(
      withApiRetry(
        async () => {
          if (n++ < 3) throw limited();
          return 'ok';
        },
        async (ms) => waits.push(ms),
      ),
    ).resolves.toBe('ok');
    expect(waits).toHaveLength(3);
    waits.forEach((w, i) => {
      expect(w).toBeGreaterThanOrEqual(500 * 2 ** i);
      expect(w).toBeLessThan(500 * 2 ** i + 300);
    });
    n = 0;
    await expect(
      withApiRetry(
        async () => Promise.reject(limited()),
        async () => {},
      ),
    ).rejects.toThrow('yavaş');
    await expect(
      withApiRetry(
        async () => Promise.reject(new ApiError(400, 'VALIDATION_FAILED', 'hayır')),
        async () => {
          throw new Error('no wait for a plain failure');
        },
      ),
    ).rejects.toThrow('hayır');
  });

  it.each([
    ['while it uploads', 0, ['b.pdf', 'c.pdf']],
    ['while it waits for its turn in the batch', 1, ['a.pdf', 'c.pdf']],
  ])('a file deleted for me %s is never completed nor sent; the batch goes on', async (_, at, rest) => {
    const stop = watchFilesSession(() => {});
    try {
      uploadDelayMs = 60;
      const ids = sendFiles([file('a.pdf'), file('b.pdf'), file('c.pdf')]);
      await until(() => calls.some((c) => c.what === 'upload-start'));
      deleteMessage(ids[at]);
      await until(() => sent.length === 2);
      await new Promise((r) => setTimeout(r, 100));
      expect(sent.map((e) => e.fileRef)).toEqual(rest.map((n) => `f-${n}`));
      expect(calls.filter((c) => c.what === 'complete').map((c) => c.name)).toEqual(rest.map((n) => `f-${n}`));
      expect(getState().msgs.c1?.some((m) => m.id === ids[at])).toBe(false);
      // The native transfer of the one that was running is cancelled; the others run to their end.
      expect(['a.pdf', 'b.pdf', 'c.pdf'].map((n) => uploadSignals.get(n)?.aborted === true)).toEqual(
        ['a.pdf', 'b.pdf', 'c.pdf'].map((n) => n === 'a.pdf' && at === 0),
      );
    } finally {
      stop();
    }
  });

  it('a failed upload marks the message failed and keeps it for a retry', async () => {
    createFailures = [new ApiError(400, 'VALIDATION_FAILED', 'hayır')];
    const [id] = sendFiles([file('x.pdf')]);
    await until(() => getState().msgs.c1?.find((m) => m.id === id)?.state === 'failed');
    expect(getState().msgs.c1?.find((m) => m.id === id)?.file).toMatchObject({ failed: true, progress: 0 });
  });

  it('files sent while offline are parked and start, in order, only after the reconnection sync', async () => {
    const stop = watchFilesSession(() => {});
    try {
      setState({ conn: 'offline' });
      const ids = sendFiles([file('o1.pdf'), file('o2.pdf')]);
      sendFiles([file('o3.pdf')]);
      expect(ids.map((id) => getState().msgs.c1?.find((m) => m.id === id)?.state)).toEqual(['queued', 'queued']);
      setState({ conn: 'connected' });
      await new Promise((r) => setTimeout(r, 30));
      expect(calls).toEqual([]);
      deliverServerEvent('conn:ready', {});
      await until(() => sent.length === 3);
      expect(calls.filter((c) => c.what === 'create').map((c) => c.name)).toEqual(['o1.pdf', 'o2.pdf', 'o3.pdf']);
      expect(maxLive).toBeLessThanOrEqual(2);
    } finally {
      stop();
    }
  });

  it.each([
    ['a sign-out', null],
    ['a switch to another account', { userId: 'u-next', name: 'Sonraki' }],
  ])(
    'uploads running at %s are let go: the next files do not wait and nothing of them comes back',
    async (_n, next) => {
      const stop = watchFilesSession(() => {});
      try {
        let release: () => void = () => {};
        uploadHold = new Promise((r) => (release = r));
        const first = [...sendFiles([file('a1.pdf')]), ...sendFiles([file('a2.pdf')])];
        await until(() => calls.filter((c) => c.what === 'upload-start').length === 2);
        endSessionScope();
        resetAppStore();
        if (next) {
          setState({ authed: true, me: next, chats: [chat()], sel: 'c1', conn: 'connected' });
          uploadHold = null;
          sendFiles([file('b1.pdf')]);
          // The next account's file starts at once, beside the two that were let go.
          await until(() => sent.length === 1);
          expect(sent.map((e) => e.fileRef)).toEqual(['f-b1.pdf']);
        }
        const store = JSON.stringify(getState());
        release();
        await until(() => live === 0);
        await new Promise((r) => setTimeout(r, 30));
        expect(completed.filter((f) => f !== 'f-b1.pdf')).toEqual([]);
        expect(sent.map((e) => e.fileRef).filter((f) => f !== 'f-b1.pdf')).toEqual([]);
        expect(JSON.stringify(getState())).toBe(store);
        for (const id of first) expect(store).not.toContain(id);
      } finally {
        stop();
      }
    },
  );

  it('an upload that answers while the sign-out runs starts nothing of its session in the next one', async () => {
    const stop = watchFilesSession(() => {});
    try {
      let release: () => void = () => {};
      uploadHold = new Promise((r) => (release = r));
      const mine = [...sendFiles([file('a1.pdf'), file('a2.pdf')]), ...sendFiles([file('a3.pdf'), file('a4.pdf')])];
      await until(() => calls.filter((c) => c.what === 'upload-start').length === 2);
      // The sign-out has begun (its scope ended) and still waits on the server when the transfers answer.
      endSessionScope();
      calls.length = 0;
      release();
      await until(() => live === 0);
      await new Promise((r) => setTimeout(r, 30));
      uploadHold = null;
      await signedIn({ chats: [chat()], sel: 'c1', conn: 'connected', tenant: { slug: 'acme' } });
      maxLive = 0;
      sendFiles([file('b1.pdf')]);
      sendFiles([file('b2.pdf')]);
      deliverServerEvent('conn:ready', {});
      await until(() => sent.length === 2);
      await new Promise((r) => setTimeout(r, 30));
      expect(calls.filter((c) => c.what === 'create').map((c) => c.name)).toEqual(['b1.pdf', 'b2.pdf']);
      expect(maxLive).toBe(2);
      expect(sent.map((e) => e.fileRef)).toEqual(['f-b1.pdf', 'f-b2.pdf']);
      const shown = JSON.stringify(getState().msgs);
      for (const id of mine) expect(shown).not.toContain(id);
    } finally {
      stop();
    }
  });

  it('files parked in a session start in no later one, whether or not the store was reset between', async () => {
    const stop = watchFilesSession(() => {});
    try {
      setState({ conn: 'offline' });
      sendFiles([file('p1.pdf')]);
      endSessionScope();
      setState({ conn: 'connected' });
      deliverServerEvent('conn:ready', {});
      sendFiles([file('n1.pdf')]);
      await until(() => sent.length > 0);
      await new Promise((r) => setTimeout(r, 30));
      expect(calls.filter((c) => c.what === 'create').map((c) => c.name)).toEqual(['n1.pdf']);
    } finally {
      stop();
    }
  });

  it('a file over the workspace limit is refused before it is staged, with the limit in the toast', () => {
    setState({ tenant: { slug: 'acme', policies: { maxUploadBytes: 1024 } } });
    queueAttach([file('kucuk.pdf', 100), file('buyuk.pdf', 4096)], 'c1');
    expect(getState().pendingAttach!.files.map((f) => f.name)).toEqual(['kucuk.pdf']);
    expect(getState().toast).toContain('buyuk.pdf');
    expect(getState().toast).toContain('1 KB');
    expect(refuseOversized([file('b.pdf', 2048)])).toEqual([]);
  });

  it('dropped paths are read natively and staged in drop order, named and typed by their last segment', async () => {
    const readable: Record<string, number[]> = { '/home/u/Masaüstü/plan.png': [1, 2], 'C:\\u\\rapor.pdf': [3] };
    rig.backend.handle('read_file_for_upload', (args) => {
      const bytes = readable[(args as { path: string }).path];
      return bytes ? new Uint8Array(bytes).buffer : Promise.reject('bu dosya pencereye bırakılmadı');
    });
    await stageDroppedFiles(['/home/u/Masaüstü/plan.png', '/etc/elsewhere', 'C:\\u\\rapor.pdf'], 'c1');
    const staged = getState().pendingAttach!.files;
    expect(staged.map((f) => [f.name, f.type, f.size])).toEqual([
      ['plan.png', 'image/png', 2],
      ['rapor.pdf', 'application/pdf', 1],
    ]);

    // A drop still being read when the user moves to another chat stays out of both trays.
    setState({ pendingAttach: null, sel: 'c2' });
    await stageDroppedFiles(['/home/u/Masaüstü/plan.png'], 'c1');
    expect(getState().pendingAttach).toBeNull();
    expect(getState().toast).toBe('Sohbet değişti — dosyalar eklenmedi');
  });

  it('a dropped file over the workspace limit is refused by its size, with the limit, and the rest is staged', async () => {
    setState({ tenant: { ...getState().tenant!, policies: { maxUploadBytes: 1024 } } as never });
    const limits: unknown[] = [];
    rig.backend.handle('read_file_for_upload', (args) => {
      const { path, maxBytes } = args as { path: string; maxBytes: number };
      limits.push(maxBytes);
      if (path.endsWith('buyuk.iso')) return Promise.reject('dosya çalışma alanının sınırını aşıyor');
      return new Uint8Array([1]).buffer;
    });
    await stageDroppedFiles(['/home/u/buyuk.iso', '/home/u/not.txt'], 'c1');
    expect(limits).toEqual([1024, 1024]);
    expect(getState().pendingAttach!.files.map((f) => f.name)).toEqual(['not.txt']);
    expect(getState().toast).toContain('buyuk.iso');
    expect(getState().toast).toContain('1 KB');
  });

  it('an image the engine cannot decode is still created, without width and height', async () => {
    sendFiles([new File([new Uint8Array([1, 2, 3])], 'foto.heic', { type: 'image/heic' })]);
    await until(() => sent.length === 1);
    const body = calls.find((c) => c.what === 'create')?.body ?? {};
    expect(body).toMatchObject({ name: 'foto.heic', mime: 'image/heic', sizeBytes: 3 });
    expect('width' in body || 'height' in body).toBe(false);
    expect(getState().msgs.c1?.at(-1)?.img).toMatchObject({ fileId: 'f-foto.heic' });
  });
});

describe('downloads', () => {
  it('one download per file at a time; the saved path goes to the history', async () => {
    let finish: (path: string) => void = () => {};
    rig.backend.handle('download_to_file', () => new Promise((r) => (finish = r)));
    const first = downloadToDisk('f1', 'rapor.pdf');
    await until(() => rig.backend.callsTo('download_to_file').length === 1);
    await expect(downloadToDisk('f1', 'rapor.pdf')).resolves.toBeNull();
    const args = rig.backend.callsTo('download_to_file')[0].args;
    expect(args).toMatchObject({ name: 'rapor.pdf', headers: { Authorization: 'Bearer t0k' } });
    finish('/home/u/Downloads/rapor (1).pdf');
    await expect(first).resolves.toBe('/home/u/Downloads/rapor (1).pdf');
    expect(downloadHistory()[0]).toMatchObject({ fileId: 'f1', name: 'rapor (1).pdf' });
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '[]')).toHaveLength(1);
  });

  it.each([
    [5000, 5000],
    [0, null],
    [undefined, null],
  ])('a download of a file whose message names %j bytes asks the native side to stop past %j', async (size, bound) => {
    rig.backend.handle('download_to_file', () => '/home/u/Downloads/a.bin');
    await downloadToDisk('f4', 'a.bin', size);
    expect(rig.backend.callsTo('download_to_file')[0].args).toMatchObject({ name: 'a.bin', size: bound });
  });

  it('a download running at sign-out is cancelled, and its late end writes no history nor toast', async () => {
    const session = renderHook(() => useFilesSession());
    let finish: (path: string) => void = () => {};
    rig.backend.handle('download_cancel', () => null);
    rig.backend.handle('download_to_file', () => new Promise((r) => (finish = r)));
    const run = downloadToDisk('f1', 'rapor.pdf');
    await until(() => rig.backend.callsTo('download_to_file').length === 1);
    const id = rig.backend.callsTo('download_to_file')[0].args.id;
    endSessionScope();
    act(() => resetAppStore());
    expect(rig.backend.callsTo('download_cancel').map((c) => c.args.id)).toEqual([id]);
    // The native side had already finished it.
    finish('/home/u/Downloads/rapor.pdf');
    await expect(run).resolves.toBeNull();
    expect(downloadHistory()).toEqual([]);
    expect(localStorage.getItem(HISTORY_KEY)).toBeNull();
    expect(getState().toast).toBeNull();
    session.unmount();
  });

  it('a sign-out during the set-up ends the download without starting the native transfer', async () => {
    const session = renderHook(() => useFilesSession());
    let ready: (r: { url: string; headers: Record<string, string> }) => void = () => {};
    const { fileDownloadRequest } = await import('../../session');
    vi.mocked(fileDownloadRequest).mockImplementationOnce(() => new Promise((r) => (ready = r)));
    rig.backend.handle('download_cancel', () => null);
    rig.backend.handle('download_to_file', () => '/home/u/Downloads/rapor.pdf');
    const run = downloadToDisk('f5', 'rapor.pdf');
    endSessionScope();
    act(() => resetAppStore());
    ready({ url: 'https://acme.varnela.test/api/v1/files/f5/download', headers: { Authorization: 'Bearer old' } });
    await expect(run).resolves.toBeNull();
    expect(rig.backend.callsTo('download_to_file')).toHaveLength(0);
    expect(downloadHistory()).toEqual([]);
    session.unmount();
  });

  it('the end of a session cancels its downloads and leaves neither them nor its history to the next', async () => {
    rig.backend.handle('download_cancel', () => null);
    rig.backend.handle('download_to_file', () => new Promise(() => {}));
    void downloadToDisk('f6', 'rapor.pdf');
    await until(() => rig.backend.callsTo('download_to_file').length === 1);
    const id = rig.backend.callsTo('download_to_file')[0].args.id;
    localStorage.setItem(HISTORY_KEY, JSON.stringify([{ fileId: 'f0', name: 'a.pdf', path: '/d/a.pdf', at: '' }]));
    expect(downloadHistory()).toHaveLength(1);
    endSessionScope();
    expect(rig.backend.callsTo('download_cancel').map((c) => c.args.id)).toEqual([id]);
    localStorage.removeItem(HISTORY_KEY);
    // The next session's list and its own download of the same file.
    expect(downloadHistory()).toEqual([]);
    rig.backend.handle('download_to_file', () => '/d/rapor.pdf');
    await expect(downloadToDisk('f6', 'rapor.pdf')).resolves.toBe('/d/rapor.pdf');
  });

  it('a cancel during the set-up ends the download without starting the native transfer', async () => {
    rig.backend.handle('download_cancel', () => null);
    rig.backend.handle('download_to_file', () => '/never');
    const run = downloadToDisk('f2', 'a.zip');
    cancelDownload('f2');
    await expect(run).resolves.toBeNull();
    expect(rig.backend.callsTo('download_to_file')).toHaveLength(0);
  });

  it('showing a file that left the disk answers missing and marks its history entry', async () => {
    rig.backend.handle('download_to_file', () => '/d/x.txt');
    await downloadToDisk('f3', 'x.txt');
    rig.backend.handle('reveal_in_folder', () => Promise.reject('NOT_FOUND'));
    await expect(revealInFolder('/d/x.txt')).resolves.toBe('missing');
    expect(downloadHistory()[0].missing).toBe(true);
    rig.backend.handle('reveal_in_folder', () => Promise.reject('dbus gone'));
    await expect(revealInFolder('/d/x.txt')).resolves.toBe('error');
  });
});

describe('the finished-download toast', () => {
  it.each([
    ['ok', null, (): unknown => null],
    [
      'missing',
      'Dosya diskte bulunamadı — taşınmış ya da silinmiş olabilir',
      (): unknown => Promise.reject('NOT_FOUND'),
    ],
    ['error', 'Klasör açılamadı', (): unknown => Promise.reject('dbus gone')],
  ] as const)('offers "Klasörde göster"; a reveal that ends %s shows %j', async (_end, after, reveal) => {
    const session = renderHook(() => useFilesSession());
    rig.backend.handle('download_to_file', () => '/home/u/Downloads/rapor.pdf');
    rig.backend.handle('reveal_in_folder', reveal);
    await downloadToDisk('f9', 'rapor.pdf');
    expect(getState()).toMatchObject({ toast: '«rapor.pdf» indirildi', toastKind: 'ok' });
    const action = getState().toastAction;
    expect(action?.label).toBe('Klasörde göster');
    action?.run();
    await waitFor(() => expect(rig.backend.callsTo('reveal_in_folder')).toHaveLength(1));
    expect(rig.backend.callsTo('reveal_in_folder')[0].args).toEqual({ path: '/home/u/Downloads/rapor.pdf' });
    if (after) await waitFor(() => expect(getState().toast).toBe(after));
    else expect(getState().toast).toBe('«rapor.pdf» indirildi');
    session.unmount();
  });
});

describe('viewer and files tab helpers', () => {
  it('zoom stays within 1x-8x and the pan within the overflow', () => {
    expect(zoomAt({ scale: 6, tx: 0, ty: 0 }, 4, 0, 0).scale).toBe(8);
    expect(zoomAt({ scale: 2, tx: 50, ty: 50 }, 0.1, 0, 0)).toEqual({ scale: 1, tx: 0, ty: 0 });
    expect(clampPan({ scale: 2, tx: 900, ty: -900 }, { w: 400, h: 300 }, { w: 600, h: 500 })).toEqual({
      scale: 2,
      tx: 100,
      ty: -50,
    });
  });

  it('the name search folds the Turkish I forms', () => {
    expect(foldName('IŞIK raporu.pdf').includes(foldName('ışık'))).toBe(true);
  });
});

describe('staged file previews', () => {
  it.each([
    ['linearized, the count near the start', '%PDF-1.7\n1 0 obj <</Linearized 1 /L 9 /N 12 /T 4>>', 12],
    [
      'the largest page-tree count',
      '%PDF-1.4\n2 0 obj <</Type /Pages /Kids [3 0 R] /Count 3>>\n9 0 obj <</Type/Pages /Count 7>>',
      7,
    ],
    ['a linearized zero falls back to the tree', '%PDF-1.5 <</Linearized 1 /N 0>> <</Type /Pages /Count 4>>', 4],
    ['a count out of reach of any node', `%PDF-1.4 <</Type /Pages>>${' '.repeat(600)}/Count 9`, null],
    ['leaf pages only', '%PDF-1.4 <</Type /Page /Count 2>>', null],
    ['not a PDF', 'PK\u0003\u0004 <</Type /Pages /Count 5>>', null],
  ])('page count: %s', (_name, text, pages) => expect(countPdfPages(text)).toBe(pages));

  it('a large PDF is counted from its first and last 2 MiB only, once per file', async () => {
    const mib = 1024 * 1024;
    const bytes = new Uint8Array(5 * mib).fill(32);
    const put = (at: number, text: string) => bytes.set(new TextEncoder().encode(text), at);
    put(0, '%PDF-1.6\n');
    put(2 * mib + 100, '<</Type /Pages /Count 99>>'); // in the middle, never read
    put(5 * mib - 200, '<</Type /Pages /Count 31>>');
    const pdf = new File([bytes], 'kitap.pdf', { type: 'application/pdf', lastModified: 1 });
    const first = pdfPageCount(pdf);
    expect(pdfPageCount(pdf)).toBe(first);
    await expect(first).resolves.toBe(31);
  });

  it('kinds and extensions of staged files', () => {
    expect(
      [
        ['Rapor.PDF', ''],
        ['a.pdf', 'application/octet-stream'],
        ['a.pdf', 'text/plain'],
        ['x.png', 'image/png'],
        ['v.mov', 'video/quicktime'],
      ].map(([name, type]) => stagedKind({ name, type })),
    ).toEqual(['pdf', 'pdf', 'other', 'image', 'video']);
    expect(['rapor.docx', 'arsiv.tar.gz', 'benioku', 'x.toolongext'].map(extensionLabel)).toEqual([
      'DOCX',
      'GZ',
      '',
      '',
    ]);
  });

  it('a stale stream is registered again with the fresh token, twice at most, then counts as failed', async () => {
    const tokens: string[] = [];
    rig.backend.handle('media_stream_register', (args) => {
      tokens.push((args as { auth: string }).auth);
      return null;
    });
    downloadToken = 'first';
    const { result } = renderHook(() => useMediaStream('f-video', 'video/mp4'));
    await waitFor(() => expect(result.current.url).toContain('f-video'));
    downloadToken = 'refreshed';
    const renewals: boolean[] = [];
    for (let i = 0; i < 3; i += 1) await act(async () => void renewals.push(await result.current.renew()));
    expect(renewals).toEqual([true, true, false]);
    expect(tokens).toEqual(['Bearer first', 'Bearer refreshed', 'Bearer refreshed']);
    expect(result.current).toMatchObject({ url: null, failed: true });
    downloadToken = 't0k';
  });
});
