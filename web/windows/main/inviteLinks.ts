// The main window's end of invitation links: each goes to the login window, whose page may not
// listen yet (still loading at a start by the link, or reloading). Main holds the last link until
// that window says it took it, and sends it again when the window says it listens.
import { emitAll, listenFromSender, type Unlisten } from '../../platform/windows';

let held: { slug: string; token: string; id: string } | null = null;

/** Sends an invitation link to the login window, held until it is taken. */
export function forwardInvite(slug: string, token: string): void {
  held = { slug, token, id: crypto.randomUUID() };
  emitAll('deep-link:invite', held);
}

/** Sends the held link again whenever the login window listens; forgets it once taken. */
export async function answerInviteListeners(): Promise<Unlisten> {
  const [ready, taken] = await Promise.all([
    listenFromSender('invite:ready', () => {
      if (held) emitAll('deep-link:invite', held);
    }),
    listenFromSender('invite:taken', (payload) => {
      if (held && payload?.id === held.id) held = null;
    }),
  ]);
  return () => {
    ready();
    taken();
  };
}
