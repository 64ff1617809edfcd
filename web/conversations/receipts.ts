// Reading positions: the server's receipts (how far every other member has received and read),
// my read position from other devices, what I tell the server I received and read, the unread
// counts with their "new messages" marker, and the total for the badge. Positions only rise, so
// receipts applied in any order give the same result.
import { api, sessionOwned, type SessionLife } from '../session';
import { realtimeEmit, type DirectReceipt, type GroupReceipt, type ReadSyncEvent, type Receipt } from '../realtime';
import { canSeeWindow, getState, isWatching, setState, withoutKey, type AppState } from '../store';
import { deliveryState, isUnsettled, type ChatItem, type ViewMessage } from './models';
import { takeFieldTurn } from './fieldTurns';

type Rec = Record<string, unknown>;

export type { DirectReceipt, GroupReceipt, Receipt };

const isGroupReceipt = (r: Receipt): r is GroupReceipt => (r as GroupReceipt).groupMin === true;
const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The changed chat and list after a receipt, or null when nothing changes. */
export function mergeReceipt(
  chat: ChatItem,
  list: ViewMessage[] | undefined,
  r: Receipt,
): { chat?: ChatItem; msgs?: ViewMessage[] } | null {
  let minDeliveredSeq = chat.minDeliveredSeq;
  let minReadSeq = chat.minReadSeq;
  if (isGroupReceipt(r)) {
    minDeliveredSeq = Math.max(minDeliveredSeq, n(r.minDeliveredSeq));
    minReadSeq = Math.max(minReadSeq, n(r.minReadSeq));
  } else {
    minDeliveredSeq = Math.max(minDeliveredSeq, n(r.upToSeq));
    if (r.kind === 'read') minReadSeq = Math.max(minReadSeq, n(r.upToSeq));
  }
  const positionsChanged = minDeliveredSeq !== chat.minDeliveredSeq || minReadSeq !== chat.minReadSeq;
  const nextChat = positionsChanged ? { ...chat, minDeliveredSeq, minReadSeq } : chat;
  let rowsChanged = false;
  const nextList = (list ?? []).map((row) => {
    if (row.in || !row.seq || isUnsettled(row)) return row;
    const state = deliveryState(row.seq, nextChat);
    let out = row;
    if (state !== row.state) out = { ...out, state };
    if (!isGroupReceipt(r) && row.seq <= n(r.upToSeq) && r.at) {
      if (r.kind === 'delivered' && !row.deliveredAt) out = { ...out, deliveredAt: r.at };
      if (r.kind === 'read' && !row.readAt) out = { ...out, readAt: r.at };
    }
    if (out !== row) rowsChanged = true;
    return out;
  });
  if (!positionsChanged && !rowsChanged) return null;
  return { ...(positionsChanged ? { chat: nextChat } : {}), ...(rowsChanged ? { msgs: nextList } : {}) };
}

/**
 * Applies a receipt; false when its conversation is not listed (the caller buffers it). In a group
 * only the group minimums count; in a direct conversation only the peer's receipt counts.
 */
export function applyReceipt(r: Receipt): boolean {
  const s = getState();
  const chat = s.chats.find((c) => c.id === r.convId);
  if (!chat) return false;
  if (chat.group && !isGroupReceipt(r)) return true;
  if (!chat.group && !isGroupReceipt(r) && (!chat.peerUserId || r.userId !== chat.peerUserId)) return true;
  const merged = mergeReceipt(chat, s.msgs[r.convId], r);
  if (!merged) return true;
  setState((st) => {
    const patch: Partial<AppState> = {};
    if (merged.chat)
      patch.chats = st.chats.map((c) =>
        c.id === r.convId
          ? { ...c, minDeliveredSeq: merged.chat!.minDeliveredSeq, minReadSeq: merged.chat!.minReadSeq }
          : c,
      );
    if (merged.msgs) patch.msgs = { ...st.msgs, [r.convId]: merged.msgs };
    return patch;
  });
  return true;
}

// ---- the buffer for conversations not listed yet ----

interface BufferEntry {
  delivered?: { upToSeq: number; at?: string; userId?: string };
  read?: { upToSeq: number; at?: string; userId?: string };
  minDeliveredSeq?: number;
  minReadSeq?: number;
}

export type ReceiptBuffer = Map<string, BufferEntry>;
export const RECEIPT_BUFFER_MAX = 16;

