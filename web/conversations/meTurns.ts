// The turns of the changes of the signed-in user's record (`me`): every change of one of its
// fields, a photo or name saved here, a telephone flag synced, or a read's answer that landed,
// takes a turn, so a read of the record that answers after a change of a field started leaves
// that field as it is now, even when it was changed back to the value it had.
import { getState, useAppStore, type AppState } from '../store';

type Me = NonNullable<AppState['me']>;

let lastTurn = 0;
const turns = new Map<string, number>();
let watching = false;

function watchMe(): void {
  if (watching) return;
  watching = true;
  useAppStore.subscribe((s, prev) => {
    if (s.me === prev.me) return;
    const now: Record<string, unknown> = s.me ?? {};
    const was: Record<string, unknown> = prev.me ?? {};
    for (const key of new Set([...Object.keys(now), ...Object.keys(was)]))
      if (now[key] !== was[key]) turns.set(key, ++lastTurn);
  });
}

/**
 * Starts a read of the user's record; gives what its answer may become: the answer with the
 * fields changed since now as the store holds them.
 */
export function meReadFromNow(): (answer: Me) => Me {
  watchMe();
  const start = lastTurn;
  return (answer) => {
    const now: Record<string, unknown> = getState().me ?? {};
    const out: Record<string, unknown> = { ...answer };
    for (const [key, turn] of turns) {
      if (turn <= start) continue;
      if (key in now) out[key] = now[key];
      else delete out[key];
    }
    return out as Me;
  };
}
