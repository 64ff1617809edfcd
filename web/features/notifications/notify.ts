// Message and task notifications of the main window: when to stay silent, when to hide the
// content, the native toast with the page's own notification as fallback, which toasts are on
// screen (so reading a conversation removes them), and up to which message each conversation was
// announced (so nothing is announced twice, also across restarts).
import { i18n } from '../../i18n';
import { invoke } from '../../platform/native';
import { sessionOwned, type SessionLife } from '../../session';
import {
  getState,
  isWatching,
  setPermBanner,
  type AppState,
  type ChatItem,
  type SystemEvent,
  type ViewMessage,
} from '../../store';
import { countUnreadLocal, isChatMuted, messagePreviewText } from '../../conversations';
import { isSnoozed } from '../tray';

export const NOTIFIED_KEY = 'varnela.notifiedUpTo';
export const CATCH_UP_DELAY_MS = 2000;
const MSG_PREFIX = 'varnela:msg:';
const TASK_PREFIX = 'varnela:task:';
const ignore = () => {};

// The call keys belong to the calls layer and the detail tab to the detail panel; read when present.
type OtherKeys = { call?: { screenSharing?: boolean } | null; detailActiveTab?: string };

/** The identifier of a message toast. */
export const messageNotifId = (convId: string, seq: number) => `${MSG_PREFIX}${convId}:${seq}`;

/** The identifier of a task toast. */
export const taskNotifId = (convId: string, taskId: string) => `${TASK_PREFIX}${convId}:${taskId}`;

/** The conversation and seq of a message toast's identifier, or null for any other identifier. */
export function parseMessageNotifId(id: unknown): { convId: string; seq: number } | null {
  if (typeof id !== 'string' || !id.startsWith(MSG_PREFIX)) return null;
  const rest = id.slice(MSG_PREFIX.length);
  const cut = rest.lastIndexOf(':');
  if (cut <= 0) return null;
  const seqText = rest.slice(cut + 1);
  if (!/^\d+$/.test(seqText)) return null;
  const seq = Number(seqText);
  return Number.isSafeInteger(seq) && seq > 0 ? { convId: rest.slice(0, cut), seq } : null;
}

// ---- the session's tables ----

// What one session announced: up to which message each conversation was announced (read from
// and written to the device's storage), the toasts on screen, and the catch-ups waiting for their
// flush. The session's end drops them with their timer; work of an ended session writes nothing.
class NotifyState {
  notified: Record<string, number> | null = null;
  seeded = false;
  saveQueued = false;
  readonly shown = new Map<string, Array<{ id: string; seq: number }>>();
  readonly pending = new Set<string>();
  catchUpTimer: ReturnType<typeof setTimeout> | null = null;
  earlierRead: Promise<void> | null = null;
  constructor(readonly life: SessionLife) {}
}

const notes = sessionOwned((life) => new NotifyState(life));

function positions(n: NotifyState = notes()): Record<string, number> {
  if (n.notified) return n.notified;
  const map: Record<string, number> = {};
  n.notified = map;
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(NOTIFIED_KEY) ?? '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const [k, v] of Object.entries(parsed)) if (typeof v === 'number' && Number.isFinite(v) && v > 0) map[k] = v;
    }
  } catch {
    // Unreadable positions count as none.
  }
  return map;
}

function savePositions(n: NotifyState): void {
  n.saveQueued = false;
  if (!n.life.alive) return;
  try {
    localStorage.setItem(NOTIFIED_KEY, JSON.stringify(positions(n)));
  } catch {
    // Kept in memory for this run.
  }
}

/**
 * Writes the positions once the current task's work is done: the storage write is synchronous and
 * slow, and a new message's row is drawn first; the advances of one merge make one write.
 */
function savePositionsSoon(n: NotifyState): void {
  if (n.saveQueued) return;
  n.saveQueued = true;
  queueMicrotask(() => {
    if (n.saveQueued) savePositions(n);
  });
}

/** The highest seq considered for a notification in the conversation; 0 for none. */
export const notifiedUpTo = (convId: string) => positions()[convId] ?? 0;

function advance(n: NotifyState, convId: string, seq: number): void {
  const map = positions(n);
  if ((map[convId] ?? 0) >= seq) return;
  map[convId] = seq;
  savePositionsSoon(n);
}

function record(n: NotifyState, convId: string, id: string, seq: number): void {
  const list = n.shown.get(convId) ?? [];
  if (list.some((e) => e.seq === seq)) return;
  n.shown.set(convId, [...list, { id, seq }]);
}

/**
 * Indexes a toast that came up; one whose message was read or deleted while it was on its way,
 * when the removal for it came before the toast, goes at once instead.
 */
