// The idle lock of the main window and the activity it reports to the realtime server.
import { invoke } from '../../platform/native';
import { api, ApiError, readStoredSession, saveLoginSession, sessionScope } from '../../session';
import { setRealtimeActivity } from '../../realtime';
import { getState, selectedChatId, setAppLock, setSystemLock, type AppState } from '../../store';
import { markReadIfVisible } from '../../conversations';

export const LOCK_CHECK_MS = 15_000;
export const MINUTE_MS = 60_000;
export const IDLE_THRESHOLD_MS = 600_000;
export const ACTIVITY_POLL_MS = 30_000;

export type Activity = 'active' | 'idle';

/** The application lock or the system lock is on. */
export const isLocked = (s: AppState = getState()) => s.locked || s.osLocked;

/** What the user counts as: active during a call, else idle from the threshold on. */
export function idleActivity(idleMs: number, inCall: boolean, threshold = IDLE_THRESHOLD_MS): Activity {
  if (inCall) return 'active';
  return idleMs >= threshold ? 'idle' : 'active';
}

/** Whether the lock comes now: a signed-in, unlocked window idle for strictly more than the chosen minutes. */
export function lockIsDue(s: AppState, lastInputAt: number, now: number): boolean {
  const minutes = Number(s.prefs.idleMinutes);
  if (!(minutes > 0) || !s.authed || s.locked) return false;
  return now - lastInputAt > minutes * MINUTE_MS;
}

function markOpenChatRead(): void {
  const sel = selectedChatId();
  if (sel) markReadIfVisible(sel);
}

/** Sets the application lock; lifting it marks the open conversation read. */
export function setLocked(locked: boolean): void {
  setAppLock(locked);
  if (!locked) markOpenChatRead();
}

/** Sets the system lock flag; lifting it while the app lock is off marks the open conversation read. */
export function setOsLocked(osLocked: boolean): void {
  if (getState().osLocked === osLocked) return;
  setSystemLock(osLocked);
  if (!osLocked && !getState().locked) markOpenChatRead();
}

// The call keys belong to the calls layer; read when present.
const inCall = (s: AppState) => {
  const phase = (s as AppState & { call?: { phase?: string } | null }).call?.phase;
  return phase === 'active' || phase === 'connecting' || phase === 'outgoing';
};

/**
 * Runs the idle lock and the activity reports from now until the returned stop: input in this
 * window restarts the idle time, a check every 15 s locks, a report every 30 s tells the server.
 */
export function followIdle(win: Window = window): () => void {
  let lastInput = Date.now();
  let alive = true;
  const touch = () => {
    lastInput = Date.now();
  };
  win.addEventListener('mousemove', touch);
  win.addEventListener('keydown', touch);
  const check = setInterval(() => {
    if (!lockIsDue(getState(), lastInput, Date.now())) return;
    setLocked(true);
    setRealtimeActivity('idle');
  }, LOCK_CHECK_MS);
  // A report goes out only while the window is signed in and unlocked, also when its idle time
  // answers: one asked before the lock would otherwise undo the lock's "idle".
  const reportable = () => alive && getState().authed && !getState().locked;
  const report = async () => {
    if (!reportable()) return;
    let idle: number;
    try {
      idle = Number(await invoke('idle_ms'));
    } catch {
      return;
    }
    if (!reportable() || !Number.isFinite(idle)) return;
    setRealtimeActivity(idleActivity(idle, inCall(getState())));
  };
  void report();
  const poll = setInterval(() => void report(), ACTIVITY_POLL_MS);
  return () => {
    alive = false;
    clearInterval(check);
    clearInterval(poll);
    win.removeEventListener('mousemove', touch);
    win.removeEventListener('keydown', touch);
  };
}

export type UnlockError = 'system.lock.errWrong' | 'system.lock.errTooMany' | 'system.lock.errFailed';

/**
 * Signs in again with the stored host and the user's e-mail; null on success, else the error text
 * key. A sign-in that answers after the session ended (a sign-out meanwhile) stores nothing.
 */
export async function unlockWithPassword(password: string): Promise<UnlockError | null> {
  const scope = sessionScope();
  try {
    const session = await readStoredSession();
    const email = getState().me?.email;
    if (!session || !email || !scope.alive) return 'system.lock.errFailed';
    const result = await api.login(session.host, email, password);
    if (!scope.alive) return 'system.lock.errFailed';
    await saveLoginSession(session.host, result);
    setLocked(false);
    return null;
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) return 'system.lock.errWrong';
    if (error instanceof ApiError && error.status === 429) return 'system.lock.errTooMany';
    return 'system.lock.errFailed';
  }
}
