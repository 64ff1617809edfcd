// The signed-in session: one record in the native secret store, shared by every window, each of
// which keeps its own copy in memory and renews the access token with the refresh endpoint.
import { invoke } from '../platform/native';
import { FLAG_DEVICE_ID, setMirroredFlag } from '../platform/prefs';
import { apiFetch } from './bridge';
import { apiBase, clearHostPin, pinSessionHost, tenantHost } from './hosts';
import { type SessionLife, sessionOwned } from './owned';
import { endSessionScope, SessionEndedError } from './scope';
import type { AccountState, LoginResult } from './types';

export interface SessionRecord {
  slug: string;
  host: string;
  deviceId: string;
  refreshToken: string;
  accessToken: string;
  accessExpiresAt: number; // ms since the epoch
}

export interface StoredProfile extends AccountState {
  host: string;
}

export const SESSION_KEY = 'session';
export const PROFILE_KEY = 'varnela.profile';
export const SESSION_REREAD_MS = 3_000;
export const REFRESH_TIMEOUT_MS = 15_000;
export const REFRESH_MARGIN_MS = 60_000;
const PERSIST_RETRY_FIRST_MS = 5_000;
const PERSIST_RETRY_MAX_MS = 60_000;
// Held by whichever window is renewing the tokens, so that one refresh token is spent once.
const REFRESH_LOCK = 'varnela.session.refresh';

export class AuthLostError extends Error {
  readonly code: string;
  constructor(code: string) {
    super(`auth lost: ${code}`);
    this.name = 'AuthLostError';
    this.code = code;
  }
}

export class RefreshTimeoutError extends Error {
  constructor(ms: number = REFRESH_TIMEOUT_MS) {
    super(`refresh timeout after ${ms}ms`);
    this.name = 'RefreshTimeoutError';
  }
}

export function isAuthLost(error: unknown): error is AuthLostError {
  return error instanceof AuthLostError;
}

type Callback = () => void;

// This window's working state of one session: the copy in memory, the retry of a failed write,
// the refresh on its way and the callbacks the main window's store gave. The end of the session
// drops it (see owned.ts): the next session reads the store afresh, and work of the ended one
// that answers late writes only into this dropped object.
class SessionMemory {
  record: SessionRecord | null = null;
  readAt = 0;
  unpersisted = false;
  retryTimer: ReturnType<typeof setTimeout> | null = null;
  retryDelay = PERSIST_RETRY_FIRST_MS;
  inflight: Promise<SessionRecord> | null = null;
  // A refresh of an ended session is no reason to trust the next one's token: each starts at 0.
  lastRefreshAt = 0;
  onAuthLost: Callback | null = null;
  onTenantSuspended: Callback | null = null;
  onAccountDisabled: Callback | null = null;

  constructor(readonly life: SessionLife) {}

  remember(record: SessionRecord | null): void {
    this.record = record;
    this.readAt = Date.now();
  }
}

const memory = sessionOwned((life) => new SessionMemory(life));

export function setOnAuthLost(callback: Callback | null): void {
  memory().onAuthLost = callback;
}
export function setOnTenantSuspended(callback: Callback | null): void {
  memory().onTenantSuspended = callback;
}
export function setOnAccountDisabled(callback: Callback | null): void {
  memory().onAccountDisabled = callback;
}

function runCallback(callback: Callback | null): void {
  if (!callback) return;
  try {
    const result: unknown = callback();
    if (result instanceof Promise) result.catch((error) => console.error('[session]', error));
  } catch (error) {
    console.error('[session]', error);
  }
}

/** The record in the secret store, or null; a text that does not parse is "session-store-corrupt". */
export async function readStoredSession(): Promise<SessionRecord | null> {
  const value = await invoke('secret_get', { key: SESSION_KEY });
  if (!value) return null;
  let record: unknown;
  try {
    record = JSON.parse(value);
  } catch {
    throw new Error('session-store-corrupt');
  }
  if (!record || typeof record !== 'object' || Array.isArray(record)) throw new Error('session-store-corrupt');
  const session = record as SessionRecord;
  if (!session.host && session.slug) session.host = tenantHost(session.slug);
  return session;
}

/**
 * This window's session: the memory copy while fresh or unsaved, else the stored record. A read
 * that answers after the session was left is its caller's alone: the next session reads afresh.
 */
export async function getSession(): Promise<SessionRecord | null> {
  const m = memory();
  if (m.unpersisted && m.record) return m.record;
  if (m.record && Date.now() - m.readAt < SESSION_REREAD_MS) return m.record;
  const record = await readStoredSession();
  m.remember(record);
  return record;
}

