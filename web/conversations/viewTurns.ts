// The turns of what the main window shows: the dialog, the quick switcher, the media viewer, a
// confirmation, the tab, the chat and its detail panel. Each change of any of them takes a turn,
// a dialog closed and opened again included, so an answer that is to open something lands only
// while the user opened or closed nothing since it was asked, in the same session, and never
// takes them from where they went meanwhile.
import { claimContext, sessionOwned, type ContextClaim, type SessionLife } from '../session';
import { getState, useAppStore, type AppState } from '../store';

const VIEW_KEYS: readonly (keyof AppState)[] = [
  'authed',
  'dialog',
  'forwardPayload',
  'msgInfoTarget',
  'switcherOpen',
  'viewer',
  'confirm',
  'tab',
  'sel',
  'detailOpen',
];

class ViewTurns {
  lastTurn = 0;
  // Moves on at every opening and closing of a dialog, a dialog closed and opened again included.
  dialogTurn = 0;
  constructor(readonly life: SessionLife) {
    life.onEnd(
      useAppStore.subscribe((s, prev) => {
        if (VIEW_KEYS.some((key) => s[key] !== prev[key])) this.lastTurn++;
        if (s.dialog !== prev.dialog) this.dialogTurn++;
      }),
    );
  }
}

const viewTurns = sessionOwned((life) => new ViewTurns(life));

/** A check for an answer asked from what shows now: true while nothing of it changed since. */
export function viewUnchangedFromNow(): () => boolean {
  const state = viewTurns();
  const start = state.lastTurn;
  return () => state.life.alive && state.lastTurn === start;
}

/** A check for an answer asked from the dialog that shows now: true while that same opening of it shows. */
export function dialogOpeningFromNow(): () => boolean {
  const state = viewTurns();
  const start = state.dialogTurn;
  return () => state.life.alive && state.dialogTurn === start;
}

/**
 * Claims where the user is now, the rail's tab and the chat shown: an answer that is to open or
 * jump somewhere lands only while the user is still there, so it never pulls them from the chat
 * or tab they went to meanwhile (nor marks read a chat they did not open).
 */
export function claimShownChat(): ContextClaim {
  return claimContext(() => {
    const s = getState();
    return `${s.tab}\u0000${s.sel ?? ''}`;
  });
}
