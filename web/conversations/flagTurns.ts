// The turns of the conversation flags' changes. Each change of a flag here (a toggle, a mute, an
// archiving, a mark or a read that clears the mark) takes a turn; its outcome, the server's answer
// or the rollback of a refusal, lands only while no later change of that flag has started and no
// sign-out came between, so a late answer never undoes what the user did since.

/** The flags whose changes take turns; mute covers the timed mute too. */
export type FlagName = 'pinned' | 'favorite' | 'muted' | 'archived' | 'markedUnread';

let lastTurn = 0;
const turns = new Map<string, number>();

/** Takes the turn of a change of the flag; the check stays true while it is the latest one. */
export function takeFlagTurn(convId: string, flag: FlagName): () => boolean {
  const key = `${flag}:${convId}`;
  const turn = ++lastTurn;
  turns.set(key, turn);
  return () => turns.get(key) === turn;
}

/** Ends every turn taken so far; at sign-out. */
export function resetFlagTurns(): void {
  turns.clear();
}
