import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackend } from '../../platform/native';
import { createTestBackend, type TestBackend, type TestHandler } from '../../platform/testing/testBackend';
import {
  defaultSettings,
  hasSuppressMobilePush,
  lastWorkspaceStore,
  localOnlySettings,
  mergeServerSettings,
  normalizeLanguage,
  onSettingsRestored,
  readSettings,
  restoreSettingsFromNative,
  serverSettingsPayload,
  setMirroredFlag,
  settingsSnapshot,
  wipeLocalStorageOnLogout,
  writeSettings,
  type AppSettings,
} from '../../platform/prefs';

let backend: TestBackend;

function useBackend(handlers: Record<string, TestHandler> = {}): TestBackend {
  backend = createTestBackend({ label: 'main', handlers: { settings_set: () => null, ...handlers } });
  setBackend(backend);
  return backend;
}

function mirrored(): unknown[] {
  return backend.callsTo('settings_set').map((c) => JSON.parse(String(c.args.value)));
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  localStorage.clear();
  useBackend();
});

describe('reading the preferences', () => {
  it.each([
    ['nothing stored', null, {}],
    ['a partial record', JSON.stringify({ themeMode: 'dark' }), { themeMode: 'dark' }],
    ['unknown keys travel along', JSON.stringify({ future: 7 }), { future: 7 }],
    ['text that does not parse', '{nope', {}],
    ['a JSON array', '[1,2]', {}],
    ['a language not offered', JSON.stringify({ language: 'de' }), { language: 'system' }],
    ['an offered language', JSON.stringify({ language: 'ru' }), { language: 'ru' }],
  ])('%s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('varnela.settings', stored);
    expect(readSettings()).toEqual({ ...defaultSettings, ...expected });
    expect(localStorage.getItem('varnela.settings')).toBe(stored);
  });

  it('hands out a fresh copy of the defaults', () => {
    const first = readSettings();
    first.sound = false;
    expect(readSettings().sound).toBe(true);
  });

  it.each([
    ['tr', 'tr'],
    ['system', 'system'],
    ['de', 'system'],
    ['', 'system'],
    [undefined, 'system'],
    [5, 'system'],
  ])('normalizeLanguage(%j) is %j', (value, expected) => {
    expect(normalizeLanguage(value)).toBe(expected);
  });
});

describe('writing and mirroring', () => {
  it('stores the whole record and mirrors settings and set flags', () => {
    localStorage.setItem('varnela.deviceId', 'dev-1');
    writeSettings({ ...readSettings(), themeMode: 'dark' });
    expect(JSON.parse(localStorage.getItem('varnela.settings')!).themeMode).toBe('dark');
    expect(mirrored()).toEqual([
      { settings: { ...defaultSettings, themeMode: 'dark' }, flags: { 'varnela.deviceId': 'dev-1' } },
    ]);
  });

  it('leaves out settings that do not parse and flags that are not set', () => {
    localStorage.setItem('varnela.settings', 'broken{');
    expect(settingsSnapshot()).toEqual({});
  });

  it('setMirroredFlag stores the text, then mirrors everything', () => {
    setMirroredFlag('varnela.deviceId', 'abc');
    expect(localStorage.getItem('varnela.deviceId')).toBe('abc');
    expect(mirrored()).toEqual([{ flags: { 'varnela.deviceId': 'abc' } }]);
  });

  it('a failing settings_set is ignored', async () => {
    useBackend({ settings_set: () => Promise.reject(new Error('disk full')) });
    expect(() => writeSettings(readSettings())).not.toThrow();
    await flush();
    expect(backend.callsTo('settings_set')).toHaveLength(1);
  });

  it('lastWorkspaceStore reads and writes through the mirror', () => {
    expect(lastWorkspaceStore.lastWorkspace()).toBeNull();
    lastWorkspaceStore.setLastWorkspace('acme.varnela.test');
    expect(lastWorkspaceStore.lastWorkspace()).toBe('acme.varnela.test');
    expect(mirrored()).toEqual([{ flags: { 'varnela.lastWorkspace': 'acme.varnela.test' } }]);
  });
});

