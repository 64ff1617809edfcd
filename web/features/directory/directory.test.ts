import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError } from '../../session';
import { getState, setState, type DirectoryEntry } from '../../store';
import { flush, followRealtime, ME, signedInStore, type CacheRig } from '../../conversations/testSupport';
import { deliverServerEvent } from '../../realtime/testing/deliver';
import { readSettings, writeSettings } from '../../platform/prefs';
import {
  filterDirectory,
  onDirectoryChanged,
  refreshDirectory,
  refreshDirectoryOnReconnect,
  setAppearOffline,
  setStatus,
  setStatusMessage,
} from './directory';

let rig: CacheRig;

beforeEach(async () => {
  vi.restoreAllMocks();
  rig = await signedInStore();
});

const person = (name: string, dept = '—'): DirectoryEntry => ({ userId: name, name, dept });

describe('directory search', () => {
  const people = [
    person('Işıl Kaya', 'İNSAN KAYNAKLARI'),
    person('ilker Demir', 'Bilgi İşlem'),
    person('Çağla Ünal', 'Satış'),
  ];
  it.each([
    ['insan', ['Işıl Kaya']],
    ['İNSAN', ['Işıl Kaya']],
    ['ışıl', ['Işıl Kaya']],
    ['IŞIL', ['Işıl Kaya']],
    ['işlem', ['ilker Demir']],
    ['İLKER', ['ilker Demir']],
    ['', ['Çağla Ünal', 'Işıl Kaya', 'ilker Demir']],
    ['yok', []],
  ])('%s', (query, names) => {
    expect(filterDirectory(people, query).map((p) => p.name)).toEqual(names);
  });
});

