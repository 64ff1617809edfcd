// The turns of the changes of the signed-in user's own state: the fields of the record (`me`), a
// photo or name saved here, a telephone flag synced, and the status and status message chosen.
// Every change, a read's answer that landed included, takes a turn, so a read of the record that
// answers after a change started leaves what changed as it is now, even when it was changed back
// to the value it had.
import { sessionOwned, type SessionLife } from '../session';
import { getState, useAppStore, type AppState } from '../store';

type Me = NonNullable<AppState['me']>;
/** The user's own state beside the record that a read of the record sets too. */
export type OwnKey = 'myStatus' | 'statusMessage';

const OWN_KEYS: readonly OwnKey[] = ['myStatus', 'statusMessage'];

class MeTurns {
  lastTurn = 0;
  readonly turns = new Map<string, number>();
  constructor(life: SessionLife) {
    life.onEnd(
      useAppStore.subscribe((s, prev) => {
        for (const key of OWN_KEYS) if (s[key] !== prev[key]) this.turns.set(`own:${key}`, ++this.lastTurn);
        if (s.me === prev.me) return;
        const now: Record<string, unknown> = s.me ?? {};
        const was: Record<string, unknown> = prev.me ?? {};
        for (const key of new Set([...Object.keys(now), ...Object.keys(was)]))
          if (now[key] !== was[key]) this.turns.set(`me:${key}`, ++this.lastTurn);
      }),
    );
  }
}

const meTurns = sessionOwned((life) => new MeTurns(life));

export interface MeRead {
  /** The answer's record with the fields changed since the read started as the store holds them. */
  user(answer: Me): Me;
  /** True when the status or status message changed since the read started. */
  changed(key: OwnKey): boolean;
}

/** Starts a read of the user's record. */
export function meReadFromNow(): MeRead {
  const { turns, lastTurn: start } = meTurns();
  return {
    user(answer) {
      const now: Record<string, unknown> = getState().me ?? {};
      const out: Record<string, unknown> = { ...answer };
      for (const [name, turn] of turns) {
        if (turn <= start || !name.startsWith('me:')) continue;
        const key = name.slice(3);
        if (key in now) out[key] = now[key];
        else delete out[key];
      }
      return out as Me;
    },
    changed: (key) => (turns.get(`own:${key}`) ?? 0) > start,
  };
}