describe('restore from the native copy', () => {
  interface Case {
    name: string;
    native: string | null | Error;
    local: Record<string, string>;
    afterLocal: Record<string, string | null>;
    writeBack: unknown[];
  }
  const localRecord = JSON.stringify({ themeMode: 'light', idleMinutes: 15 });
  const nativeRecord = { themeMode: 'dark', language: 'fr' };
  const cases: Case[] = [
    {
      name: 'empty storage and no native file: nothing is written',
      native: null,
      local: {},
      afterLocal: { 'varnela.settings': null },
      writeBack: [],
    },
    {
      name: 'the native record wins over a different local one',
      native: JSON.stringify({ settings: nativeRecord, flags: { 'varnela.deviceId': 'n-dev' } }),
      local: { 'varnela.settings': localRecord, 'varnela.deviceId': 'l-dev' },
      afterLocal: { 'varnela.settings': JSON.stringify(nativeRecord), 'varnela.deviceId': 'n-dev' },
      writeBack: [],
    },
    {
      name: 'a local flag missing natively is adopted with one write-back',
      native: JSON.stringify({ settings: nativeRecord }),
      local: { 'varnela.deviceId': 'l-dev' },
      afterLocal: { 'varnela.deviceId': 'l-dev' },
      writeBack: [{ settings: nativeRecord, flags: { 'varnela.deviceId': 'l-dev' } }],
    },
    {
      name: 'a native copy that does not parse counts as empty and is written over',
      native: 'garbage',
      local: { 'varnela.settings': localRecord, 'varnela.lastWorkspace': 'acme.varnela.test' },
      afterLocal: { 'varnela.settings': localRecord },
      writeBack: [{ settings: JSON.parse(localRecord), flags: { 'varnela.lastWorkspace': 'acme.varnela.test' } }],
    },
    {
      name: 'other top-level members of the native copy survive the write-back',
      native: JSON.stringify({ extra: { keep: true }, flags: { 'varnela.autostartMigrated': '1' } }),
      local: { 'varnela.settings': localRecord },
      afterLocal: { 'varnela.autostartMigrated': '1' },
      writeBack: [
        { extra: { keep: true }, settings: JSON.parse(localRecord), flags: { 'varnela.autostartMigrated': '1' } },
      ],
    },
    {
      name: 'a null native flag does not clear the local one',
      native: JSON.stringify({ settings: nativeRecord, flags: { 'varnela.deviceId': null } }),
      local: { 'varnela.deviceId': 'l-dev' },
      afterLocal: { 'varnela.deviceId': 'l-dev' },
      writeBack: [{ settings: nativeRecord, flags: { 'varnela.deviceId': 'l-dev' } }],
    },
    {
      name: 'settings_get fails: local storage stays as it is',
      native: new Error('no native side'),
      local: { 'varnela.settings': localRecord },
      afterLocal: { 'varnela.settings': localRecord },
      writeBack: [],
    },
  ];

  it.each(cases)('$name', async ({ native, local, afterLocal, writeBack }) => {
    useBackend({ settings_get: () => (native instanceof Error ? Promise.reject(native) : native) });
    for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
    await restoreSettingsFromNative();
    for (const [k, v] of Object.entries(afterLocal)) expect(localStorage.getItem(k)).toBe(v);
    expect(mirrored()).toEqual(writeBack);
  });

  it('tells its listeners once the restore has written local storage, also when it lands late', async () => {
    let answer: (text: string) => void = () => {};
    useBackend({ settings_get: () => new Promise<string>((resolve) => (answer = resolve)) });
    const seen: AppSettings[] = [];
    const stop = onSettingsRestored((s) => seen.push(s));
    const restore = restoreSettingsFromNative();
    // The boot gives up waiting; the restore goes on.
    await Promise.race([restore, new Promise((r) => setTimeout(r, 5))]);
    expect(seen).toEqual([]);
    answer(JSON.stringify({ settings: { themeMode: 'dark', language: 'ru' } }));
    await restore;
    expect(seen.map((s) => [s.themeMode, s.language])).toEqual([['dark', 'ru']]);
    stop();
  });

  it('a failed restore tells nobody', async () => {
    useBackend({ settings_get: () => Promise.reject(new Error('x')) });
    const listener = vi.fn();
    const stop = onSettingsRestored(listener);
    await restoreSettingsFromNative();
    expect(listener).not.toHaveBeenCalled();
    stop();
  });
});

