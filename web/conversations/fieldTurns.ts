// The turns of the changes of a conversation's fields made here: its flags (a toggle, a mute, an
// archiving, a mark or a read that clears the mark) and its members. Each change takes a turn;
// its outcome, the server's answer or the rollback of a refusal, lands only while no later change
// of that field has started and no sign-out came between, and a read of the field lands only
// while no change of it started after the read, so a late answer never undoes what the user did
// since.

/** The fields whose changes take turns; mute covers the timed mute too. */
export type FieldName = 'pinned' | 'favorite' | 'muted' | 'archived' | 'markedUnread' | 'members';

let lastTurn = 0;
const turns = new Map<string, number>();
let resetAt = 0;

const keyOf = (convId: string, field: FieldName) => `${field}:${convId}`;

/** Takes the turn of a change of the field; the check stays true while it is the latest one. */
export function takeFieldTurn(convId: string, field: FieldName): () => boolean {
  const key = keyOf(convId, field);
  const turn = ++lastTurn;
  turns.set(key, turn);
  return () => turns.get(key) === turn;
}

/** A check for a read of the field: true while no change of it started here after now. */
export function unchangedFromNow(convId: string, field: FieldName): () => boolean {
  const key = keyOf(convId, field);
  const start = lastTurn;
  return () => resetAt <= start && (turns.get(key) ?? 0) <= start;
}

/** Ends every turn taken so far; at sign-out. */
export function resetFieldTurns(): void {
  turns.clear();
  resetAt = ++lastTurn;
}
