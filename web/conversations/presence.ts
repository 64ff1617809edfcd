// Presence of other users (and mine from other devices), emoji reactions with the short cue a
// row shows when someone reacted to my message elsewhere, edits within 15 minutes, deletion for
// everyone within 120 minutes, and deletion for me on this device.
import {
  NotConnectedError,
  deleteMessageRealtime,
  noteUpdateCursor,
  realtimeEmit,
  type ReactionEvent,
} from '../realtime';
import { upsertCachedMessages } from '../cache';
import { sessionOwned, type SessionLife } from '../session';
import {
  getState,
  setState,
  showToast,
  withoutKey,
  type AppState,
  type PresenceEntry,
  type ReactionCue,
} from '../store';
import { i18n } from '../i18n';
import {
  isOlderVersion,
  messagePreviewText,
  stripDeleted,
  viewToCoreMessage,
  type ReactionSummary,
  type ViewMessage,
} from './models';
import { addDeletedForMe } from './deletedForMe';
import { forgetUnsentMessage } from './sending';
import { runWorkspaceHook } from './workspaceHooks';

type Rec = Record<string, unknown>;

export const EDIT_WINDOW_MS = 900_000;
export const DELETE_WINDOW_MS = 7_200_000;
// The statuses of mine that presence events may set; the same for every session.
const MY_STATUSES = new Set(['available', 'busy', 'dnd']);
const AVAILABLE_TEXT = () => i18n.t('common:status.chips.available');

function presenceEntry(e: Rec, previous: PresenceEntry | undefined): PresenceEntry {
  const carried = (key: 'status' | 'statusMessage') =>
    key in e ? ((e[key] as string | null) ?? null) : (previous?.[key] ?? null);
  return {
    online: e.online === true,
    lastSeen: typeof e.lastSeen === 'string' ? e.lastSeen : null,
    status: carried('status'),
    statusMessage: carried('statusMessage'),
  };
}

interface Seen {
  online: boolean;
  status: string | null;
  carriesMessage: boolean;
  statusMessage: string;
}

function applyPresenceEntries(entries: Rec[]): void {
  if (entries.length === 0) return;
  setState((s) => {
    const presence = { ...s.presence };
    const seen = new Map<string, Seen>();
    for (const e of entries) {
      const userId = String(e.userId ?? '');
      if (!userId) continue;
      const entry = presenceEntry(e, presence[userId]);
      presence[userId] = entry;
      const before = seen.get(userId);
      const carries = 'statusMessage' in e;
      seen.set(userId, {
        online: entry.online,
        status: entry.status,
        carriesMessage: (before?.carriesMessage ?? false) || carries,
        statusMessage: carries ? ((e.statusMessage as string | null) ?? '') : (before?.statusMessage ?? ''),
      });
    }
    const directory = s.directory.map((d) => {
      const v = seen.get(d.userId);
      if (!v) return d;
      return {
        ...d,
        online: v.online,
        status: v.status,
        ...(v.carriesMessage ? { statusMessage: v.statusMessage } : {}),
      };
    });
    const chats = s.chats.map((c) => {
      const v = !c.group && c.peerUserId ? seen.get(c.peerUserId) : undefined;
      return v ? { ...c, online: v.online, status: v.status } : c;
    });
    const patch: Partial<AppState> = { presence, directory, chats };
    const mine = s.me ? seen.get(s.me.userId) : undefined;
    if (mine) {
      if (mine.status && MY_STATUSES.has(mine.status)) patch.myStatus = mine.status;
      if (mine.carriesMessage) patch.statusMessage = mine.statusMessage || AVAILABLE_TEXT();
    }
    return patch;
  });
}

export function onPresence(e: Rec): void {
  applyPresenceEntries([e]);
}

export function onPresenceSnapshot(entries: Rec[]): void {
  applyPresenceEntries(Array.isArray(entries) ? entries : []);
}

/** An entry's fields with null for the missing ones, falling back to a row's own. */
export function presenceOf(
  entry: PresenceEntry | undefined,
  fallback?: { online?: boolean; status?: string | null },
): PresenceEntry {
  if (entry) return entry;
  return { online: fallback?.online ?? false, status: fallback?.status ?? null, lastSeen: null, statusMessage: null };
}

// ---- reactions ----