describe('server settings', () => {
  const local: AppSettings = {
    ...defaultSettings,
    readReceipts: false,
    sound: false,
    suppressMobilePushWhenActive: true,
  };

  it.each([
    [
      'copies the account keys, sound from notifSound',
      { readReceipts: true, showOnline: false, notifSound: true, showMessagePreview: false },
      {
        readReceipts: true,
        showOnline: false,
        sound: true,
        showMessagePreview: false,
        suppressMobilePushWhenActive: true,
      },
    ],
    ['keeps the suppress flag when the server lacks it', {}, { suppressMobilePushWhenActive: true }],
    [
      'keeps it when the server sends null',
      { suppressMobilePushWhenActive: null },
      { suppressMobilePushWhenActive: true },
    ],
    ['takes false from the server', { suppressMobilePushWhenActive: false }, { suppressMobilePushWhenActive: false }],
    [
      'never copies a missing key as undefined',
      { showOnline: false },
      { readReceipts: false, sound: false, showOnline: false },
    ],
  ])('merge %s', (_name, server, expected) => {
    const merged = mergeServerSettings(local, server);
    expect(merged).toMatchObject(expected);
    for (const value of Object.values(merged)) expect(value).not.toBeUndefined();
  });

  it('a missing server object leaves the record as it is', () => {
    expect(mergeServerSettings(local, undefined)).toEqual(local);
  });

  it.each([
    [false, { readReceipts: false, showOnline: true, notifSound: false, showMessagePreview: true }],
    [
      true,
      {
        readReceipts: false,
        showOnline: true,
        notifSound: false,
        showMessagePreview: true,
        suppressMobilePushWhenActive: true,
      },
    ],
  ])('payload with suppress flag %s sends notifSound and never sound', (suppress, expected) => {
    const payload = serverSettingsPayload(local, suppress);
    expect(payload).toEqual(expected);
    expect(payload).not.toHaveProperty('sound');
  });

  it.each([
    [{ suppressMobilePushWhenActive: false }, true],
    [{ suppressMobilePushWhenActive: null }, true],
    [{}, false],
    [null, false],
    ['text', false],
  ])('hasSuppressMobilePush(%j) is %s', (server, expected) => {
    expect(hasSuppressMobilePush(server)).toBe(expected);
  });

  it('localOnlySettings keeps the device keys and resets the account keys', () => {
    const record: AppSettings = {
      ...defaultSettings,
      themeMode: 'dark',
      idleMinutes: 15,
      readReceipts: false,
      showOnline: false,
      extra: 1,
    };
    expect(localOnlySettings(record)).toEqual({ ...defaultSettings, themeMode: 'dark', idleMinutes: 15 });
  });
});

describe('sign-out wipe', () => {
  it('keeps the flags and the device keys, drops everything else', () => {
    writeSettings({ ...readSettings(), themeMode: 'dark', idleMinutes: 15, readReceipts: false });
    localStorage.setItem('varnela.lastWorkspace', 'acme.varnela.test');
    localStorage.setItem('varnela.deviceId', 'dev-1');
    localStorage.setItem('varnela.draft.c1', 'half a sentence');
    wipeLocalStorageOnLogout();
    const after = readSettings();
    expect([after.themeMode, after.idleMinutes, after.readReceipts]).toEqual(['dark', 15, true]);
    expect(localStorage.getItem('varnela.lastWorkspace')).toBe('acme.varnela.test');
    expect(localStorage.getItem('varnela.deviceId')).toBe('dev-1');
    expect(localStorage.getItem('varnela.draft.c1')).toBeNull();
    expect(localStorage.getItem('varnela.autostartMigrated')).toBeNull();
    expect(mirrored().at(-1)).toEqual({
      settings: { ...defaultSettings, themeMode: 'dark', idleMinutes: 15 },
      flags: { 'varnela.deviceId': 'dev-1', 'varnela.lastWorkspace': 'acme.varnela.test' },
    });
  });
});

describe('application version', () => {
  afterEach(() => {
    vi.resetModules();
  });

  async function freshPrefs(answer: () => unknown) {
    vi.resetModules();
    const native = await import('../../platform/native');
    const testBackend = await import('../../platform/testing/testBackend');
    const b = testBackend.createTestBackend({ label: 'main', handlers: { 'plugin:app|version': answer } });
    native.setBackend(b);
    return { prefs: await import('../../platform/prefs'), backend: b };
  }

  it.each([
    ['a usable answer', () => ' 1.6.2 ', '1.6.2'],
    ['an empty answer', () => '', '1.5.0'],
    ['a 40-character answer', () => 'x'.repeat(40), '1.5.0'],
    ['a 32-character answer', () => 'y'.repeat(32), 'y'.repeat(32)],
    ['not a text', () => 7, '1.5.0'],
    ['a failing call', () => Promise.reject(new Error('no app plugin')), '1.5.0'],
  ])('%s', async (_name, answer, expected) => {
    const { prefs } = await freshPrefs(answer);
    expect(prefs.currentAppVersion()).toBe('1.5.0');
    await prefs.loadAppVersion();
    expect(prefs.currentAppVersion()).toBe(expected);
    expect(prefs.appVersionField()).toEqual({ appVersion: expected });
  });

  it('asks the shell once per page', async () => {
    const { prefs, backend: b } = await freshPrefs(() => '2.0.0');
    const first = prefs.loadAppVersion();
    expect(prefs.loadAppVersion()).toBe(first);
    await first;
    await prefs.loadAppVersion();
    expect(b.callsTo('plugin:app|version')).toHaveLength(1);
  });
});
