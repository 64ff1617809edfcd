// Preferences of this device, kept in local storage and mirrored to the native settings file.
import { invoke } from './native';

export type ThemeMode = 'system' | 'light' | 'dark';
export type LanguageChoice = 'system' | 'tr' | 'en' | 'fr' | 'ru';
export type MsgFontSize = 'Küçük' | 'Normal' | 'Büyük';

export interface AppSettings {
  themeMode: ThemeMode;
  launchAtStartup: boolean;
  minimizeToTray: boolean;
  sound: boolean;
  idleMinutes: number;
  readReceipts: boolean;
  showOnline: boolean;
  showMessagePreview: boolean;
  msgFontSize: MsgFontSize;
  language: LanguageChoice;
  convertEmoticons: boolean;
  maskNotifsWhileSharing: boolean;
  suppressMobilePushWhenActive: boolean;
  // Keys written by newer versions travel along untouched.
  [other: string]: unknown;
}

// The account settings as the server sends them.
export interface ServerSettings {
  readReceipts?: boolean;
  showOnline?: boolean;
  notifSound?: boolean;
  showMessagePreview?: boolean;
  suppressMobilePushWhenActive?: boolean | null;
  presenceStatus?: string;
  [other: string]: unknown;
}

export interface ServerSettingsPayload {
  readReceipts: boolean;
  showOnline: boolean;
  notifSound: boolean;
  showMessagePreview: boolean;
  suppressMobilePushWhenActive?: boolean;
}

export const SETTINGS_KEY = 'varnela.settings';
export const FLAG_AUTOSTART_MIGRATED = 'varnela.autostartMigrated';
export const FLAG_DEVICE_ID = 'varnela.deviceId';
export const FLAG_LAST_WORKSPACE = 'varnela.lastWorkspace';
// Messages deleted for me on this device, for the signed-in account; a sign-out removes them.
export const DELETED_FOR_ME_KEY = 'varnela.deletedMsgs';
export const MIRRORED_FLAGS = [FLAG_AUTOSTART_MIGRATED, FLAG_DEVICE_ID, FLAG_LAST_WORKSPACE] as const;

export const defaultSettings: Readonly<AppSettings> = Object.freeze({
  themeMode: 'system',
  launchAtStartup: true,
  minimizeToTray: true,
  sound: true,
  idleMinutes: 5,
  readReceipts: true,
  showOnline: true,
  showMessagePreview: true,
  msgFontSize: 'Normal',
  language: 'system',
  convertEmoticons: true,
  maskNotifsWhileSharing: true,
  suppressMobilePushWhenActive: false,
});

export const ACCOUNT_KEYS = [
  'readReceipts',
  'showOnline',
  'sound',
  'showMessagePreview',
  'suppressMobilePushWhenActive',
] as const;

export const DEVICE_KEYS = [
  'themeMode',
  'launchAtStartup',
  'minimizeToTray',
  'idleMinutes',
  'msgFontSize',
  'language',
  'convertEmoticons',
  'maskNotifsWhileSharing',
] as const;

