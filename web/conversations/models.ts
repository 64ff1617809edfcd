// The shapes of a message and a conversation on this client (wire record, core message, view
// row, chat item), the mappings between them, the delivery state of my own messages, and the
// texts and formats those mappings use. Every function here is pure.
import { i18n } from '../i18n';
import type { CoreMessage } from '../realtime';
import type { ChatItem, Mention, OwnState, ReactionSummary, SystemEvent, ViewMessage, ViewReply } from '../store';

export type {
  ChatItem,
  Mention,
  OwnState,
  ReactionSummary,
  SystemEvent,
  ViewFile,
  ViewImage,
  ViewMessage,
  ViewReply,
} from '../store';

type Rec = Record<string, unknown>;

const present = (v: unknown) => v !== null && v !== undefined;
const num = (v: unknown, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
const flag = (v: unknown): true | undefined => (v === true ? true : undefined);

/** Drops the keys whose value is undefined, so absent fields stay absent. */
export function compact<T extends object>(record: T): T {
  const out: Rec = {};
  for (const [k, v] of Object.entries(record)) if (v !== undefined) out[k] = v;
  return out as T;
}

// ---- formatting ----

const LOCALES: Record<string, string> = { tr: 'tr-TR', fr: 'fr-FR', ru: 'ru-RU' };

export function uiLocale(): string {
  const lang = (i18n.language || 'tr').slice(0, 2);
  return LOCALES[lang] ?? 'en-US';
}

function parseTime(value: unknown): Date | null {
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

// Formatters are costly to build, so one per locale and shape is kept for the window's life: they
// hold no one's data.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(kind: 'clock' | 'weekday' | 'date'): Intl.DateTimeFormat {
  const locale = uiLocale();
  const key = `${locale}|${kind}`;
  let f = formatters.get(key);
  if (!f) {
    const options: Intl.DateTimeFormatOptions =
      kind === 'clock'
        ? { hour: '2-digit', minute: '2-digit' }
        : kind === 'weekday'
          ? { weekday: 'short' }
          : { day: '2-digit', month: '2-digit', year: '2-digit' };
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, f);
  }
  return f;
}

/** The locale's short time of day; empty for an invalid time. */
export function clockTime(value: unknown): string {
  const d = parseTime(value);
  if (!d) return '';
  return formatter('clock').format(d);
}

/** Time of day today, "yesterday", a weekday within the week, else a short date. */
export function listTime(value: unknown, now = new Date()): string {
  const d = parseTime(value);
  if (!d) return '';
  const startOf = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const days = Math.round((startOf(now) - startOf(d)) / 86_400_000);
  if (days <= 0) return clockTime(value);
  if (days === 1) return i18n.t('common:date.yesterday');
  if (days < 7) return formatter('weekday').format(d);
  return formatter('date').format(d);
}

/** First letters of the first two words, upper-cased with Turkish rules; "?" for none. */
export function initialsOf(name: unknown): string {
  const words = String(name ?? '')
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  const letters = words
    .slice(0, 2)
    .map((w) => Array.from(w)[0] ?? '')
    .join('');
  return letters ? letters.toLocaleUpperCase('tr-TR') : '?';
}

export function formatSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '—';
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1).replace('.', ',')} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

const PALETTE = ['#6BAAB0', '#2E97A0', '#178A93', '#9CC7CB', '#116E77', '#0E5361'];

export function paletteColor(id: unknown): string {
  const s = String(id ?? '');
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) >>> 0;
  return PALETTE[h % PALETTE.length];
}

