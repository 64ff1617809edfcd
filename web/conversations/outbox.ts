// My messages that an earlier run left in the outbox: shown again in their chats as my own rows,
// with their state (on their way, waiting for the connection, or failed with their retry), in
// the order they were written, and settled by their acknowledgement like any other.
import type { CoreMessage, QueuedMessage } from '../realtime';
import { getState, isOnline, setState, type OwnState } from '../store';
import { coreToViewMessage, messagePreviewText, setChatPreview, type ChatItem, type ViewMessage } from './models';
import { notePendingSend } from './sending';

type Rec = Record<string, unknown>;

const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);

// The record as the cache would hold it: what its row showed when it was handed over, else (a
// record kept before rows were) what the record itself carries.
function shownRecord(record: QueuedMessage, me: { userId: string; name?: string }): CoreMessage {
  const cmid = record.clientMessageId;
  const extraData: CoreMessage['extraData'] = { senderName: me.name ?? '' };
  if (Array.isArray(record.mentions)) extraData.mentions = record.mentions;
  if (record.fileRef)
    extraData.file = { fileId: record.fileRef, name: '', sizeBytes: 0, mime: 'application/octet-stream' };
  const fallback: CoreMessage = {
    id: cmid,
    convId: record.conversationId,
    seq: 0,
    senderId: me.userId,
    type: record.type,
    body: record.body,
    createdAt: new Date(record.createdAt).toISOString(),
    clientMessageId: cmid,
    forwardOf: record.forwardOf ?? null,
    extraData,
  };
  const shown = isRec(record.shown) ? (record.shown as Partial<CoreMessage>) : {};
  return { ...fallback, ...shown, id: cmid, clientMessageId: cmid, seq: 0, senderId: me.userId };
}

function restoredState(record: QueuedMessage, online: boolean): OwnState {
  if (record.status === 'failed') return 'failed';
  return online ? 'sending' : 'queued';
}

// The chat's preview shows my last restored message when it is newer than what the chat showed.
function previewed(chats: ChatItem[], convId: string, last: ViewMessage): ChatItem[] {
  const chat = chats.find((c) => c.id === convId);
  const shownAt = chat?.lastActivityAt ? Date.parse(chat.lastActivityAt) : NaN;
  if (!chat || Date.parse(last.sentAt) <= shownAt) return chats;
  return setChatPreview(chats, convId, messagePreviewText(last, true), last.sentAt);
}

/**
 * Shows the outbox's records of an earlier run in their chats, after the rows listed there, and
 * the last of them in the chat's preview; a record whose row is already listed keeps that row.
 * Those still to send wait for their acknowledgement as pending sends.
 */
export function restoreOutbox(records: readonly QueuedMessage[]): void {
  const s = getState();
  const me = s.me;
  if (!me) return;
  const online = isOnline(s.conn);
  const rows = new Map<string, ViewMessage[]>();
  for (const record of records) {
    const convId = record.conversationId;
    const cmid = record.clientMessageId;
    if (!convId || !cmid || s.msgs[convId]?.some((m) => m.cmid === cmid)) continue;
    const row: ViewMessage = {
      ...coreToViewMessage(shownRecord(record, me), me.userId),
      state: restoredState(record, online),
    };
    if (record.status !== 'failed') notePendingSend(cmid, convId);
    rows.set(convId, [...(rows.get(convId) ?? []), row]);
  }
  if (rows.size === 0) return;
  setState((st) => {
    const msgs = { ...st.msgs };
    let chats = st.chats;
    for (const [convId, restored] of rows) {
      const listed = msgs[convId] ?? [];
      const fresh = restored.filter((r) => !listed.some((m) => m.cmid === r.cmid));
      if (fresh.length === 0) continue;
      msgs[convId] = [...listed, ...fresh];
      chats = previewed(chats, convId, fresh[fresh.length - 1]);
    }
    return { msgs, chats };
  });
}