const LANGUAGE_CHOICES: readonly string[] = ['system', 'tr', 'en', 'fr', 'ru'];

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function getItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function setItem(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // A full or refused storage keeps its old value; the mirror still carries the rest.
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The choice when it is one of the five offered, else "system". */
export function normalizeLanguage(value: unknown): LanguageChoice {
  return typeof value === 'string' && LANGUAGE_CHOICES.includes(value) ? (value as LanguageChoice) : 'system';
}

/** The defaults overlaid with the stored record; never throws, never writes. */
export function readSettings(): AppSettings {
  const stored = parseJson(getItem(SETTINGS_KEY));
  if (!isPlainObject(stored)) return { ...defaultSettings };
  const merged: AppSettings = { ...defaultSettings, ...stored };
  merged.language = normalizeLanguage(merged.language);
  return merged;
}

/** Stores the whole record and mirrors it to the native side. */
export function writeSettings(record: AppSettings): void {
  setItem(SETTINGS_KEY, JSON.stringify(record));
  mirrorSettings();
}

// Every key a patch of this window writes takes a turn, so a read of the record started before
// can tell a key written since, even one written back to the value it had.
let lastSettingsTurn = 0;
const settingsTurns = new Map<keyof AppSettings, number>();

/**
 * Stores only the keys of the patch over the stored record and gives the result: another
 * window's choices since this one last read the record stay as they are.
 */
export function patchSettings(patch: Partial<AppSettings>): AppSettings {
  const next: AppSettings = { ...readSettings(), ...patch };
  writeSettings(next);
  for (const key of Object.keys(patch) as Array<keyof AppSettings>) settingsTurns.set(key, ++lastSettingsTurn);
  return next;
}

/** A check for a read of the settings: true for a key no patch of this window wrote since now. */
export function settingsUnwrittenFromNow(): (key: keyof AppSettings) => boolean {
  const start = lastSettingsTurn;
  return (key) => (settingsTurns.get(key) ?? 0) <= start;
}

export interface MirrorRecord {
  settings?: unknown;
  flags?: Record<string, string>;
  [other: string]: unknown;
}

/** The mirror record built from what local storage holds now. */
export function settingsSnapshot(): MirrorRecord {
  const snapshot: MirrorRecord = {};
  const settings = parseJson(getItem(SETTINGS_KEY));
  if (settings !== undefined) snapshot.settings = settings;
  const flags: Record<string, string> = {};
  for (const key of MIRRORED_FLAGS) {
    const value = getItem(key);
    if (value !== null) flags[key] = value;
  }
  if (Object.keys(flags).length > 0) snapshot.flags = flags;
  return snapshot;
}

/** Sends the current snapshot to the native side; fire and forget. */
export function mirrorSettings(): void {
  sendMirror(settingsSnapshot());
}

function sendMirror(record: MirrorRecord): void {
  try {
    invoke('settings_set', { value: JSON.stringify(record) }).catch(() => {});
  } catch {
    // No bridge: nothing to mirror to.
  }
}

/** Stores one mirrored flag and mirrors the full state. */
export function setMirroredFlag(key: string, value: string): void {
  setItem(key, value);
  mirrorSettings();
}

type RestoreListener = (settings: AppSettings) => void;
const restoreListeners = new Set<RestoreListener>();

/**
 * Runs the listener each time a native restore has finished writing local storage, also when it
 * finishes after the boot stopped waiting for it. Returns the unsubscribe function.
 */
export function onSettingsRestored(listener: RestoreListener): () => void {
  restoreListeners.add(listener);
  return () => {
    restoreListeners.delete(listener);
  };
}

/** Copies the native copy into local storage, adopting values only the device holds. */
export async function restoreSettingsFromNative(): Promise<void> {
  let answer: unknown;
  try {
    answer = await invoke('settings_get');
  } catch {
    return;
  }
  const parsed = typeof answer === 'string' ? parseJson(answer) : undefined;
  const native: MirrorRecord = isPlainObject(parsed) ? { ...parsed } : {};
  let writeBack = false;

  if (native.settings !== undefined && native.settings !== null) {
    setItem(SETTINGS_KEY, JSON.stringify(native.settings));
  } else {
    const local = settingsSnapshot().settings;
    if (local !== undefined) {
      native.settings = local;
      writeBack = true;
    }
  }

  const flags: Record<string, unknown> = isPlainObject(native.flags) ? { ...native.flags } : {};
  for (const key of MIRRORED_FLAGS) {
    const value = flags[key];
    if (value !== undefined && value !== null) {
      setItem(key, String(value));
      continue;
    }
    const local = getItem(key);
    if (local !== null) {
      flags[key] = local;
      writeBack = true;
    }
  }
  if (Object.keys(flags).length > 0) native.flags = flags as Record<string, string>;

  if (writeBack) sendMirror(native);
  notifyRestored();
}

function notifyRestored(): void {
  const settings = readSettings();
  for (const listener of [...restoreListeners]) {
    try {
      listener(settings);
    } catch (error) {
      console.error(error);
    }
  }
}

export const lastWorkspaceStore = {
  lastWorkspace(): string | null {
    return getItem(FLAG_LAST_WORKSPACE);
  },
  setLastWorkspace(host: string): void {
    setMirroredFlag(FLAG_LAST_WORKSPACE, host);
  },
};

/** The account keys the server's settings carry, as preferences; absent keys are left out. */
export function serverSettingsPatch(server: ServerSettings | null | undefined): Partial<AppSettings> {
  const patch: Partial<AppSettings> = {};
  if (!isPlainObject(server)) return patch;
  if (typeof server.readReceipts === 'boolean') patch.readReceipts = server.readReceipts;
  if (typeof server.showOnline === 'boolean') patch.showOnline = server.showOnline;
  if (typeof server.showMessagePreview === 'boolean') patch.showMessagePreview = server.showMessagePreview;
  if (typeof server.notifSound === 'boolean') patch.sound = server.notifSound;
  if (server.suppressMobilePushWhenActive !== undefined && server.suppressMobilePushWhenActive !== null) {
    patch.suppressMobilePushWhenActive = server.suppressMobilePushWhenActive;
  }
  return patch;
}

/** The local record with the account keys taken from the server; absent keys stay local. */
export function mergeServerSettings(local: AppSettings, server: ServerSettings | null | undefined): AppSettings {
  return { ...local, ...serverSettingsPatch(server) };
}

/** The body of PUT /me/settings. */
export function serverSettingsPayload(record: AppSettings, suppress = false): ServerSettingsPayload {
  const payload: ServerSettingsPayload = {
    readReceipts: record.readReceipts,
    showOnline: record.showOnline,
    notifSound: record.sound,
    showMessagePreview: record.showMessagePreview,
  };
  if (suppress) payload.suppressMobilePushWhenActive = record.suppressMobilePushWhenActive;
  return payload;
}

/** True when the server's settings know the mobile-push key, whatever its value. */
export function hasSuppressMobilePush(server: unknown): boolean {
  return isPlainObject(server) && 'suppressMobilePushWhenActive' in server;
}

/** The defaults overlaid with the record's device keys only. */
export function localOnlySettings(record: AppSettings): AppSettings {
  const result: AppSettings = { ...defaultSettings };
  for (const key of DEVICE_KEYS) {
    if (record[key] !== undefined) (result as Record<string, unknown>)[key] = record[key];
  }
  return result;
}

/** Clears the origin's local storage at sign-out, keeping the flags and the device preferences. */
export function wipeLocalStorageOnLogout(): void {
  const kept: Array<[string, string]> = [];
  for (const key of [FLAG_LAST_WORKSPACE, FLAG_DEVICE_ID, FLAG_AUTOSTART_MIGRATED]) {
    const value = getItem(key);
    if (value !== null) kept.push([key, value]);
  }
  const deviceOnly = localOnlySettings(readSettings());
  try {
    storage()?.clear();
  } catch {
    // Nothing more can be removed.
  }
  for (const [key, value] of kept) setItem(key, value);
  setItem(SETTINGS_KEY, JSON.stringify(deviceOnly));
  mirrorSettings();
}

/** Bundle version, used until the shell has named the application version. */
export const BUNDLE_VERSION = '1.5.0';
let appVersion = BUNDLE_VERSION;
let versionRequest: Promise<void> | null = null;

/** Asks the shell once per page for the application version; later calls share the request. */
export function loadAppVersion(): Promise<void> {
  if (versionRequest) return versionRequest;
  versionRequest = import('./app')
    .then((app) => app.fetchAppVersion())
    .then((answer) => {
      const trimmed = typeof answer === 'string' ? answer.trim() : '';
      if (trimmed.length >= 1 && trimmed.length <= 32) appVersion = trimmed;
    })
    .catch(() => {});
  return versionRequest;
}

/** The application version as far as it is known. */
export function currentAppVersion(): string {
  return appVersion;
}

/** {appVersion} for device records, or nothing when no version is known. */
export function appVersionField(): { appVersion?: string } {
  const version = currentAppVersion();
  return version ? { appVersion: version } : {};
}