export function bufferReceipt(buffer: ReceiptBuffer, r: Receipt): void {
  let entry = buffer.get(r.convId);
  if (!entry) {
    if (buffer.size >= RECEIPT_BUFFER_MAX) buffer.delete(buffer.keys().next().value as string);
    entry = {};
    buffer.set(r.convId, entry);
  }
  if (isGroupReceipt(r)) {
    if (r.minDeliveredSeq !== undefined)
      entry.minDeliveredSeq = Math.max(entry.minDeliveredSeq ?? 0, n(r.minDeliveredSeq));
    if (r.minReadSeq !== undefined) entry.minReadSeq = Math.max(entry.minReadSeq ?? 0, n(r.minReadSeq));
    return;
  }
  const slot = entry[r.kind];
  if (!slot || slot.upToSeq < n(r.upToSeq)) entry[r.kind] = { upToSeq: n(r.upToSeq), at: r.at, userId: r.userId };
}

/** Takes the buffered receipts of the listed conversations out of the buffer, in apply order. */
export function drainBufferedReceipts(buffer: ReceiptBuffer, listed: ReadonlySet<string>): Receipt[] {
  const out: Receipt[] = [];
  for (const [convId, e] of [...buffer]) {
    if (!listed.has(convId)) continue;
    buffer.delete(convId);
    if (e.delivered) out.push({ convId, kind: 'delivered', ...e.delivered });
    if (e.read) out.push({ convId, kind: 'read', ...e.read });
    if (e.minDeliveredSeq !== undefined || e.minReadSeq !== undefined) {
      out.push({ convId, groupMin: true, minDeliveredSeq: e.minDeliveredSeq, minReadSeq: e.minReadSeq });
    }
  }
  return out;
}

// What the reading positions keep for one session; its timers end with it.
class ReceiptState {
  // Receipts of conversations not listed yet.
  readonly buffer: ReceiptBuffer = new Map();
  // How far the server acknowledged what I told it I received, by conversation.
  readonly deliveredAcks = new Map<string, number>();
  // The pending read of each conversation's unread count.
  readonly reconcileTimers = new Map<string, ReturnType<typeof setTimeout>>();
  // The badge's total, for the chat list it was summed from.
  totalMemo: { chats: ChatItem[] | null; total: number } = { chats: null, total: 0 };
  constructor(readonly life: SessionLife) {
    life.onEnd(() => {
      for (const timer of this.reconcileTimers.values()) clearTimeout(timer);
    });
  }
}

const receipts = sessionOwned((life) => new ReceiptState(life));

/** The realtime receipt callback: applies, or buffers until the conversation is listed. */
export function onReceipt(r: Receipt): void {
  if (!r || typeof r.convId !== 'string') return;
  if (!applyReceipt(r)) bufferReceipt(receipts().buffer, r);
}

export function applyBufferedReceipts(): void {
  const listed = new Set(getState().chats.map((c) => c.id));
  for (const r of drainBufferedReceipts(receipts().buffer, listed)) applyReceipt(r);
}

/** My rows with their states recomputed from the chat's positions, or null when none changed. */
export function restampOwnStates(list: ViewMessage[], chat: ChatItem): ViewMessage[] | null {
  let changed = false;
  const next = list.map((row) => {
    if (row.in || !row.seq || isUnsettled(row)) return row;
    const state = deliveryState(row.seq, chat);
    if (state === row.state) return row;
    changed = true;
    return { ...row, state };
  });
  return changed ? next : null;
}

/**
 * A listed item of the server over the one held: no position goes back, since the list may have
 * been taken before a receipt, a message, a read here or a read on another device. When it carries
 * an older read position of mine or an older last message, its unread count is older too: counted
 * again locally, or kept and asked for again when the messages are not all loaded.
 */
export function keepRisenPositions(
  listed: ChatItem,
  held: ChatItem | undefined,
  list: ViewMessage[] | undefined,
): { chat: ChatItem; reconcile: boolean } {
  if (!held) return { chat: listed, reconcile: false };
  const chat: ChatItem = {
    ...listed,
    lastSeq: Math.max(listed.lastSeq, held.lastSeq),
    myLastReadSeq: Math.max(listed.myLastReadSeq, held.myLastReadSeq),
    minDeliveredSeq: Math.max(listed.minDeliveredSeq, held.minDeliveredSeq),
    minReadSeq: Math.max(listed.minReadSeq, held.minReadSeq),
  };
  // The preview belongs to the newest message, so an older list keeps the one held.
  if (held.lastSeq > listed.lastSeq)
    Object.assign(chat, { last: held.last, time: held.time, lastActivityAt: held.lastActivityAt });
  if (listed.myLastReadSeq >= held.myLastReadSeq && listed.lastSeq >= held.lastSeq) return { chat, reconcile: false };
  const local = countUnreadLocal(list ?? [], chat.myLastReadSeq, chat.lastSeq);
  chat.unread = local ?? held.unread;
  if (held.unreadMention && local !== 0) chat.unreadMention = true;
  else delete chat.unreadMention;
  return { chat, reconcile: local === null };
}

