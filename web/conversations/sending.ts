// My outgoing messages: the optimistic row shown at once, the hand-over to the realtime outbox,
// the acknowledgement or failure that settles it, retries with the same client message id,
// forwards, and typing (mine sent, others' shown for a while).
import { v4 as uuidv4 } from 'uuid';
import {
  realtimeEmit,
  sendRealtimeMessage,
  withdrawRealtimeMessage,
  type EnqueueInput,
  type MessageAck,
  type QueuedMessage,
  type CoreMessage,
  type TypingEvent,
} from '../realtime';
import { upsertCachedMessages } from '../cache';
import { sessionOwned, type SessionLife } from '../session';
import { getState, isOnline, setState, type AppState, type ForwardPayload } from '../store';
import { i18n } from '../i18n';
import {
  clockTime,
  deliveryState,
  setChatPreview,
  showsTheSame,
  sortBySeq,
  viewToCoreMessage,
  type Mention,
  type ViewMessage,
} from './models';
import { addDeletedForMe } from './deletedForMe';

// What my sending keeps for one session; its timers end with it.
class SendingState {
  // Handed-over messages awaiting their acknowledgement: client message id → conversation.
  readonly pendingSends = new Map<string, string>();
  // My messages deleted for me while on their way: client message id → conversation.
  readonly deletedOnTheWay = new Map<string, string>();
  // My messages the acknowledgement wrote to the cache, by server id, until their echo comes.
  readonly writtenAtAck = new Map<string, CoreMessage>();
  // The conversation I am telling the others I type in, and the timer that stops it.
  typingConv: string | null = null;
  typingTimer: ReturnType<typeof setTimeout> | null = null;
  // When each other person's typing is taken down: "convId:userId" → timer.
  readonly typingExpiry = new Map<string, ReturnType<typeof setTimeout>>();
  constructor(life: SessionLife) {
    life.onEnd(() => {
      if (this.typingTimer) clearTimeout(this.typingTimer);
      for (const timer of this.typingExpiry.values()) clearTimeout(timer);
    });
  }
}

const sending = sessionOwned((life) => new SendingState(life));

export const TYPING_STOP_MS = 4000;
export const TYPING_EXPIRY_MS = 6000;

/** Records a handed-over message awaiting its acknowledgement (uploads add theirs too). */
export function notePendingSend(cmid: string, convId: string): void {
  sending().pendingSends.set(cmid, convId);
}

function setRowState(convId: string, cmid: string, state: ViewMessage['state']): void {
  setState((s) => {
    const list = s.msgs[convId];
    if (!list || !list.some((m) => m.cmid === cmid)) return {};
    return { msgs: { ...s.msgs, [convId]: list.map((m) => (m.cmid === cmid ? { ...m, state } : m)) } };
  });
}

/** What the outbox keeps of my row, to show it again after a restart: its record as the cache holds it. */
export function outboxShown(convId: string, row: ViewMessage): CoreMessage | undefined {
  const me = getState().me;
  return me ? viewToCoreMessage(convId, row, { userId: me.userId, name: me.name }) : undefined;
}

/** Hands an entry to the outbox with what its row shows; a refusal marks the row failed. */
function handOver(entry: EnqueueInput, row: ViewMessage): void {
  const convId = entry.conversationId;
  const cmid = entry.clientMessageId as string;
  const shown = outboxShown(convId, row);
  if (shown) entry.shown = shown;
  // The outbox refused to take it (its database, its size bound): the row fails with its retry,
  // and the reason is logged, since the row does not show it.
  const refused = (error: unknown) => {
    console.error('[sending] the outbox did not take the message:', error);
    setRowState(convId, cmid, 'failed');
  };
  try {
    sendRealtimeMessage(entry).catch(refused);
  } catch (error) {
    refused(error);
  }
}

function stopTyping(convId: string): void {
  const state = sending();
  if (state.typingConv !== convId) return;
  realtimeEmit('typing:stop', { convId }).catch(() => {});
  state.typingConv = null;
  if (state.typingTimer) clearTimeout(state.typingTimer);
  state.typingTimer = null;
}

const minePreview = (text: string) => i18n.t('chat:preview.mine', { onizleme: text });

/** Sends a text into the selected conversation. */
export function sendMessage(text: string, mentions: Mention[] = []): void {
  const s = getState();
  const convId = s.sel;
  const me = s.me;
  if (!convId || !me) return;
  const cmid = uuidv4();
  const now = new Date().toISOString();
  const reply = s.replyTo;
  const row: ViewMessage = {
    id: cmid,
    cmid,
    in: false,
    senderId: me.userId,
    text,
    time: clockTime(now),
    sentAt: now,
    state: isOnline(s.conn) ? 'sending' : 'queued',
  };
  // The quote keeps its reference, so a retry sends it again.
  if (reply)
    row.reply = reply.msgId
      ? { id: reply.msgId, name: reply.name, text: reply.text }
      : { name: reply.name, text: reply.text };
  if (mentions.length > 0) row.mentions = mentions;
  notePendingSend(cmid, convId);
  stopTyping(convId);
  setState((st) => ({
    replyTo: null,
    msgs: { ...st.msgs, [convId]: [...(st.msgs[convId] ?? []), row] },
    chats: setChatPreview(st.chats, convId, minePreview(text), now),
  }));
  const entry: EnqueueInput = { conversationId: convId, body: text, type: 'text', clientMessageId: cmid };
  if (reply?.msgId) entry.replyTo = reply.msgId;
  if (mentions.length > 0) entry.mentions = mentions;
  handOver(entry, row);
}

