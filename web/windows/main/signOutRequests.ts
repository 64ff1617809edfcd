// The main window's end of the login window's sign-out requests (before an invitation's account
// or another sign-in is stored): it signs out and wipes, as at any sign-out, then answers.
import { logout } from '../../conversations';
import { emitAll, listenFromSender, type Unlisten } from '../../platform/windows';

// The last request taken, for the whole page: the login window asks again when this page says it
// listens, so a request can come twice, and signing out again could sign out an account stored
// since.
let lastRequest: string | null = null;

/**
 * Takes each sign-out request of the login window once and answers it with its id; once
 * listening, says so, since a request sent while this page was not yet listening was lost.
 */
export async function answerSignOutRequests(): Promise<Unlisten> {
  const unlisten = await listenFromSender('auth:invite-logout', (payload) => {
    const id = payload?.id;
    if (typeof id !== 'string' || id === lastRequest) return;
    lastRequest = id;
    void logout()
      .then(() => emitAll('auth:wiped', { ok: true, id }))
      .catch((error) => console.error('[session] davet çıkışı düştü:', error));
  });
  emitAll('auth:logout-ready');
  return unlisten;
}