function recordShown(n: NotifyState, convId: string, id: string, seq: number): void {
  const s = getState();
  const chat = s.chats.find((c) => c.id === convId);
  const deleted = (s.msgs[convId] ?? []).some((m) => m.seq === seq && !!m.deletedAt);
  if (!chat || chat.myLastReadSeq >= seq || deleted) removeIds([id]);
  else record(n, convId, id, seq);
}

/** The toasts the index holds as on screen, for tests and the bootstrap. */
export const shownNotifications = (convId: string) => (notes().shown.get(convId) ?? []).slice();

// ---- the rules ----

const isLocked = (s: AppState) => s.locked || s.osLocked;

/** Whether a message notification stays silent. */
export function shouldSuppressMessageNotif(s: AppState, chat: ChatItem, mentioned: boolean, now = Date.now()): boolean {
  if (s.myStatus === 'dnd') return true;
  if (isWatching(chat.id, s)) return true;
  return (isChatMuted(chat, now) || isSnoozed(s.snoozeUntil, now)) && !mentioned;
}

/**
 * Whether the content is hidden: by the workspace policy, the preview setting, a screen share
 * (unless the user turned masking off), and always while the application or the system is locked.
 */
export function shouldMask(s: AppState): boolean {
  if (isLocked(s)) return true;
  if (s.tenant?.policies?.hideNotificationPreview === true) return true;
  if (s.prefs.showMessagePreview === false) return true;
  const sharing = (s as AppState & OtherKeys).call?.screenSharing === true;
  return sharing && s.prefs.maskNotifsWhileSharing !== false;
}

/** The page's permission once decided; while undecided, the shell's. */
export async function notificationPermitted(): Promise<boolean> {
  const page = typeof Notification === 'undefined' ? null : Notification;
  if (page && page.permission === 'granted') return true;
  if (page && page.permission === 'denied') return false;
  try {
    return (await invoke('plugin:notification|is_permission_granted')) === true;
  } catch {
    return false;
  }
}

/** At sign-in: asks for the permission when it is not given; unless granted, the chat list shows
 * the permission banner. */
export async function probeNotificationPermission(): Promise<void> {
  const scope = notes().life;
  if ((await notificationPermitted()) || !scope.alive) return;
  let answer: string = 'default';
  try {
    if (typeof Notification !== 'undefined') answer = await Notification.requestPermission();
  } catch {
    // No answer counts as no permission.
  }
  if (answer !== 'granted' && scope.alive && getState().authed) setPermBanner(true);
}

/**
 * The page's own notification; it has no identifier and cannot be removed later. It names the
 * interface's language, in which the desktop gives its click's caption.
 */
export function showPageNotification(title: string, body: string, sound: boolean): void {
  try {
    if (typeof Notification === 'undefined') return;
    const options: NotificationOptions & { sound?: string } = { body, lang: i18n.language };
    if (sound) options.sound = 'default';
    new Notification(title, options);
  } catch {
    // Not shown.
  }
}

/**
 * Shows a toast of the session of `scope` natively, else as a page notification; true when the
 * native toast came up while that session stands. One that came up after the session ended is
 * withdrawn at once (the sign-out's removal of the toasts has passed it), and nothing falls back.
 */
async function show(
  scope: SessionLife,
  id: string | null,
  title: string,
  body: string,
  sound: boolean,
): Promise<boolean> {
  if (!scope.alive) return false;
  if (id) {
    try {
      const action = i18n.t('notifications:open');
      if (await invoke('notif_show', { id, title, body, sound: sound ? 'default' : null, action })) {
        if (scope.alive) return true;
        removeIds([id]);
        return false;
      }
    } catch {
      // Falls back to the page's notification.
    }
    if (!scope.alive) return false;
  }
  showPageNotification(title, body, sound);
  return false;
}

function titleOf(chat: ChatItem, masked: boolean): string {
  return masked ? i18n.t('notifications:app') : chat.name;
}

// ---- new messages ----

/** Announces the last counted message of an incoming batch unless it is watched or muted. */
export async function notifyNewMessage(chat: ChatItem, m: ViewMessage): Promise<void> {
  const n = notes();
  try {
    const s = getState();
    const mentioned = !!s.me && (m.mentions ?? []).some((x) => x.userId === s.me?.userId);
    const suppressed = shouldSuppressMessageNotif(s, chat, mentioned);
    if (typeof m.seq === 'number' && m.seq > 0) advance(n, chat.id, m.seq);
    if (suppressed || !(await notificationPermitted())) return;
    const masked = shouldMask(getState());
    const title = titleOf(chat, masked);
    const body = masked
      ? i18n.t('notifications:newMessage')
      : messagePreviewText(m, false, chat.group ? (m.who ?? '') : null);
    const sound = s.prefs.sound !== false;
    const id = typeof m.seq === 'number' && m.seq > 0 ? messageNotifId(chat.id, m.seq) : null;
    if (await show(n.life, id, title, body, sound)) recordShown(n, chat.id, id as string, m.seq as number);
  } catch {
    // A notification that cannot be shown is not shown.
  }
}