export function durationText(seconds: unknown): string {
  const s = typeof seconds === 'number' && Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 60))}:${two(Math.floor(s % 60))}`;
}

// ---- texts ----

// The system message kinds of tasks; the same for every session.
const TASK_KINDS = new Set([
  'task_created',
  'task_created_assigned',
  'task_assigned',
  'task_unassigned',
  'task_completed',
  'task_reopened',
]);

export function isTaskKind(kind: unknown): boolean {
  return typeof kind === 'string' && TASK_KINDS.has(kind);
}

/** The localised sentence of a system message. */
export function systemEventText(kind: unknown, params: Rec | null | undefined): string {
  const p = params ?? {};
  const t = (key: string, values?: Rec) => i18n.t(`chat:event.${key}`, values);
  const pick = (...names: string[]) => names.map((n) => text(p[n])).find((v) => v) ?? '';
  const actor = pick('actorName', 'byName');
  const target = pick('targetName', 'name', 'memberName');
  const A = actor || t('someAdmin');
  const T = target || t('someMember');
  const M = actor || t('someMemberCap');
  const name = text(p.name) ?? '';
  const title = text(p.title) ?? '';
  switch (kind) {
    case 'group_created':
      return name ? t('groupCreatedNamed', { aktor: A, ad: name }) : t('groupCreated', { aktor: A });
    case 'group_renamed':
      return t('groupRenamed', { aktor: A, ad: name });
    case 'group_avatar_changed':
      return p.action === 'removed' ? t('groupAvatarRemoved', { aktor: A }) : t('groupAvatarSet', { aktor: A });
    case 'member_added':
      return t('memberAdded', { aktor: A, hedef: T });
    case 'member_removed':
      return t('memberRemoved', { aktor: A, hedef: T });
    case 'member_left':
      return t('memberLeft', { aktor: M });
    case 'admin_granted':
      return t('adminGranted', { aktor: A, hedef: T });
    case 'admin_revoked':
      return t('adminRevoked', { aktor: A, hedef: T });
    case 'call_ended':
      return t(p.media === 'video' ? 'callEndedVideo' : 'callEndedVoice', { sure: durationText(p.durationSeconds) });
    case 'missed_call':
      return t(p.media === 'video' ? 'missedCallVideo' : p.media === 'audio' ? 'missedCallVoice' : 'missedCall');
    case 'task_created':
      return t('taskCreated', { aktor: M, baslik: title });
    case 'task_created_assigned':
      return t('taskCreatedAssigned', { aktor: M, hedef: T, baslik: title });
    case 'task_assigned':
      if (present(p.actorUserId) && p.actorUserId === p.targetUserId)
        return t('taskSelfAssigned', { aktor: M, baslik: title });
      return t('taskAssigned', { aktor: M, hedef: T, baslik: title });
    case 'task_unassigned':
      return t('taskUnassigned', { aktor: M, baslik: title });
    case 'task_completed':
      return t('taskCompleted', { aktor: M, baslik: title });
    case 'task_reopened':
      return t('taskReopened', { aktor: M, baslik: title });
    default:
      return t('conversationUpdated');
  }
}

const firstWord = (name: string) => name.trim().split(/\s+/)[0] ?? '';

function withAuthor(s: string, mine: boolean, groupSender?: string | null): string {
  if (mine) return i18n.t('chat:preview.mine', { onizleme: s });
  if (groupSender) return `${firstWord(groupSender)}: ${s}`;
  return s;
}

/** The list preview of a conversation record as the server describes its last message. */
export function serverPreviewText(record: Rec, myId: string | null | undefined): string {
  const last = present(record.lastMessage) ? (record.lastMessage as Rec) : null;
  const group = record.type === 'group';
  if (!last) return i18n.t(group ? 'chat:preview.groupStart' : 'chat:preview.newChat');
  const preview = text(last.preview) ?? '';
  if (last.type === 'system') {
    try {
      const ev = JSON.parse(preview) as { kind?: unknown; params?: Rec };
      return systemEventText(ev?.kind, ev?.params);
    } catch {
      return preview;
    }
  }
  let s = preview;
  if (last.type === 'file') s = preview.startsWith('🎤') ? preview : `📄 ${preview}`;
  else if (last.type === 'image') s = i18n.t('chat:preview.image');
  const mine = !!myId && last.senderId === myId;
  return withAuthor(s, mine, group ? (text(last.senderName) ?? '') : null);
}

/** The list preview of a view message (mine, or in a group with the sender's name). */
export function messagePreviewText(v: ViewMessage, mine: boolean, groupSender?: string | null): string {
  if (v.deletedAt) return withAuthor(i18n.t('chat:msg.deleted'), mine, groupSender);
  let r: string;
  if (v.system) r = systemEventText(v.system.kind, v.system.params);
  else if (v.img) r = i18n.t('chat:preview.image');
  else if (v.file?.voice) r = i18n.t('chat:preview.voiceMarked');
  else if (v.file) r = `📄 ${v.file.name}`;
  else r = v.text ?? '';
  if (v.system) return r;
  return withAuthor(r, mine, groupSender);
}

// ---- delivery states ----

export function deliveryState(
  seq: number,
  chat: Pick<ChatItem, 'minReadSeq' | 'minDeliveredSeq'>,
): 'read' | 'delivered' | 'sent' {
  if (seq <= (chat.minReadSeq ?? 0)) return 'read';
  if (seq <= (chat.minDeliveredSeq ?? 0)) return 'delivered';
  return 'sent';
}

export function ownDeliveryState(v: ViewMessage, chat: ChatItem | null | undefined): OwnState | undefined {
  if (v.in || !v.seq || !chat) return v.state;
  return deliveryState(v.seq, chat);
}

/** A row whose state only its own path settles (not receipts). */
export function isUnsettled(v: ViewMessage): boolean {
  return v.state === 'failed' || v.state === 'sending' || v.state === 'queued';
}

// ---- mappings ----

function isImage(type: unknown, file: Rec | null): boolean {
  return type === 'image' || (typeof file?.mime === 'string' && file.mime.startsWith('image/'));
}

function viewAttachment(type: unknown, file: Rec | null): Pick<ViewMessage, 'file' | 'img'> {
  if (!file) return {};
  if (isImage(type, file))
    return {
      img: compact({
        fileId: text(file.fileId),
        color: paletteColor(file.fileId),
        label: text(file.name),
        sizeBytes: typeof file.sizeBytes === 'number' ? file.sizeBytes : undefined,
      }),
    };
  return {
    file: compact({
      fileId: text(file.fileId),
      name: text(file.name) ?? '',
      size: formatSize(file.sizeBytes),
      sizeBytes: typeof file.sizeBytes === 'number' ? file.sizeBytes : undefined,
      mime: text(file.mime),
      progress: 100,
      voice: flag(file.voice),
      durationMs: typeof file.durationMs === 'number' ? file.durationMs : undefined,
      waveform: Array.isArray(file.waveform) ? (file.waveform as number[]) : undefined,
    }),
  };
}

function viewReply(r: Rec | null): ViewReply | undefined {
  if (!r) return undefined;
  return compact({ id: text(r.messageId), name: text(r.senderName), text: text(r.preview), hidden: flag(r.hidden) });
}

const arrayOrUndefined = <T>(v: unknown): T[] | undefined => (Array.isArray(v) ? (v as T[]) : undefined);
const timeOrUndefined = (v: unknown) => (typeof v === 'string' && v ? v : undefined);

/**
 * The view row of a core message, the one way a message reaches the view (server pages, realtime,
 * the cache). My own message is "sent", or, when the chat is given, stamped against its receipt
 * positions.
 */
export function coreToViewMessage(
  c: CoreMessage,
  myId: string | null | undefined,
  chat?: ChatItem | null,
): ViewMessage {
  const x = (c.extraData ?? {}) as Rec;
  const mine = !!myId && c.senderId === myId;
  const file = present(x.file) ? (x.file as Rec) : null;
  const fwd = present(x.forwardedFrom) ? (x.forwardedFrom as Rec) : null;
  const row: ViewMessage = compact({
    id: c.id,
    seq: typeof c.seq === 'number' && c.seq > 0 ? c.seq : undefined,
    in: !mine,
    senderId: c.senderId,
    who: text(x.senderName),
    text: c.body ? c.body : undefined,
    ...viewAttachment(c.type, file),
    reply: viewReply(present(x.replyPreview) ? (x.replyPreview as Rec) : null),
    system: present(x.system) ? (x.system as SystemEvent) : undefined,
    time: clockTime(c.createdAt),
    sentAt: c.createdAt,
    state: mine ? ('sent' as const) : undefined,
    cmid: text(c.clientMessageId),
    forwardOf: text(c.forwardOf),
    forwardedFrom: text(fwd?.senderName),
    editedAt: timeOrUndefined(c.editedAt),
    deletedAt: timeOrUndefined(c.deletedAt),
    reactions: arrayOrUndefined<ReactionSummary>(c.reactions),
    mentions: arrayOrUndefined<Mention>(x.mentions),
  });
  if (mine && chat) row.state = ownDeliveryState(row, chat);
  return row;
}

const MERGED: Array<keyof ViewMessage> = [
  'seq',
  'senderId',
  'who',
  'text',
  'reply',
  'file',
  'img',
  'forwardOf',
  'forwardedFrom',
  'editedAt',
  'deletedAt',
  'reactions',
];

// The fields that change from one version of a message to the next.
const VERSIONED = ['text', 'mentions', 'editedAt', 'deletedAt'] as const;

type Versioned = { editedAt?: string | null; deletedAt?: string | null };

/**
 * Whether `u` is an earlier version of the message than `s`: a deletion is its last version, and
 * an edit is newer than the text as first sent and than any edit before it.
 */
export function isOlderVersion(s: Versioned, u: Versioned): boolean {
  if (s.deletedAt) return !u.deletedAt;
  if (u.deletedAt || !s.editedAt) return false;
  return !u.editedAt || Date.parse(u.editedAt) < Date.parse(s.editedAt);
}

/** A copy `u` of a message that keeps the version `s` shows when `u` is older than it. */
export function keepNewerVersion(s: ViewMessage, u: ViewMessage): ViewMessage {
  if (!isOlderVersion(s, u)) return u;
  const out: ViewMessage = { ...u };
  for (const key of VERSIONED) {
    if (s[key] === undefined) delete out[key];
    else Object.assign(out, { [key]: s[key] });
  }
  return out.deletedAt ? stripDeleted(out) : out;
}

/**
 * A stored row updated by another copy of the same message; an older copy leaves its text, edit
 * and deletion as they are. A deleted update takes away the text, mentions, reactions, quote and
 * attachment, so nothing of a deleted message stays in memory.
 */
export function mergeViewMessage(s: ViewMessage, update: ViewMessage): ViewMessage {
  const u = keepNewerVersion(s, update);
  const out: ViewMessage = { ...s };
  for (const key of MERGED) if (u[key] !== undefined) Object.assign(out, { [key]: u[key] });
  if (u.text !== undefined) {
    if (u.mentions !== undefined) out.mentions = u.mentions;
    else delete out.mentions;
  }
  return out.deletedAt ? stripDeleted(out) : out;
}

// What a view row of a message shows: the fields an update merges, with an empty list as none.
function shownContent(v: ViewMessage): string {
  const shown = [...MERGED, 'mentions' as const].map((key) => {
    const value = v[key];
    return Array.isArray(value) && value.length === 0 ? undefined : value;
  });
  return JSON.stringify(shown);
}

/** Whether two records of one message show the same to me (their send times aside). */
export function showsTheSame(a: CoreMessage, b: CoreMessage, myId: string | null | undefined): boolean {
  return shownContent(coreToViewMessage(a, myId)) === shownContent(coreToViewMessage(b, myId));
}

/** A deleted message keeps only what says who sent it and when. */
export function stripDeleted(v: ViewMessage): ViewMessage {
  const out = { ...v };
  delete out.text;
  delete out.mentions;
  delete out.reactions;
  delete out.reply;
  delete out.file;
  delete out.img;
  return out;
}

/** A deleted core message without its content, as it is kept in memory and in the cache. */
export function stripDeletedCore(c: CoreMessage): CoreMessage {
  if (!c.deletedAt) return c;
  const x = { ...(c.extraData ?? {}) } as Rec;
  delete x.file;
  delete x.replyPreview;
  delete x.mentions;
  const out: CoreMessage = { ...c, body: '', extraData: x as CoreMessage['extraData'] };
  delete out.replyTo;
  delete out.fileRef;
  delete out.reactions;
  return out;
}

export interface Me {
  userId: string;
  name?: string;
}

/**
 * My own view row as a core message, for the cache: the one way back from the view, for my
 * messages whose server answer carries no record of them (a send's acknowledgement, an edit, a
 * deletion). It keeps what the row shows of the message: text, attachment, quote, mentions,
 * forward and reactions.
 */
export function viewToCoreMessage(convId: string, v: ViewMessage, me: Me): CoreMessage {
  const extra: CoreMessage['extraData'] = { senderName: me.name ?? '' };
  if (v.file?.fileId) {
    extra.file = compact({
      fileId: v.file.fileId,
      name: v.file.name,
      sizeBytes: v.file.sizeBytes ?? 0,
      mime: v.file.mime ?? 'application/octet-stream',
      voice: v.file.voice,
      durationMs: v.file.durationMs,
      waveform: v.file.waveform,
    });
  } else if (v.img?.fileId) {
    extra.file = {
      fileId: v.img.fileId,
      name: v.img.label ?? 'Görsel',
      sizeBytes: v.img.sizeBytes ?? 0,
      mime: 'image/*',
    };
  }
  if (v.reply)
    extra.replyPreview = {
      messageId: v.reply.id ?? '',
      senderName: v.reply.name,
      preview: v.reply.text,
      type: 'text',
      ...(v.reply.hidden ? { hidden: true } : {}),
    };
  if (v.mentions) extra.mentions = v.mentions;
  if (v.forwardedFrom) extra.forwardedFrom = { senderName: v.forwardedFrom };
  return compact<CoreMessage>({
    id: v.id,
    convId,
    seq: v.seq ?? 0,
    senderId: me.userId,
    type: v.file || v.img ? 'file' : 'text',
    body: v.text ?? '',
    createdAt: v.sentAt,
    clientMessageId: v.cmid,
    editedAt: v.editedAt ?? null,
    deletedAt: v.deletedAt ?? null,
    forwardOf: v.forwardOf ?? null,
    reactions: v.reactions,
    extraData: extra,
  });
}

/** The chat item of a conversation record. */
export function toChatItem(r: Rec, myId: string | null | undefined): ChatItem {
  const group = r.type === 'group';
  const peer = present(r.peer) ? (r.peer as Rec) : null;
  const g = present(r.group) ? (r.group as Rec) : null;
  let name: string;
  if (!group && peer && myId && peer.userId === myId) name = i18n.t('chat:names.notebook');
  else if (group) name = text(g?.name) || i18n.t('chat:names.group');
  else name = text(peer?.name) || i18n.t('chat:names.chat');
  const historyFromSeq = num(r.historyFromSeq);
  return compact({
    id: String(r.id),
    type: group ? ('group' as const) : ('direct' as const),
    name,
    title: text(peer?.title),
    initials: initialsOf(name),
    group: group ? (true as const) : undefined,
    members: group && typeof g?.memberCount === 'number' ? g.memberCount : undefined,
    myRole: group ? text(g?.myRole) : undefined,
    peerUserId: group ? undefined : text(peer?.userId),
    avatarUrl: text(group ? g?.avatarUrl : peer?.avatarUrl) ?? null,
    pinned: flag(r.pinned),
    muted: flag(r.muted),
    archived: flag(r.archived),
    favorite: flag(r.favorite),
    markedUnread: flag(r.markedUnread),
    unreadMention: flag(r.unreadMention),
    mutedUntil: text(r.mutedUntil) || undefined,
    unread: num(r.unreadCount),
    last: serverPreviewText(r, myId),
    time: listTime(r.lastActivityAt),
    lastSeq: num(r.lastSeq),
    myLastReadSeq: num(r.myLastReadSeq),
    minDeliveredSeq: num(r.minDeliveredSeq),
    minReadSeq: num(r.minReadSeq),
    lastActivityAt: text(r.lastActivityAt),
    historyFromSeq: historyFromSeq > 0 ? historyFromSeq : undefined,
  });
}

// ---- list helpers ----

const seqKey = (v: { seq?: number }) => (v.seq && v.seq > 0 ? v.seq : Number.POSITIVE_INFINITY);

/** Sorted by seq ascending, unsequenced rows last, equal keys kept in their order. */
export function sortBySeq<T extends { seq?: number }>(list: T[]): T[] {
  return list
    .map((v, i) => [v, i] as const)
    .sort((a, b) => seqKey(a[0]) - seqKey(b[0]) || a[1] - b[1])
    .map(([v]) => v);
}

/** Inserts a row after every row whose key is not greater than its own (binary search). */
export function insertBySeq<T extends { seq?: number }>(list: T[], row: T): void {
  const key = seqKey(row);
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (seqKey(list[mid]) <= key) lo = mid + 1;
    else hi = mid;
  }
  list.splice(lo, 0, row);
}

/** A new msgs map in which one row of one conversation has the fields assigned. */
export function patchMessage(
  msgs: Record<string, ViewMessage[]>,
  convId: string,
  id: string,
  fields: Partial<ViewMessage>,
): Record<string, ViewMessage[]> {
  const list = msgs[convId];
  if (!list) return msgs;
  const i = list.findIndex((m) => m.id === id);
  if (i < 0) return msgs;
  const next = list.slice();
  next[i] = { ...list[i], ...fields };
  return { ...msgs, [convId]: next };
}

/** The chats array with one conversation's preview, time and activity set. */
export function setChatPreview(chats: ChatItem[], convId: string, last: string, time: string): ChatItem[] {
  return chats.map((c) => (c.id === convId ? { ...c, last, time: listTime(time), lastActivityAt: time } : c));
}