/** The reactions of others on a list: each emoji's count less my own. */
export function othersReactionCount(list: ReactionSummary[] | undefined): number {
  return (list ?? []).reduce((sum, r) => sum + Math.max(0, r.mine ? r.count - 1 : r.count), 0);
}

/** The reaction list after one change, or null when it does not change (my own echo). */
export function reactedList(
  list: ReactionSummary[] | undefined,
  emoji: string,
  op: 'add' | 'remove',
  mine: boolean,
): ReactionSummary[] | null {
  const current = list ?? [];
  const i = current.findIndex((r) => r.emoji === emoji);
  const next = current.slice();
  if (op === 'add') {
    if (i < 0) return [...current, { emoji, count: 1, mine }];
    if (mine && current[i].mine) return null;
    next[i] = { ...current[i], count: current[i].count + 1, mine: current[i].mine || mine };
    return next;
  }
  if (i < 0) return null;
  if (mine && !current[i].mine) return null;
  const count = current[i].count - 1;
  if (count <= 0) next.splice(i, 1);
  else next[i] = { ...current[i], count, mine: mine ? false : current[i].mine };
  return next;
}

/** The cue map after a reaction of someone else to my message in a conversation not selected. */
export function reactionCueAfter(
  s: Pick<AppState, 'reactionCues' | 'sel' | 'directory'>,
  e: {
    convId: string;
    isMine: boolean;
    reactorId: string;
    op: 'add' | 'remove';
    emoji: string;
    count: number;
    meId: string | null;
  },
): Record<string, ReactionCue> | null {
  if (!e.isMine || s.sel === e.convId || e.reactorId === e.meId) return null;
  const old = s.reactionCues[e.convId];
  const count = Math.max(0, (old?.count ?? 0) + (e.op === 'add' ? e.count : -e.count));
  if (count === 0) return old ? withoutKey(s.reactionCues, e.convId) : null;
  const cue: ReactionCue = { count };
  if (count === 1) {
    const emoji = e.op === 'add' ? e.emoji : old?.emoji;
    const actorName = e.op === 'add' ? s.directory.find((d) => d.userId === e.reactorId)?.name : old?.actorName;
    if (emoji) cue.emoji = emoji;
    if (actorName) cue.actorName = actorName;
  }
  return { ...s.reactionCues, [e.convId]: cue };
}

/** Adds reactions counted from the change feed to a conversation's cue. */
export function reactionCueDelta(convId: string, delta: number, emoji?: string): void {
  setState((s) => {
    if (s.sel === convId) return {};
    const old = s.reactionCues[convId];
    const count = (old?.count ?? 0) + delta;
    const cue: ReactionCue = { count };
    if (count === 1 && emoji) cue.emoji = emoji;
    return { reactionCues: { ...s.reactionCues, [convId]: cue } };
  });
}

export function reactionCueText(cue: ReactionCue): string {
  if (cue.count > 1) return i18n.t('chat:reactionCue.many', { count: cue.count });
  // The texts carry their own blank after the emoji; without an emoji the blank is trimmed.
  const emoji = cue.emoji ?? '';
  if (cue.actorName) return i18n.t('chat:reactionCue.one', { emoji, ad: cue.actorName }).trim();
  return i18n.t('chat:reactionCue.new', { emoji }).trim();
}

/** Applies one reaction change (live, or my own at once). */
export function applyReaction(e: ReactionEvent): void {
  const me = getState().me?.userId ?? null;
  if (!me) return;
  const convId = String(e.convId ?? '');
  if (typeof e.updateSeq === 'number') void noteUpdateCursor(convId, e.updateSeq).catch(() => {});
  const mine = e.userId === me;
  const emoji = String(e.emoji ?? '');
  const op = e.op === 'remove' ? 'remove' : 'add';
  setState((s) => {
    const list = s.msgs[convId];
    if (!list) return {};
    const i = list.findIndex((m) => m.id === e.messageId);
    if (i < 0) return {};
    const row = list[i];
    const reactions = reactedList(row.reactions, emoji, op, mine);
    if (!reactions) return {};
    const next = list.slice();
    const updated = { ...row };
    if (reactions.length) updated.reactions = reactions;
    else delete updated.reactions;
    next[i] = updated;
    const cues = reactionCueAfter(s, {
      convId,
      isMine: !row.in,
      reactorId: String(e.userId ?? ''),
      op,
      emoji,
      count: 1,
      meId: me,
    });
    return { msgs: { ...s.msgs, [convId]: next }, ...(cues ? { reactionCues: cues } : {}) };
  });
}

