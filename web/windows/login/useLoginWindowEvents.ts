// What reaches the login window from outside: a session already stored at start, the close
// button, invitation links forwarded by the main window and settings restored by the native side.
import { useEffect, useRef, type Dispatch, type RefObject } from 'react';
import { lastWorkspaceStore, onSettingsRestored } from '../../platform/prefs';
import { currentWindow, emitAll, listenFromSender, safeUnlisten, showWindow } from '../../platform/windows';
import { hasSessionAtBoot } from '../../session';
import type { LoginAction, PendingInvite } from './loginReducer';

const ignore = () => {};

// The last invitation link taken, for the whole page: main sends a link again when this page says
// it listens, so one can come twice, and opening it again would undo the user's steps since.
let lastInvite = '';

/** The invite a `deep-link:invite` payload names, or null. */
export function invitePayload(payload: unknown): PendingInvite | null {
  const p = payload as { slug?: unknown; token?: unknown } | null;
  if (!p || typeof p.slug !== 'string' || typeof p.token !== 'string' || !p.slug || !p.token) return null;
  return { slug: p.slug, token: p.token };
}

/**
 * Listens for the window's life; gives the flag that an invitation is on screen, which keeps the
 * window open although a session is stored. Whoever ends the invitation clears it.
 */
export function useLoginWindowEvents(dispatch: Dispatch<LoginAction>): RefObject<boolean> {
  const inviteInProgress = useRef(false);
  useEffect(() => {
    let alive = true;
    // The shell keeps this window hidden at start while a session file is there; when none can
    // be read after all, the user signs in here.
    hasSessionAtBoot()
      .then((signedIn) => {
        if (!alive) return;
        if (!signedIn) return currentWindow().show();
        if (!inviteInProgress.current) return currentWindow().hide();
      })
      .catch(ignore);
    const closing = currentWindow().onCloseRequested((event) => {
      event.preventDefault();
      return currentWindow().hide().catch(ignore);
    });
    // Only the main window forwards invitation links.
    const deepLink = listenFromSender('deep-link:invite', (payload) => {
      const next = invitePayload(payload);
      if (!next) return;
      const id = typeof payload?.id === 'string' ? payload.id : '';
      if (id) emitAll('invite:taken', { id });
      if (id && id === lastInvite) return;
      lastInvite = id;
      inviteInProgress.current = true;
      dispatch({ type: 'inviteArrived', invite: next });
      showWindow('login').catch(ignore);
    });
    // A link main sent while this page was not yet listening was lost: main sends it again.
    deepLink.then(() => alive && emitAll('invite:ready')).catch(ignore);
    const stopRestore = onSettingsRestored(() =>
      dispatch({ type: 'lastWorkspace', lastWorkspace: lastWorkspaceStore.lastWorkspace() }),
    );
    return () => {
      alive = false;
      safeUnlisten(closing);
      safeUnlisten(deepLink);
      stopRestore();
    };
  }, [dispatch]);
  return inviteInProgress;
}