function scheduleRetry(m: SessionMemory): void {
  if (m.retryTimer) return;
  m.retryTimer = m.life.setTimeout(() => {
    m.retryTimer = null;
    if (!m.unpersisted || !m.record) return;
    m.retryDelay = Math.min(m.retryDelay * 2, PERSIST_RETRY_MAX_MS);
    void persistSession(m, m.record);
  }, m.retryDelay);
}

/** Writes the record; a failed write keeps the memory copy as the truth and retries later. */
async function persistSession(m: SessionMemory, record: SessionRecord): Promise<void> {
  m.remember(record);
  try {
    await invoke('secret_set', { key: SESSION_KEY, value: JSON.stringify(record) });
    if (!m.life.alive) return;
    m.unpersisted = false;
    m.retryDelay = PERSIST_RETRY_FIRST_MS;
  } catch (error) {
    if (!m.life.alive) return;
    console.error('[session] persist düştü — bellek kanonik, replay planlandı:', error);
    m.unpersisted = true;
    scheduleRetry(m);
  }
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Whether a session is stored, retrying failed reads; never rejects. */
export async function hasSessionAtBoot(tries = 3, spacingMs = 400): Promise<boolean> {
  for (let n = 1; n <= tries; n++) {
    try {
      return (await getSession()) !== null;
    } catch (error) {
      console.warn(`[session] boot oturum-okuma hatası (deneme ${n}/${tries}):`, error);
      if (n < tries) await sleep(spacingMs);
    }
  }
  return false;
}

/** The text of a profile answer that names no user or no workspace. */
export const ME_MALFORMED_TEXT = '/me yanıtı eksik: kullanıcı ya da çalışma alanı yok';

const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

/** Whether a profile names its user (by id) and its workspace: what a signed-in window stands on. */
export function isAccountState(value: unknown): value is AccountState {
  if (!isRecord(value) || !isRecord(value.user) || !isRecord(value.tenant)) return false;
  return typeof value.user.userId === 'string' && value.user.userId !== '';
}

export function saveProfile(profile: StoredProfile): void {
  try {
    localStorage.setItem(PROFILE_KEY, JSON.stringify(profile));
  } catch {
    // A refused write leaves the old profile; the session itself is in the secret store.
  }
}

export function loadProfile(): StoredProfile | null {
  try {
    const text = localStorage.getItem(PROFILE_KEY);
    if (!text) return null;
    const profile: unknown = JSON.parse(text);
    return isAccountState(profile) ? (profile as StoredProfile) : null;
  } catch {
    return null;
  }
}

/** Stores the session of a sign-in for the host; a refused pin stores nothing. */
export async function saveLoginSession(host: string, result: LoginResult): Promise<void> {
  const m = memory();
  await pinSessionHost(host);
  const { tokens } = result;
  await persistSession(m, {
    slug: result.tenant.slug,
    host,
    deviceId: tokens.deviceId,
    refreshToken: tokens.refreshToken,
    accessToken: tokens.accessToken,
    accessExpiresAt: Date.now() + tokens.accessExpiresIn * 1000,
  });
  saveProfile({ user: result.user, tenant: result.tenant, settings: result.settings, kvkk: result.kvkk, host });
  setMirroredFlag(FLAG_DEVICE_ID, tokens.deviceId);
}

/**
 * Leaves the session in this window: its work ends (see scope.ts) and the copy in memory is
 * forgotten, so the next read takes whatever the store holds now. The stored record stays.
 */
export function leaveSession(): void {
  endSessionScope();
}

/** Ends the session in this window and in the store. */
export async function clearSession(): Promise<void> {
  leaveSession();
  try {
    await invoke('secret_delete', { key: SESSION_KEY });
  } catch {
    // The next read decides; a record that could not be deleted is still cleared here.
  }
  await clearHostPin();
}

/** An access token for a request, renewed when close to expiry; null once the session is lost. */
export async function getAccessToken(forceFresh = false): Promise<string | null> {
  const m = memory();
  const session = await getSession();
  if (!session) return null;
  try {
    if (forceFresh) {
      if (m.lastRefreshAt > 0 && Date.now() - m.lastRefreshAt < SESSION_REREAD_MS) {
        const current = await getSession();
        if (current) return current.accessToken;
      }
      return (await refreshSession()).accessToken;
    }
    if (session.accessExpiresAt - Date.now() > REFRESH_MARGIN_MS) return session.accessToken;
    return (await refreshSession()).accessToken;
  } catch (error) {
    if (isAuthLost(error)) return null;
    return session.accessToken;
  }
}

/**
 * Renews the tokens; every caller of one attempt shares its result. An attempt belongs to the
 * session it started in: once that session has ended, a refusal rejects with SessionEndedError and
 * touches neither the store nor the next session (no callback, no adopted record, nothing cleared).
 */
export function refreshSession(): Promise<SessionRecord> {
  const m = memory();
  if (m.inflight) return m.inflight;
  const known = m.record?.refreshToken ?? null;
  const attempt: Promise<SessionRecord> = withRefreshLock(() => runRefresh(m, known)).finally(() => {
    if (m.inflight === attempt) m.inflight = null;
  });
  m.inflight = attempt;
  return attempt;
}

function withRefreshLock<T>(task: () => Promise<T>): Promise<T> {
  const locks = typeof navigator !== 'undefined' ? navigator.locks : undefined;
  if (!locks || typeof locks.request !== 'function') return task();
  return locks.request(REFRESH_LOCK, () => task()) as Promise<T>;
}

function errorCode(text: string): string | null {
  try {
    const body = JSON.parse(text) as { error?: { code?: unknown } } | null;
    const code = body?.error?.code;
    return typeof code === 'string' && code ? code : null;
  } catch {
    return null;
  }
}

// The base of a refresh: a memory copy that could not be written is newer than the store.
async function refreshBase(m: SessionMemory): Promise<SessionRecord | null> {
  if (m.unpersisted && m.record) return m.record;
  const stored = await readStoredSession();
  m.life.check();
  m.remember(stored);
  return stored;
}

async function runRefresh(m: SessionMemory, known: string | null): Promise<SessionRecord> {
  const ended = () => !m.life.alive;
  if (ended()) throw new SessionEndedError();
  const base = await refreshBase(m);
  if (!base) throw new AuthLostError('NO_SESSION');
  // Another window renewed while this one waited for its turn: take its tokens.
  if (known && base.refreshToken !== known && base.accessExpiresAt - Date.now() > REFRESH_MARGIN_MS) {
    m.lastRefreshAt = Date.now();
    return base;
  }
  await pinSessionHost(base.host);

  const { status, text } = await timedRefreshRequest(base);

  if (status >= 200 && status <= 299) {
    const grant = JSON.parse(text) as {
      deviceId: string;
      refreshToken: string;
      accessToken: string;
      accessExpiresIn: number;
    };
    const record: SessionRecord = {
      slug: base.slug,
      host: base.host,
      deviceId: grant.deviceId,
      refreshToken: grant.refreshToken,
      accessToken: grant.accessToken,
      accessExpiresAt: Date.now() + grant.accessExpiresIn * 1000,
    };
    if (ended()) return record;
    await persistSession(m, record);
    m.lastRefreshAt = Date.now();
    return record;
  }

  if (ended()) throw new SessionEndedError();
  const code = status === 401 || status === 403 ? errorCode(text) : null;
  if (status === 401 && code !== 'ACCOUNT_DISABLED') {
    const adopted = await adoptOtherWindowRecord(base.refreshToken);
    if (ended()) throw new SessionEndedError();
    if (adopted) return takeAdopted(m, adopted);
  }
  if (status === 403 && code === 'TENANT_SUSPENDED') {
    runCallback(m.onTenantSuspended);
    throw new Error('refresh 403 TENANT_SUSPENDED — oturum korunur (suspend duvarı)');
  }
  if (status === 401 && code === 'ACCOUNT_DISABLED') {
    runCallback(m.onAccountDisabled);
    throw new Error('refresh 401 ACCOUNT_DISABLED — disabled akışı sahiplenir');
  }
  if (status === 401 && code) {
    // The callback is the one this session was given: clearing it ends the session.
    await clearSession();
    runCallback(m.onAuthLost);
    throw new AuthLostError(code);
  }
  if (status === 401 || status === 403) throw new Error(`refresh ${status} zarfsız — perimeter varsayımı, transient`);
  throw new Error(`refresh ${status}`);
}

// Sends the refresh request and reads its body within the time-out.
async function timedRefreshRequest(base: SessionRecord): Promise<{ status: number; text: string }> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, REFRESH_TIMEOUT_MS);
  try {
    const response = await apiFetch(`${apiBase(base.host)}/auth/refresh`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refreshToken: base.refreshToken }),
      signal: controller.signal,
    });
    const text = await response.text();
    if (timedOut) throw new RefreshTimeoutError();
    return { status: response.status, text };
  } catch (error) {
    if (timedOut && !(error instanceof AuthLostError)) throw new RefreshTimeoutError();
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

// After a refused refresh: the stored record, when another window has renewed it meanwhile.
// The caller checks that its session still stands once this has answered, before using it.
async function adoptOtherWindowRecord(sentToken: string): Promise<SessionRecord | null> {
  let stored: SessionRecord | null;
  try {
    stored = await readStoredSession();
  } catch {
    return null;
  }
  return stored && stored.refreshToken !== sentToken ? stored : null;
}

function takeAdopted(m: SessionMemory, stored: SessionRecord): SessionRecord {
  m.remember(stored);
  m.unpersisted = false;
  m.lastRefreshAt = Date.now();
  return stored;
}