/** The items of a list refresh with no position below the store's, my rows' ticks restamped from
 * them, and the conversations whose unread count must be asked for again. */
export function settleListedPositions(
  items: ChatItem[],
  s: AppState,
): { chats: ChatItem[]; msgs: AppState['msgs']; reconcile: string[] } {
  let msgs = s.msgs;
  const reconcile: string[] = [];
  const chats = items.map((item) => {
    const kept = keepRisenPositions(
      item,
      s.chats.find((c) => c.id === item.id),
      s.msgs[item.id],
    );
    if (kept.reconcile) reconcile.push(item.id);
    const list = msgs[item.id];
    const next = list ? restampOwnStates(list, kept.chat) : null;
    if (next) msgs = { ...msgs, [item.id]: next };
    return kept.chat;
  });
  return { chats, msgs, reconcile };
}

export function restampConversation(convId: string): void {
  setState((s) => {
    const chat = s.chats.find((c) => c.id === convId);
    const list = s.msgs[convId];
    if (!chat || !list) return {};
    const next = restampOwnStates(list, chat);
    return next ? { msgs: { ...s.msgs, [convId]: next } } : {};
  });
}

export function countsAsUnread(
  m: { seq?: number; incoming: boolean; system: boolean },
  r: number,
  syncing: boolean,
): boolean {
  if (syncing || !m.incoming || m.system) return false;
  return (m.seq ?? 0) > r;
}

/** The unread count in (from, to] when every seq of it is loaded, else null. */
export function countUnreadLocal(list: ViewMessage[], from: number, to: number): number | null {
  if (to <= from) return 0;
  const seen = new Map<number, ViewMessage>();
  for (const m of list) if (m.seq && m.seq > from && m.seq <= to && !seen.has(m.seq)) seen.set(m.seq, m);
  if (seen.size < to - from) return null;
  let count = 0;
  for (const m of seen.values()) if (m.in && !m.system) count++;
  return count;
}

/** My read position set on another device. */
export function onReadSync(payload: ReadSyncEvent): void {
  const convId = String(payload.convId ?? '');
  const upToSeq = n(payload.upToSeq);
  const s = getState();
  const chat = s.chats.find((c) => c.id === convId);
  if (!chat) return;
  const p = Math.max(upToSeq, chat.myLastReadSeq);
  let unread = chat.unread;
  let reconcile = false;
  if (p >= chat.lastSeq) unread = 0;
  else {
    const local = countUnreadLocal(s.msgs[convId] ?? [], p, chat.lastSeq);
    if (local === null) reconcile = true;
    else unread = local;
  }
  const cleared = unread === 0 && !reconcile;
  setState((st) => {
    const chats = st.chats.map((c) => {
      if (c.id !== convId) return c;
      const next: ChatItem = { ...c, myLastReadSeq: Math.max(c.myLastReadSeq, upToSeq), unread };
      if (cleared) {
        delete next.unreadMention;
        delete next.markedUnread;
      }
      return next;
    });
    let unreadMarker = st.unreadMarker;
    if (cleared) unreadMarker = withoutKey(unreadMarker, convId);
    else if (convId in unreadMarker && unreadMarker[convId] < upToSeq)
      unreadMarker = { ...unreadMarker, [convId]: upToSeq };
    return { chats, unreadMarker };
  });
  if (reconcile) reconcileUnreadSoon(convId);
}

/**
 * The unread count of a server record for the chat held. Messages that arrived after the server
 * counted (past the record's lastSeq) count on top when they are all loaded; otherwise the count
 * held, which counted them, stays unless the server's is higher.
 */
function countSince(record: Rec, chat: ChatItem, list: ViewMessage[] | undefined): number {
  const counted = n(record.unreadCount);
  const serverLast = n(record.lastSeq);
  if (serverLast <= 0 || serverLast >= chat.lastSeq) return counted;
  const since = countUnreadLocal(list ?? [], serverLast, chat.lastSeq);
  return since === null ? Math.max(counted, chat.unread) : counted + since;
}