describe('refresh', () => {
  it('reads 450 people in pages of 200, 200 and 50, without the user', async () => {
    const all = [
      ...Array.from({ length: 449 }, (_, i) => ({ userId: `u${i}`, name: `Kişi ${i}` })),
      { userId: ME.userId, name: ME.name },
    ];
    const calls: Array<string | null | undefined> = [];
    vi.spyOn(api, 'directory').mockImplementation(async (_q, cursor, limit = 200) => {
      calls.push(cursor);
      const from = cursor ? Number(cursor) : 0;
      const items = all.slice(from, from + limit);
      return { items, nextCursor: from + limit < all.length ? String(from + limit) : null };
    });
    await refreshDirectory();
    expect(calls).toEqual([undefined, '200', '400']);
    expect(getState().directory).toHaveLength(449);
    expect(getState().dirState).toBe('loaded');
    expect(getState().directory[0]).toMatchObject({ initials: 'K0', ext: '—', dept: '—', loc: '—' });
  });

  it('a reconnection two minutes after a refresh does not refresh', async () => {
    const read = vi.spyOn(api, 'directory').mockResolvedValue({ items: [], nextCursor: null });
    await refreshDirectory();
    refreshDirectoryOnReconnect(Date.now() + 120_000);
    refreshDirectoryOnReconnect(Date.now() + 300_000);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('a directory change during a running refresh is read by one more refresh after it', async () => {
    let release: () => void = () => {};
    const answers = [
      new Promise<{ items: Array<{ userId: string; name: string }>; nextCursor: null }>((r) => {
        release = () => r({ items: [{ userId: 'u-old', name: 'Eski' }], nextCursor: null });
      }),
    ];
    const read = vi
      .spyOn(api, 'directory')
      .mockImplementation(
        async () => answers.shift() ?? { items: [{ userId: 'u-new', name: 'Yeni' }], nextCursor: null },
      );
    const first = refreshDirectory();
    onDirectoryChanged();
    onDirectoryChanged();
    release();
    await first;
    await vi.waitFor(() => expect(getState().directory.map((d) => d.userId)).toEqual(['u-new']));
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('a failure with nothing listed is the error state', async () => {
    vi.spyOn(api, 'directory').mockRejectedValue(new TypeError('offline'));
    await expect(refreshDirectory()).rejects.toThrow();
    expect(getState().dirState).toBe('error');
  });
});

describe('status', () => {
  it('a refused status goes back with its toast', async () => {
    setState({ myStatus: 'available' });
    vi.spyOn(api, 'patchStatus').mockRejectedValue(new ApiError(0, 'NETWORK', 'x'));
    const change = setStatus('busy');
    expect(getState().myStatus).toBe('busy');
    await change;
    expect(getState().myStatus).toBe('available');
    expect(getState().toast).toBe('Durum güncellenemedi');
  });
  it("an accepted status reaches the user's presence entry", async () => {
    vi.spyOn(api, 'patchStatus').mockResolvedValue(undefined as never);
    await setStatus('dnd');
    expect(getState().presence[ME.userId]).toMatchObject({ online: true, status: 'dnd' });
  });
});

describe('a status answered after a later choice', () => {
  // Each call waits until the test settles it, by its index.
  function held<T>(spy: { mockImplementation: (f: () => Promise<T>) => unknown }) {
    const waiting: Array<{ ok: (v: T) => void; fail: (e: unknown) => void }> = [];
    spy.mockImplementation(() => new Promise<T>((ok, fail) => waiting.push({ ok, fail })));
    return waiting;
  }

  it("an accepted status leaves the later choice in the user's presence entry", async () => {
    const answers = held(vi.spyOn(api, 'patchStatus'));
    const busy = setStatus('busy');
    const dnd = setStatus('dnd');
    answers[1].ok(undefined);
    await dnd;
    answers[0].ok(undefined);
    await busy;
    expect([getState().myStatus, getState().presence[ME.userId]?.status]).toEqual(['dnd', 'dnd']);
  });

  it('a refused status message leaves the later one, which is the last the other windows hear', async () => {
    const heard: unknown[] = [];
    rig.backend.bus.subscribe('settings', 'status:message', (payload) => heard.push(payload));
    setState({ statusMessage: 'Müsait' });
    const answers = held(vi.spyOn(api, 'patchStatusMessage'));
    const first = setStatusMessage('Toplantıda', null);
    const second = setStatusMessage('Öğle arası', null);
    answers[1].ok(undefined);
    await second;
    answers[0].fail(new ApiError(0, 'NETWORK', 'x'));
    await first;
    expect(getState().statusMessage).toBe('Öğle arası');
    await vi.waitFor(() => expect(heard).toEqual([{ text: 'Öğle arası' }]));
  });

  it('an accepted status message answered last is not heard after the later one', async () => {
    const heard: unknown[] = [];
    rig.backend.bus.subscribe('settings', 'status:message', (payload) => heard.push(payload));
    const answers = held(vi.spyOn(api, 'patchStatusMessage'));
    const first = setStatusMessage('Toplantıda', null);
    const second = setStatusMessage('Öğle arası', null);
    answers[1].ok(undefined);
    await second;
    answers[0].ok(undefined);
    await first;
    await vi.waitFor(() => expect(heard).toContainEqual({ text: 'Öğle arası' }));
    await flush(20);
    expect(heard.at(-1)).toEqual({ text: 'Öğle arası' });
  });
});

describe('writers of the account settings in the main window', () => {
  it.each([
    [
      'a sync from another device',
      () => {
        followRealtime();
        deliverServerEvent('settings:sync', { readReceipts: false });
      },
      'readReceipts',
    ],
    ['appearing offline', () => setAppearOffline(true), 'showOnline'],
  ] as const)('%s writes only its own change: the theme chosen in settings stays', (_name, write, key) => {
    vi.spyOn(api, 'putSettings').mockResolvedValue(undefined as never);
    const held = getState().prefs;
    // The settings window stores its choices itself; main's copy does not hear of the theme.
    writeSettings({ ...readSettings(), themeMode: 'dark', idleMinutes: 15 });
    write();
    expect(readSettings()).toMatchObject({ themeMode: 'dark', idleMinutes: 15, [key]: false });
    expect(getState().prefs).toMatchObject({ ...held, [key]: false });
  });
});