// ---- catch-up after a gap ----

/** Queues the catch-up notification of a conversation; bursts within 2 s make one flush. */
export function scheduleCatchUpNotification(convId: string): void {
  const n = notes();
  n.pending.add(convId);
  if (!n.catchUpTimer) n.catchUpTimer = n.life.setTimeout(() => void flushCatchUps(n), CATCH_UP_DELAY_MS);
}

/** Runs the queued catch-up notifications at once. */
export function flushCatchUpNotifications(): Promise<void> {
  return flushCatchUps(notes());
}

/**
 * Advances the positions to the message toasts the earlier runs had shown, once per session: a run
 * that ended abruptly may have lost its positions' last write, but its record of toasts on screen
 * was written at once. A conversation with no position before the seeding is left to the seeding.
 */
function readEarlierAnnouncements(n: NotifyState): Promise<void> {
  n.earlierRead ??= (async () => {
    let ids: unknown = [];
    try {
      ids = await invoke('notif_earlier');
    } catch {
      return;
    }
    if (!n.life.alive || !Array.isArray(ids)) return;
    const map = positions(n);
    for (const id of ids) {
      const parsed = parseMessageNotifId(id);
      if (parsed && (n.seeded || parsed.convId in map)) advance(n, parsed.convId, parsed.seq);
    }
  })();
  return n.earlierRead;
}

async function flushCatchUps(n: NotifyState): Promise<void> {
  n.life.clearTimeout(n.catchUpTimer);
  n.catchUpTimer = null;
  if (n.pending.size === 0) return;
  await readEarlierAnnouncements(n);
  const list = [...n.pending];
  n.pending.clear();
  for (const convId of list) await catchUp(n, convId);
}

/** How many messages a catch-up announces for a conversation; 0 for none. */
export function catchUpCount(s: AppState, chat: ChatItem): number {
  const base = Math.max(chat.myLastReadSeq, notifiedUpTo(chat.id));
  if (isWatching(chat.id, s) || chat.lastSeq <= base) return 0;
  const local = countUnreadLocal(s.msgs[chat.id] ?? [], base, chat.lastSeq);
  if (local !== null) return local;
  if (base === chat.myLastReadSeq && chat.unread > 0) return chat.unread;
  return chat.lastSeq - base;
}

async function catchUp(n: NotifyState, convId: string): Promise<void> {
  try {
    const s = getState();
    const chat = s.chats.find((c) => c.id === convId);
    if (!n.life.alive || !n.seeded || !s.authed || !chat) return;
    const count = catchUpCount(s, chat);
    if (count <= 0) return;
    const suppressed = shouldSuppressMessageNotif(s, chat, false);
    advance(n, convId, chat.lastSeq);
    if (suppressed || !(await notificationPermitted())) return;
    const masked = shouldMask(getState());
    const body = masked ? i18n.t('notifications:newMessage') : i18n.t('notifications:newMessagesCount', { count });
    const id = messageNotifId(convId, chat.lastSeq);
    if (await show(n.life, id, titleOf(chat, masked), body, s.prefs.sound !== false))
      recordShown(n, convId, id, chat.lastSeq);
  } catch {
    // Not shown.
  }
}

// ---- tasks ----

const TASK_KINDS = new Set(['task_assigned', 'task_created_assigned']);

/** Announces a task assigned to me by someone else, unless paused or already in view. */
export async function notifyTaskAssigned(chat: ChatItem, event: SystemEvent): Promise<void> {
  const scope = notes().life;
  try {
    const s = getState();
    if (s.tenant?.policies?.tasksEnabled !== true || !TASK_KINDS.has(event.kind)) return;
    const p = event.params ?? {};
    const me = s.me?.userId;
    const taskId = typeof p.taskId === 'string' ? p.taskId : '';
    if (!me || p.targetUserId !== me || !p.actorUserId || p.actorUserId === me || !taskId) return;
    const inView = isWatching(chat.id, s) && s.detailOpen && (s as AppState & OtherKeys).detailActiveTab === 'tasks';
    if (s.myStatus === 'dnd' || isSnoozed(s.snoozeUntil) || inView) return;
    if (!(await notificationPermitted())) return;
    const masked = shouldMask(getState());
    const actor = typeof p.actorName === 'string' && p.actorName ? p.actorName : i18n.t('chat:event.someMemberCap');
    const title = masked
      ? i18n.t('notifications:app')
      : i18n.t('notifications:task.assignedTitle', { sohbet: chat.name });
    const body = masked
      ? i18n.t('notifications:task.assignedMasked')
      : i18n.t('notifications:task.assignedBody', { aktor: actor, baslik: typeof p.title === 'string' ? p.title : '' });
    await show(scope, taskNotifId(chat.id, taskId), title, body, s.prefs.sound !== false);
  } catch {
    // Not shown.
  }
}