/** Asks the server for the conversation's unread count one second after the last call. */
export function reconcileUnreadSoon(convId: string): void {
  const { reconcileTimers, life } = receipts();
  const old = reconcileTimers.get(convId);
  if (old) clearTimeout(old);
  reconcileTimers.set(
    convId,
    setTimeout(() => {
      reconcileTimers.delete(convId);
      if (!getState().authed) return;
      api
        .conversation(convId)
        .then((record) => {
          if (!life.alive) return;
          const serverRead = n(record.myLastReadSeq);
          setState((s) => {
            const chat = s.chats.find((c) => c.id === convId);
            if (!chat || serverRead < chat.myLastReadSeq) return {};
            const watching = isWatching(convId, s);
            const next: ChatItem = {
              ...chat,
              unread: watching ? 0 : countSince(record, chat, s.msgs[convId]),
              myLastReadSeq: Math.max(chat.myLastReadSeq, serverRead),
            };
            if (watching || record.unreadMention !== true) delete next.unreadMention;
            else next.unreadMention = true;
            return { chats: s.chats.map((c) => (c.id === convId ? next : c)) };
          });
        })
        .catch(() => {});
    }, 1000),
  );
}

function markRead(convId: string, options: { needFocus: boolean; removeMarker: boolean }): void {
  const s = getState();
  if (s.locked || s.osLocked) return;
  if (options.needFocus && !canSeeWindow(s)) return;
  const chat = s.chats.find((c) => c.id === convId);
  if (!chat) return;
  const behind = chat.lastSeq > chat.myLastReadSeq;
  const cue = convId in s.reactionCues;
  const hasMarker = options.removeMarker && convId in s.unreadMarker;
  if (!behind && chat.unread === 0 && !chat.unreadMention && !chat.markedUnread && !cue && !hasMarker) return;
  const wasMarked = chat.markedUnread === true;
  // Clearing the mark is a change of it, whether or not the server is asked here.
  const latest = wasMarked ? takeFieldTurn(convId, 'markedUnread') : () => false;
  setState((st) => ({
    chats: st.chats.map((c) => {
      if (c.id !== convId) return c;
      const next: ChatItem = { ...c, unread: 0, myLastReadSeq: behind ? c.lastSeq : c.myLastReadSeq };
      delete next.unreadMention;
      delete next.markedUnread;
      return next;
    }),
    reactionCues: withoutKey(st.reactionCues, convId),
    ...(options.removeMarker ? { unreadMarker: withoutKey(st.unreadMarker, convId) } : {}),
  }));
  if (behind) {
    realtimeEmit('msg:read', { convId, upToSeq: chat.lastSeq }).catch(() => {});
    return;
  }
  if (!wasMarked) return;
  const setMarked = (marked: boolean) => {
    if (!latest()) return;
    setState((st) => ({
      chats: st.chats.map((c) => {
        if (c.id !== convId) return c;
        const next = { ...c };
        if (marked) next.markedUnread = true;
        else delete next.markedUnread;
        return next;
      }),
    }));
  };
  api
    .patchConversation(convId, { markedUnread: false })
    .then((answer) => setMarked(answer?.markedUnread === true))
    .catch(() => setMarked(true));
}

/** Marks the conversation read when the window is focused and unlocked. */
export function markReadIfVisible(convId: string): void {
  markRead(convId, { needFocus: true, removeMarker: false });
}

/** Marks a conversation read from the list's menu; also removes its marker. */
export function markChatRead(convId: string | null = getState().sel): void {
  if (!convId) return;
  markRead(convId, { needFocus: false, removeMarker: true });
}

/** Tells the server what arrived while this device was away, for each conversation behind. */
export function sendDeliveredForChats(records: Rec[]): void {
  const { deliveredAcks } = receipts();
  for (const r of records) {
    const convId = String(r.id ?? '');
    const lastSeq = n(r.lastSeq);
    if (!convId || lastSeq <= 0 || n(r.myLastReadSeq) >= lastSeq) continue;
    if ((deliveredAcks.get(convId) ?? 0) >= lastSeq) continue;
    realtimeEmit('msg:delivered', { convId, upToSeq: lastSeq })
      .then((ack) => {
        if (ack?.ok === true && ack.deferred !== true)
          deliveredAcks.set(convId, Math.max(deliveredAcks.get(convId) ?? 0, lastSeq));
      })
      .catch(() => {});
  }
}

/** The sum of the unread counts of every conversation, archived ones included. */
export function unreadTotal(chats: ChatItem[] = getState().chats): number {
  const state = receipts();
  if (state.totalMemo.chats === chats) return state.totalMemo.total;
  const total = chats.reduce((sum, c) => sum + (c.unread > 0 ? c.unread : 0), 0);
  state.totalMemo = { chats, total };
  return total;
}

export function forgetReceiptsOf(convId: string): void {
  const { buffer, deliveredAcks, reconcileTimers } = receipts();
  buffer.delete(convId);
  deliveredAcks.delete(convId);
  const timer = reconcileTimers.get(convId);
  if (timer) clearTimeout(timer);
  reconcileTimers.delete(convId);
}
