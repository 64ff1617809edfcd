// Signing out the account stored on this device before another one is stored: the main window
// signs out and wipes (as at any sign-out) and answers `auth:wiped`.
import { emitAll, listenFromSender, type Unlisten } from '../../platform/windows';

export const SIGN_OUT_WAIT_MS = 6_000;

/** Waits for the main window's `auth:wiped` after asking it to sign out; false when none came. */
export async function signOutStoredSession(via: 'invite' | 'sign-in'): Promise<boolean> {
  let answered = false;
  let wake: () => void = () => {};
  const answer = new Promise<void>((resolve) => (wake = resolve));
  const unlisten: Unlisten = await listenFromSender('auth:wiped', () => {
    answered = true;
    wake();
  });
  emitAll('auth:invite-logout', { via });
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([answer, new Promise<void>((resolve) => (timer = setTimeout(resolve, SIGN_OUT_WAIT_MS)))]);
  clearTimeout(timer);
  unlisten();
  return answered;
}
