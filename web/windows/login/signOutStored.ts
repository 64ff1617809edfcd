// Signing out the account stored on this device before another one is stored: the main window
// signs out and wipes (as at any sign-out) and answers `auth:wiped` with the request's id.
import { emitAll, listenFromSender, safeUnlisten } from '../../platform/windows';

export const SIGN_OUT_WAIT_MS = 6_000;

/**
 * Asks the main window to sign out and waits for its answer to this request; false when none came.
 * Main's page takes requests only once its root listens (at start, or after a reload), so the
 * request is asked again when it says it does.
 */
export async function signOutStoredSession(via: 'invite' | 'sign-in'): Promise<boolean> {
  const id = crypto.randomUUID();
  let answered = false;
  let wake: () => void = () => {};
  const answer = new Promise<void>((resolve) => (wake = resolve));
  const ask = () => emitAll('auth:invite-logout', { via, id });
  const wiped = listenFromSender('auth:wiped', (payload) => {
    if (payload?.id !== id) return;
    answered = true;
    wake();
  });
  const ready = listenFromSender('auth:logout-ready', ask);
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    await Promise.all([wiped, ready]);
    ask();
    await Promise.race([answer, new Promise<void>((resolve) => (timer = setTimeout(resolve, SIGN_OUT_WAIT_MS)))]);
    return answered;
  } finally {
    clearTimeout(timer);
    safeUnlisten(wiped);
    safeUnlisten(ready);
  }
}