const REACT_ERRORS: Record<string, string> = {
  RATE_LIMITED: 'chat:reactErr.rateLimited',
  NOT_REACTABLE: 'chat:reactErr.notReactable',
  MESSAGE_NOT_FOUND: 'chat:reactErr.messageNotFound',
};

const listedRow = (convId: string, msgId: string) => getState().msgs[convId]?.find((m) => m.id === msgId);

// The latest change of each of my reactions here (conversation, message, emoji), by turn, in one
// session: a refusal undoes its change only while no later change of that reaction started and
// the session it was made in stands.
class ReactionTurns {
  last = 0;
  readonly turns = new Map<string, number>();
  constructor(readonly life: SessionLife) {}
}

const reactionTurns = sessionOwned((life) => new ReactionTurns(life));

/**
 * Toggles my reaction at once, undoing it when the server refuses; a refusal that comes after the
 * user changed that reaction again leaves the latest choice and says nothing.
 */
export async function reactToMessage(convId: string, msgId: string, emoji: string): Promise<void> {
  const row = listedRow(convId, msgId);
  const me = getState().me?.userId;
  if (!row || row.deletedAt || !row.seq || !me) return;
  const op = row.reactions?.some((r) => r.emoji === emoji && r.mine) ? 'remove' : 'add';
  const apply = (o: 'add' | 'remove') =>
    applyReaction({ convId, messageId: msgId, userId: me, emoji, op: o, at: new Date().toISOString() });
  const key = JSON.stringify([convId, msgId, emoji]);
  const state = reactionTurns();
  const { turns, life } = state;
  const turn = ++state.last;
  turns.set(key, turn);
  const latest = () => life.alive && turns.get(key) === turn;
  const undo = (text: string) => {
    if (!latest()) return;
    apply(op === 'add' ? 'remove' : 'add');
    showToast(i18n.t(text));
  };
  apply(op);
  try {
    const ack = await realtimeEmit('msg:react', { convId, messageId: msgId, emoji, op });
    if (ack.ok === false) undo(REACT_ERRORS[ack.code ?? ''] ?? 'chat:toast.reactSendFailed');
  } catch (error) {
    undo(error instanceof NotConnectedError ? 'chat:toast.reactSendFailedOffline' : 'chat:toast.reactSendFailed');
  } finally {
    if (latest()) turns.delete(key);
  }
}

// ---- edits and deletions ----

const age = (v: ViewMessage, now: number) => now - Date.parse(v.sentAt);

export function canEdit(v: ViewMessage, now = Date.now()): boolean {
  return !v.in && !!v.text && !v.system && !v.file && !v.img && !v.deletedAt && !!v.seq && age(v, now) < EDIT_WINDOW_MS;
}

export function canDeleteForEveryone(v: ViewMessage, now = Date.now()): boolean {
  return !v.in && !!v.seq && !v.deletedAt && !v.system && age(v, now) < DELETE_WINDOW_MS;
}

const EDIT_ERRORS: Record<string, string> = {
  EDIT_WINDOW_EXPIRED: 'chat:editErr.windowExpired',
  NOT_OWN_MESSAGE: 'chat:editErr.notOwn',
  NOT_EDITABLE: 'chat:editErr.notEditable',
  RATE_LIMITED: 'chat:reactErr.rateLimited',
  MESSAGE_NOT_FOUND: 'chat:reactErr.messageNotFound',
};

const DELETE_ERRORS: Record<string, string> = {
  DELETE_WINDOW_EXPIRED: 'errors:delete.windowExpired',
  NOT_OWN_MESSAGE: 'errors:delete.notOwn',
  ALREADY_DELETED: 'errors:delete.alreadyDeleted',
  MESSAGE_NOT_FOUND: 'errors:delete.notFound',
  NOT_CONNECTED: 'errors:delete.offline',
  TIMEOUT: 'errors:delete.offline',
};