/**
 * My message deleted for me before the server numbered it: taken out of the outbox when it has
 * not gone out; else the server may hold it, and its acknowledgement's server id is hidden too.
 */
export function forgetUnsentMessage(convId: string, cmid: string): void {
  const state = sending();
  if (withdrawRealtimeMessage(cmid)) {
    state.pendingSends.delete(cmid);
    return;
  }
  state.deletedOnTheWay.set(cmid, convId);
}

/** Settles my message by its client message id: server id, seq and state. */
export function onMessageAck(ack: MessageAck): void {
  const { deletedOnTheWay, pendingSends } = sending();
  const deletedIn = deletedOnTheWay.get(ack.clientMessageId);
  if (deletedIn !== undefined) {
    deletedOnTheWay.delete(ack.clientMessageId);
    pendingSends.delete(ack.clientMessageId);
    if (ack.serverMessageId) addDeletedForMe(deletedIn, ack.serverMessageId);
    return;
  }
  const convId = pendingSends.get(ack.clientMessageId);
  if (!convId) return;
  pendingSends.delete(ack.clientMessageId);
  const seq = typeof ack.serverSeq === 'number' ? ack.serverSeq : 0;
  // An echo that came first numbered the row and wrote it to the cache.
  const echoed = !!getState().msgs[convId]?.some((m) => m.cmid === ack.clientMessageId && m.seq);
  setState((s) => {
    const list = s.msgs[convId];
    const chat = s.chats.find((c) => c.id === convId);
    const patch: Partial<AppState> = {};
    if (list) {
      const next = list.map((m) => {
        if (m.cmid !== ack.clientMessageId) return m;
        const row: ViewMessage = {
          ...m,
          id: ack.serverMessageId || m.id,
          state: chat && seq > 0 ? deliveryState(seq, chat) : 'sent',
        };
        if (seq > 0) row.seq = seq;
        return row;
      });
      patch.msgs = { ...s.msgs, [convId]: sortBySeq(next) };
    }
    if (chat && seq > chat.lastSeq)
      patch.chats = s.chats.map((c) =>
        c.id === convId ? { ...c, lastSeq: seq, myLastReadSeq: Math.max(c.myLastReadSeq, seq) } : c,
      );
    return patch;
  });
  if (!echoed) cacheAcknowledged(convId, ack);
}

/** Writes my acknowledged message to the cache as the server holds it: what I sent, under the
 * server's id, seq and time of sending. */
function cacheAcknowledged(convId: string, ack: MessageAck): void {
  const s = getState();
  const row = s.msgs[convId]?.find((m) => m.cmid === ack.clientMessageId && m.seq);
  if (!row || !s.me) return;
  const record = viewToCoreMessage(convId, row, { userId: s.me.userId, name: s.me.name });
  if (typeof ack.timestamp === 'string' && ack.timestamp) record.createdAt = ack.timestamp;
  sending().writtenAtAck.set(record.id, record);
  void upsertCachedMessages([record]);
}

/**
 * True when a message is the echo of one of mine that the acknowledgement already wrote to the
 * cache and it shows nothing new; the question is asked once per echo.
 */
export function isUnchangedEcho(m: CoreMessage, myId: string): boolean {
  const { writtenAtAck } = sending();
  const written = writtenAtAck.get(m.id);
  if (!written) return false;
  writtenAtAck.delete(m.id);
  return showsTheSame(written, m, myId);
}

/**
 * My messages whose echo came: the server holds them, so the outbox drops any try of them that
 * has not gone out (a failed one would else come back as failed at the next start).
 */
export function settleOutboxByEcho(list: readonly CoreMessage[], me: string): void {
  for (const m of list) {
    if (m.senderId !== me || !m.clientMessageId) continue;
    if (withdrawRealtimeMessage(m.clientMessageId)) sending().pendingSends.delete(m.clientMessageId);
  }
}

/** The outbox gave up on an entry: its row fails. */
export function onMessageFailed(message: QueuedMessage): void {
  const convId = String(message.conversationId ?? '');
  const cmid = String(message.clientMessageId ?? '');
  sending().deletedOnTheWay.delete(cmid);
  if (convId && cmid) setRowState(convId, cmid, 'failed');
}

