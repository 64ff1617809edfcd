// The pure steps of merging a batch of incoming messages into a conversation: what its system
// messages change, the merge into the listed rows, the unread tally of what is new and the chat
// row after it.
import type { CoreMessage } from '../realtime';
import type { SystemEvent } from '../store';
import {
  coreToViewMessage,
  initialsOf,
  isTaskKind,
  listTime,
  mergeViewMessage,
  messagePreviewText,
  ownDeliveryState,
  type ChatItem,
  type ViewMessage,
} from './models';
import { countsAsUnread } from './receipts';

type Rec = Record<string, unknown>;

/** The sender's name a group's preview starts with; null in a direct chat. */
export function groupSender(chat: ChatItem | undefined, v: ViewMessage): string | null {
  return chat?.group ? (v.who ?? '') : null;
}

// What the system messages of a batch change beside the list.
export interface SystemChanges {
  newName: string | null;
  avatar: 'removed' | 'set' | null;
  membership: boolean;
  tasksChanged: boolean;
}

/** The group's new name and avatar, and whether members or tasks changed, by the batch's system messages. */
export function systemChanges(list: readonly CoreMessage[]): SystemChanges {
  const out: SystemChanges = { newName: null, avatar: null, membership: false, tasksChanged: false };
  for (const m of list) {
    const sys = m.extraData?.system as { kind?: string; params?: Rec } | undefined;
    if (!sys) continue;
    if (sys.kind === 'group_renamed' && typeof sys.params?.name === 'string') out.newName = sys.params.name;
    else if (sys.kind === 'group_avatar_changed') out.avatar = sys.params?.action === 'removed' ? 'removed' : 'set';
    else if (sys.kind === 'member_removed' || sys.kind === 'member_left') out.membership = true;
    else if (isTaskKind(sys.kind)) out.tasksChanged = true;
  }
  return out;
}

/** My pending row settled by its echo: the echo's fields, what the row alone knew, a sent state. */
export function settleByEcho(row: ViewMessage, v: ViewMessage): ViewMessage {
  const settled = row.state === 'failed' || row.state === 'sending' || row.state === 'queued' ? 'sent' : row.state;
  const merged: ViewMessage = { ...v, state: settled };
  if (!merged.deletedAt) {
    if (!v.reply && row.reply) merged.reply = row.reply;
    if (!v.file && row.file) merged.file = row.file;
    if (!v.img && row.img) merged.img = row.img;
  }
  if (row.deliveredAt) merged.deliveredAt = row.deliveredAt;
  if (row.readAt) merged.readAt = row.readAt;
  return merged;
}

// A batch merged into a conversation's list.
export interface ListMerge {
  // The listed rows with updates and echoes applied, in their list order.
  next: ViewMessage[];
  // The messages the list did not hold, stamped with my delivery state.
  fresh: ViewMessage[];
  // The view of the batch's last message, as its row shows it once merged.
  last: ViewMessage | null;
  maxSeq: number;
  seqs: number[];
}

/** Applies each message to the row of its id, or to my pending row of its client id, or adds it. */
export function mergeIntoList(
  current: readonly ViewMessage[],
  list: readonly CoreMessage[],
  me: string,
  chat: ChatItem | undefined,
): ListMerge {
  const out: ListMerge = { next: current.slice(), fresh: [], last: null, maxSeq: 0, seqs: [] };
  const { next } = out;
  const byCmid = new Map<string, number>();
  next.forEach((row, i) => row.cmid && byCmid.set(row.cmid, i));
  const byId = new Map<string, number>();
  next.forEach((row, i) => byId.set(row.id, i));
  for (const m of list) {
    if (typeof m.seq === 'number' && m.seq > 0) {
      out.maxSeq = Math.max(out.maxSeq, m.seq);
      out.seqs.push(m.seq);
    }
    const v = coreToViewMessage(m, me);
    out.last = v;
    const at = byId.get(v.id);
    if (at !== undefined) {
      // A repeat within the batch (listed at -1) is dropped.
      if (at >= 0) out.last = next[at] = mergeViewMessage(next[at], v);
      continue;
    }
    const echo = v.cmid ? byCmid.get(v.cmid) : undefined;
    if (echo !== undefined) {
      out.last = next[echo] = settleByEcho(next[echo], v);
      byId.set(next[echo].id, echo);
      continue;
    }
    const row = { ...v, state: ownDeliveryState(v, chat) };
    if (!row.state) delete row.state;
    out.fresh.push(row);
    byId.set(row.id, -1);
  }
  return out;
}

// What the new messages of a batch add to the unread count and announce.
export interface FreshTally {
  counted: number;
  mention: boolean;
  reconcile: boolean;
  lastCounted: ViewMessage | null;
  taskEvents: SystemEvent[];
}

/** Counts the new unread messages and mentions of me; a catch-up only asks for a reconcile. */
export function tallyFresh(fresh: readonly ViewMessage[], readSeq: number, me: string, syncing: boolean): FreshTally {
  const out: FreshTally = { counted: 0, mention: false, reconcile: false, lastCounted: null, taskEvents: [] };
  for (const row of fresh) {
    const unread = countsAsUnread({ seq: row.seq, incoming: row.in, system: !!row.system }, readSeq, false);
    // Only a live, kept assignment is announced; a catch-up would raise one toast per task made while away.
    if (row.system && isTaskKind(row.system.kind) && !syncing && !row.deletedAt) out.taskEvents.push(row.system);
    if (syncing) {
      if (unread) out.reconcile = true;
    } else if (unread) {
      out.counted++;
      if (!row.deletedAt) out.lastCounted = row;
      if (row.mentions?.some((x) => x.userId === me)) out.mention = true;
    }
  }
  return out;
}

/** The chat row after a batch: preview, time, positions, unread count, mention flag, group name and avatar. */
export function chatAfterBatch(
  c: ChatItem,
  last: ViewMessage,
  lastCore: CoreMessage,
  maxSeq: number,
  watching: boolean,
  tally: FreshTally,
  system: SystemChanges,
): ChatItem {
  const item: ChatItem = {
    ...c,
    last: messagePreviewText(last, !last.in, groupSender(c, last)),
    time: listTime(lastCore.createdAt),
    lastActivityAt: lastCore.createdAt,
    lastSeq: Math.max(c.lastSeq, maxSeq),
    unread: watching ? 0 : c.unread + tally.counted,
    myLastReadSeq: watching ? Math.max(c.myLastReadSeq, maxSeq) : c.myLastReadSeq,
  };
  if (watching) delete item.unreadMention;
  else if (tally.mention) item.unreadMention = true;
  if (c.group && system.newName) Object.assign(item, { name: system.newName, initials: initialsOf(system.newName) });
  if (c.group && system.avatar === 'removed') item.avatarUrl = null;
  return item;
}