function dataTime(data: unknown, key: string): string {
  const v = data && typeof data === 'object' ? (data as Rec)[key] : undefined;
  return typeof v === 'string' && v ? v : new Date().toISOString();
}

/** Stores my changed row, updates the preview when it is the last message, and caches it; a
 * change that hands the row back as it was writes nothing. */
function settleOwnRow(convId: string, msgId: string, change: (v: ViewMessage) => ViewMessage): void {
  let changed = false;
  setState((s) => {
    const list = s.msgs[convId];
    const i = list?.findIndex((m) => m.id === msgId) ?? -1;
    if (!list || i < 0) return {};
    const next = list.slice();
    next[i] = change(list[i]);
    if (next[i] === list[i]) return {};
    changed = true;
    const chat = s.chats.find((c) => c.id === convId);
    const patch: Partial<AppState> = { msgs: { ...s.msgs, [convId]: next } };
    if (chat && next[i].seq === chat.lastSeq)
      patch.chats = s.chats.map((c) => (c.id === convId ? { ...c, last: messagePreviewText(next[i], true) } : c));
    return patch;
  });
  if (!changed) return;
  const s = getState();
  const row = listedRow(convId, msgId);
  if (row && s.me)
    void upsertCachedMessages([viewToCoreMessage(convId, row, { userId: s.me.userId, name: s.me.name })]);
}

/** Edits my text once the server accepted it; false leaves the composer in edit mode. */
export async function editMessage(
  convId: string,
  msgId: string,
  body: string,
  mentions: ViewMessage['mentions'] = [],
): Promise<boolean> {
  const list = mentions && mentions.length ? mentions : undefined;
  try {
    const ack = await realtimeEmit('msg:edit', { convId, messageId: msgId, body, mentions: list });
    if (ack.ok === false) {
      showToast(i18n.t(EDIT_ERRORS[ack.code ?? ''] ?? 'chat:toast.editSendFailed'));
      return false;
    }
    const editedAt = dataTime(ack.data, 'editedAt');
    settleOwnRow(convId, msgId, (v) => {
      // The acknowledgement of an earlier edit that comes back after a later one changes nothing.
      if (isOlderVersion(v, { editedAt })) return v;
      const out: ViewMessage = { ...v, text: body, editedAt };
      if (list) out.mentions = list;
      else delete out.mentions;
      return out;
    });
    return true;
  } catch (error) {
    showToast(
      i18n.t(error instanceof NotConnectedError ? 'chat:toast.editSendFailedOffline' : 'chat:toast.editSendFailed'),
    );
    return false;
  }
}

/** Deletes my message for everyone once the server accepted; its content leaves memory and cache. */
export async function deleteForEveryone(convId: string, msgId: string): Promise<void> {
  const row = listedRow(convId, msgId);
  if (!row || row.in || !row.seq || row.deletedAt) return;
  const answer = await deleteMessageRealtime(convId, msgId);
  if (!answer.ok) {
    showToast(i18n.t(DELETE_ERRORS[answer.code ?? ''] ?? 'errors:delete.generic'));
    return;
  }
  const deletedAt = dataTime(answer.data, 'deletedAt');
  settleOwnRow(convId, msgId, (v) => stripDeleted({ ...v, deletedAt }));
}

/** Hides a message on this device for good and removes it from the selected conversation; one
 * of mine the server has not numbered yet leaves the outbox, or is hidden under its server id. */
export function deleteMessage(msgId: string): void {
  const convId = getState().sel;
  if (!convId) return;
  const row = getState().msgs[convId]?.find((m) => m.id === msgId);
  addDeletedForMe(convId, msgId);
  if (row?.cmid && !row.seq) forgetUnsentMessage(convId, row.cmid);
  runWorkspaceHook('onDeletedForMe', convId, msgId);
  setState((s) => {
    const list = s.msgs[convId];
    if (!list || !list.some((m) => m.id === msgId)) return {};
    return { msgs: { ...s.msgs, [convId]: list.filter((m) => m.id !== msgId) } };
  });
}

/**
 * Deletes a message of `convId` for me, but only while that chat is still the selected one: a
 * confirmation answered in another chat would hide nothing there and mark an id not its own.
 */
export function deleteMessageOf(convId: string, msgId: string): void {
  if (getState().sel === convId) deleteMessage(msgId);
}
