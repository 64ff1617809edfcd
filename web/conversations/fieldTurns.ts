// The turns of the changes of a conversation's fields made here: its flags (a toggle, a mute, an
// archiving, a mark or a read that clears the mark), its members and its deletion. Each change
// takes a turn; its outcome, the server's answer or the rollback of a refusal, lands only while no
// later change of that field has started and the session it was made in stands, and a read of the
// field lands only while no change of it started after the read, so a late answer never undoes
// what the user did since.
import { sessionOwned, type SessionLife } from '../session';

/** The fields whose changes take turns; mute covers the timed mute too. */
export type FieldName = 'pinned' | 'favorite' | 'muted' | 'archived' | 'markedUnread' | 'members' | 'deleted';

class FieldTurns {
  lastTurn = 0;
  readonly turns = new Map<string, number>();
  constructor(readonly life: SessionLife) {}
}

const fieldTurns = sessionOwned((life) => new FieldTurns(life));

const keyOf = (convId: string, field: FieldName) => `${field}:${convId}`;

/** Takes the turn of a change of the field; the check stays true while it is the latest one. */
export function takeFieldTurn(convId: string, field: FieldName): () => boolean {
  const state = fieldTurns();
  const key = keyOf(convId, field);
  const turn = ++state.lastTurn;
  state.turns.set(key, turn);
  return () => state.life.alive && state.turns.get(key) === turn;
}

/** A check for reads of fields: true for a field of a conversation while no change of it started here after now. */
export function fieldsUnchangedFromNow(): (convId: string, field: FieldName) => boolean {
  const state = fieldTurns();
  const start = state.lastTurn;
  return (convId, field) => state.life.alive && (state.turns.get(keyOf(convId, field)) ?? 0) <= start;
}

/** A check for a read of one field: true while no change of it started here after now. */
export function unchangedFromNow(convId: string, field: FieldName): () => boolean {
  const unchanged = fieldsUnchangedFromNow();
  return () => unchanged(convId, field);
}