// ---- removal ----

function removeIds(ids: string[]): void {
  if (ids.length > 0) invoke('notif_remove', { ids }).catch(ignore);
}

/** Removes the conversation's toasts up to the seq (it was read). */
export function clearShownUpTo(convId: string, seq: number): void {
  const { shown } = notes();
  const list = shown.get(convId);
  if (!list) return;
  const gone = list.filter((e) => e.seq <= seq);
  if (gone.length === 0) return;
  const rest = list.filter((e) => e.seq > seq);
  if (rest.length) shown.set(convId, rest);
  else shown.delete(convId);
  removeIds(gone.map((e) => e.id));
}

/** Removes the toasts of deleted messages, recorded or not. */
export function clearNotificationsOfSeqs(convId: string, seqs: readonly number[]): void {
  if (seqs.length === 0) return;
  const { shown } = notes();
  const drop = new Set(seqs);
  const rest = (shown.get(convId) ?? []).filter((e) => !drop.has(e.seq));
  if (rest.length) shown.set(convId, rest);
  else shown.delete(convId);
  removeIds(seqs.map((seq) => messageNotifId(convId, seq)));
}

// ---- bootstrap ----

/** Marks what arrived before this sign-in as announced; only the first non-empty list counts. */
export function seedNotifiedUpTo(chats: readonly ChatItem[]): void {
  const n = notes();
  if (n.seeded || chats.length === 0) return;
  const map = positions(n);
  for (const c of chats) if (!(c.id in map) && c.lastSeq > 0) map[c.id] = c.lastSeq;
  savePositions(n);
  n.seeded = true;
}

/** Sorts the toasts still on screen into those to remove and those that stay. */
export function classifyActiveNotifications(
  ids: readonly string[],
  chats: readonly ChatItem[],
): { remove: string[]; keep: Array<{ id: string; convId: string; seq: number }> } {
  const byId = new Map(chats.map((c) => [c.id, c]));
  const remove: string[] = [];
  const keep: Array<{ id: string; convId: string; seq: number }> = [];
  for (const id of ids) {
    const parsed = parseMessageNotifId(id);
    const chat = parsed ? byId.get(parsed.convId) : undefined;
    if (!parsed || !chat || parsed.seq <= chat.myLastReadSeq || chat.unread <= 0) remove.push(id);
    else keep.push({ id, ...parsed });
  }
  return { remove, keep };
}

/**
 * Removes leftover toasts of read or unknown conversations and indexes the rest, as the chats
 * stand when the toasts on screen are known: one read meanwhile goes too, and nothing is indexed
 * once the session ended.
 */
export async function pruneNotificationsAtBootstrap(chats: readonly ChatItem[]): Promise<void> {
  if (chats.length === 0) return;
  const n = notes();
  let ids: string[] = [];
  try {
    const active = await invoke('notif_active');
    ids = Array.isArray(active) ? active.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return;
  }
  if (!n.life.alive) return;
  const { remove, keep } = classifyActiveNotifications(ids, chats);
  removeIds(remove);
  for (const k of keep) recordShown(n, k.convId, k.id, k.seq);
}

/** Forgets a removed conversation's position and toasts. */
export function forgetNotificationsOf(convId: string): void {
  const n = notes();
  const map = positions(n);
  if (convId in map) {
    delete map[convId];
    savePositions(n);
  }
  n.shown.delete(convId);
  n.pending.delete(convId);
}

/**
 * Removes a conversation's toasts once it was read, whichever way (opened, marked read from the
 * list or by shortcut, or read on another device): its read position rose or its unread count
 * went to zero.
 */
export function followReads(subscribe: (listener: (s: AppState, prev: AppState) => void) => () => void): () => void {
  return subscribe((s, prev) => {
    const { shown } = notes();
    if (s.chats === prev.chats || shown.size === 0) return;
    const before = new Map(prev.chats.map((c) => [c.id, c]));
    for (const chat of s.chats) {
      if (!shown.has(chat.id)) continue;
      const old = before.get(chat.id);
      if (chat.unread === 0 && (!old || old.unread > 0 || old.myLastReadSeq < chat.myLastReadSeq))
        clearShownUpTo(chat.id, chat.lastSeq);
      else if (old && chat.myLastReadSeq > old.myLastReadSeq) clearShownUpTo(chat.id, chat.myLastReadSeq);
    }
  });
}