/** Sends a failed message again with the same client message id and the same quote. */
export function retryMessage(msgId: string): void {
  const s = getState();
  const convId = s.sel;
  if (!convId) return;
  const row = s.msgs[convId]?.find((m) => m.id === msgId);
  if (!row || !row.cmid || !(row.text || row.forwardOf)) return;
  // An own image or file goes again as a file (its upload's retry), never as its caption alone.
  if ((row.file || row.img) && !row.forwardOf) return;
  const cmid = row.cmid;
  setRowState(convId, cmid, 'sending');
  notePendingSend(cmid, convId);
  const entry: EnqueueInput = {
    conversationId: convId,
    body: row.text ?? '',
    type: row.forwardOf && (row.file || row.img) ? 'file' : 'text',
    clientMessageId: cmid,
  };
  if (row.forwardOf) entry.forwardOf = row.forwardOf;
  if (row.mentions) entry.mentions = row.mentions;
  if (row.reply?.id) entry.replyTo = row.reply.id;
  handOver(entry, row);
}

/** Every row with that id in any conversation's list. */
export function findMessageAnywhere(msgId: string): ViewMessage | null {
  for (const list of Object.values(getState().msgs)) {
    const hit = list.find((m) => m.id === msgId);
    if (hit) return hit;
  }
  return null;
}

/**
 * Forwards a payload (the open dialog's by default) to each chosen conversation, and closes the
 * dialog while it still shows that payload: a dialog opened since for another one stays.
 */
export function forwardTo(targets: string[], asked?: ForwardPayload): void {
  const s = getState();
  const payload = asked ?? s.forwardPayload;
  const me = s.me;
  if (!payload || !me) return;
  if (s.forwardPayload === payload) setState({ dialog: null, forwardPayload: null });
  const source = payload.srcMsgId ? findMessageAnywhere(payload.srcMsgId) : null;
  const isFile = !!(source?.file || source?.img);
  const online = isOnline(s.conn);
  const forwardedFrom = source?.forwardedFrom ?? (source ? (source.in ? source.who : me.name) : undefined);
  for (const target of targets) {
    const cmid = uuidv4();
    const now = new Date().toISOString();
    const text = isFile ? source?.text : (source?.text ?? payload.text ?? payload.label);
    const row: ViewMessage = {
      id: cmid,
      cmid,
      in: false,
      senderId: me.userId,
      time: clockTime(now),
      sentAt: now,
      state: online ? 'sending' : 'queued',
    };
    if (text) row.text = text;
    if (source?.file) row.file = source.file;
    if (source?.img) row.img = source.img;
    if (payload.srcMsgId) row.forwardOf = payload.srcMsgId;
    if (forwardedFrom) row.forwardedFrom = forwardedFrom;
    notePendingSend(cmid, target);
    setState((st) => ({
      msgs: { ...st.msgs, [target]: [...(st.msgs[target] ?? []), row] },
      chats: setChatPreview(st.chats, target, minePreview(payload.label), now),
    }));
    const entry: EnqueueInput = {
      conversationId: target,
      clientMessageId: cmid,
      type: isFile ? 'file' : 'text',
      body: payload.text ?? '',
    };
    if (payload.srcMsgId) entry.forwardOf = payload.srcMsgId;
    handOver(entry, row);
  }
}

// ---- typing ----

/** Tells the others I am typing in the selected conversation; stops by itself after 4 s. */
export function notifyTyping(): void {
  const convId = getState().sel;
  if (!convId) return;
  const state = sending();
  if (state.typingConv !== convId) {
    realtimeEmit('typing:start', { convId }).catch(() => {});
    state.typingConv = convId;
  }
  if (state.typingTimer) clearTimeout(state.typingTimer);
  state.typingTimer = setTimeout(() => {
    state.typingTimer = null;
    if (state.typingConv) stopTyping(state.typingConv);
  }, TYPING_STOP_MS);
}

function setTyping(convId: string, userId: string, on: boolean): void {
  setState((s) => {
    const list = s.typing[convId] ?? [];
    const has = list.includes(userId);
    if (on === has) return {};
    const next = on ? [...list, userId] : list.filter((u) => u !== userId);
    const typing = { ...s.typing };
    if (next.length) typing[convId] = next;
    else delete typing[convId];
    return { typing };
  });
}

/** Someone else typing: shown until they stop, or 6 s after their last event. */
export function onTyping(payload: TypingEvent): void {
  const convId = String(payload.convId ?? '');
  const userId = String(payload.userId ?? '');
  if (!convId || !userId || userId === getState().me?.userId) return;
  const key = `${convId}:${userId}`;
  const { typingExpiry } = sending();
  const old = typingExpiry.get(key);
  if (old) clearTimeout(old);
  typingExpiry.delete(key);
  const on = payload.isTyping === true;
  if (on) {
    typingExpiry.set(
      key,
      setTimeout(() => {
        typingExpiry.delete(key);
        setTyping(convId, userId, false);
      }, TYPING_EXPIRY_MS),
    );
  }
  setTyping(convId, userId, on);
}

export function stopTypingTimersOf(convId: string): void {
  const { typingExpiry } = sending();
  for (const [key, timer] of [...typingExpiry]) {
    if (!key.startsWith(`${convId}:`)) continue;
    clearTimeout(timer);
    typingExpiry.delete(key);
  }
}
