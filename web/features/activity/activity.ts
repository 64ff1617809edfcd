// The activity feed's data: pages of rows, the filter, the unread count the server owns, marks,
// and the realtime updates that keep the loaded rows current.
import { i18n } from '../../i18n';
import { api, sessionOwned, type SessionLife } from '../../session';
import { cacheGetById, type CoreMessage } from '../../cache';
import {
  appendActivityPage,
  canSeeWindow,
  getState,
  lowerActivityUnread,
  markActivityRowsRead,
  setActivityFirstPage,
  setActivityLoading,
  setActivityRows,
  setActivityUnread,
  showChatList,
  showToast,
  switchActivityFilter,
  type ActivityFilter,
  type ActivityRow,
  type AppState,
  type ViewMessage,
} from '../../store';
import { coreToViewMessage, jumpToSearchHit, selectChat, systemEventText } from '../../conversations';

type Rec = Record<string, unknown>;

export const ACTIVITY_PAGE = 30;
export const RECONCILE_MS = 400;

// What the feed keeps for one session beside the store; the session's end drops it with its timer.
class ActivitySession {
  reconcileTimer: ReturnType<typeof setTimeout> | null = null;
  // Moves on at every first-page load (a refresh, a new filter): only the latest one's answer is
  // stored, and a next page asked before it is dropped, since it continues the rows it replaced.
  firstPageTurn = 0;
  loadingMore = false;
  // Each message is looked up once per view of the feed.
  readonly previews = new Map<string, Promise<string>>();
  constructor(readonly life: SessionLife) {}
}
const activitySession = sessionOwned((life) => new ActivitySession(life));

const asRows = (items: unknown): ActivityRow[] =>
  Array.isArray(items) ? (items.filter((x) => x && typeof (x as Rec).id === 'string') as ActivityRow[]) : [];

/** Newest `eventAt` first, ties by id ascending. */
export function compareRows(a: ActivityRow, b: ActivityRow): number {
  const ta = Date.parse(a.eventAt) || 0;
  const tb = Date.parse(b.eventAt) || 0;
  if (ta !== tb) return tb - ta;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/** Loads the first page and the unread count together; the old rows stay on failure. */
export async function refreshActivity(): Promise<void> {
  const st = activitySession();
  const turn = ++st.firstPageTurn;
  const latest = () => st.life.alive && turn === st.firstPageTurn;
  if (!getState().authed) return;
  const filter = getState().activityFilter;
  setActivityLoading(true);
  try {
    const [page, count] = await Promise.all([
      api.activity(undefined, filter, ACTIVITY_PAGE),
      api.activityUnreadCount(),
    ]);
    if (!latest()) return;
    setActivityFirstPage(asRows(page.items), page.nextCursor ?? null, Math.max(0, Number(count.count) || 0));
  } catch {
    // The rows shown stay.
  } finally {
    if (latest()) setActivityLoading(false);
  }
}

export function setActivityFilter(filter: ActivityFilter): void {
  if (getState().activityFilter === filter) return;
  switchActivityFilter(filter);
  void refreshActivity();
}

/** Appends the next page (new ids only) unless the first page was loaded again meanwhile; one at a time. */
export async function loadMoreActivity(): Promise<void> {
  const { activityCursor: cursor, activityFilter: filter } = getState();
  const st = activitySession();
  if (!cursor || st.loadingMore) return;
  st.loadingMore = true;
  const turn = st.firstPageTurn;
  try {
    const page = await api.activity(cursor, filter, ACTIVITY_PAGE);
    if (!st.life.alive || turn !== st.firstPageTurn) return;
    appendActivityPage(asRows(page.items), page.nextCursor ?? null);
  } catch {
    if (st.life.alive) showToast(i18n.t('errors:activityLoadFailed'));
  } finally {
    st.loadingMore = false;
  }
}

export const isLoadingMoreActivity = () => activitySession().loadingMore;

/** Asks the server's unread count 400 ms after the last local change. */
export function reconcileActivityUnread(): void {
  const st = activitySession();
  if (st.reconcileTimer) clearTimeout(st.reconcileTimer);
  st.reconcileTimer = st.life.setTimeout(() => {
    st.reconcileTimer = null;
    if (!getState().authed) return;
    api
      .activityUnreadCount()
      .then((r) => st.life.alive && setActivityUnread(Math.max(0, Number(r.count) || 0)))
      .catch(() => {});
  }, RECONCILE_MS);
}

/** Marks rows read; the count drops by the rows that were unread, not by the ids asked for. */
export async function markActivityRead(ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  const now = new Date().toISOString();
  lowerActivityUnread(markActivityRowsRead(new Set(ids), now));
  try {
    await api.activityRead({ ids: [...ids] });
  } catch {
    // The reconcile corrects the count.
  }
  reconcileActivityUnread();
}

export async function markAllActivityRead(): Promise<void> {
  const now = new Date().toISOString();
  markActivityRowsRead(null, now);
  setActivityUnread(0);
  try {
    await api.activityRead({ all: true });
  } catch {
    // The reconcile corrects the count.
  }
  reconcileActivityUnread();
}

/** Clears the badge while the feed is shown in a focused, unlocked window. */
export async function markActivitySeen(): Promise<void> {
  const s = getState();
  if (!s.authed || !canSeeWindow(s)) return;
  setActivityUnread(0);
  try {
    await api.activitySeen();
  } catch {
    // The reconcile corrects the count.
  }
  reconcileActivityUnread();
}

/** Opens a row: marks it read, then jumps to its message or opens its chat. */
export function openActivityRow(row: ActivityRow): void {
  if (!row.readAt) void markActivityRead([row.id]);
  showChatList();
  if (row.messageId && typeof row.messageSeq === 'number') {
    void jumpToSearchHit({ convId: row.convId, msgId: row.messageId, seq: row.messageSeq });
    return;
  }
  selectChat(row.convId);
}

/**
 * A realtime change of the feed. An upserted row keeps the server's actor names where the actor
 * is not in the directory, so an unknown actor never turns into "Bilinmeyen üye".
 */
export function applyActivityUpdate(event: Rec | null | undefined): void {
  if (!event || typeof event.op !== 'string') return;
  const s = getState();
  if (event.op === 'upsert' && event.row && typeof (event.row as Rec).id === 'string') {
    const row = event.row as ActivityRow;
    if (s.activityFilter !== 'mentions' || row.verb === 'mention') {
      const names = Array.isArray(row.actorNames) ? [...row.actorNames] : [];
      (row.actorIds ?? []).slice(0, 2).forEach((id, i) => {
        const known = s.directory.find((d) => d.userId === id)?.name;
        if (known) names[i] = known;
        else names[i] = names[i] ?? '';
      });
      const next = [...s.activityRows.filter((r) => r.id !== row.id), { ...row, actorNames: names }].sort(compareRows);
      setActivityRows(next);
      if (s.tab === 'activity') void markActivitySeen();
    }
  } else if (event.op === 'remove' && typeof event.id === 'string') {
    setActivityRows(s.activityRows.filter((r) => r.id !== event.id));
  } else if (event.op === 'read') {
    const at = typeof event.at === 'string' ? event.at : new Date().toISOString();
    const ids = Array.isArray(event.ids) ? new Set(event.ids as string[]) : null;
    markActivityRowsRead(ids, at);
  } else if (event.op === 'seen') {
    setActivityUnread(0);
  }
  reconcileActivityUnread();
}

// ---- texts of a row ----

const t = (key: string, values?: Record<string, unknown>) => i18n.t(`chat:${key}`, values);
const firstName = (name: string) => name.trim().split(/\s+/)[0] ?? '';

const VERBS: Record<string, string> = {
  reaction: 'activity.verb.reaction',
  mention: 'activity.verb.mention',
  member_added: 'activity.verb.memberAdded',
  admin_granted: 'activity.verb.adminGranted',
};

/** The display names of a row's first two actors: the row's own, else the directory's. */
export function actorNames(row: ActivityRow, directory: AppState['directory']): string[] {
  return (row.actorIds ?? []).slice(0, 2).map((id, i) => {
    const own = row.actorNames?.[i];
    if (own && own.trim()) return own.trim();
    return directory.find((d) => d.userId === id)?.name?.trim() ?? '';
  });
}

/** The row's title: who did it and what. */
export function activityTitle(row: ActivityRow, directory: AppState['directory']): string {
  const names = actorNames(row, directory);
  const count = Math.max(row.actorCount ?? names.length, names.length);
  let actor: string;
  if (count <= 1) actor = names[0] || t('activity.unknownMember');
  else if (count === 2 && names[1])
    actor = t('activity.actorPair', { ad1: firstName(names[0] ?? ''), ad2: firstName(names[1]) });
  else
    actor = t('activity.actorMore', { ad: firstName(names[0] ?? '') || t('activity.unknownMember'), count: count - 1 });
  return `${actor} ${t(VERBS[row.verb] ?? 'activity.verb.generic')}`;
}

/** The preview of a loaded message. */
export function previewOfView(m: ViewMessage): string {
  if (m.deletedAt) return t('activity.deletedMessage');
  if (m.system) return systemEventText(m.system.kind, m.system.params) || t('preview.aMessage');
  if (m.img || m.file?.mime?.startsWith('image/')) return t('preview.imageMarked');
  if (m.file?.voice) return t('preview.voiceMarked');
  if (m.file) return m.file.name ? `📄 ${m.file.name}` : t('preview.aMessage');
  return m.text?.trim() || t('preview.aMessage');
}

/** The preview of a message as the cache stores it: the preview of its view row. */
export function previewOfCached(c: CoreMessage): string {
  return previewOfView(coreToViewMessage(c, getState().me?.userId));
}

/** The preview of a row's message: loaded, else cached, else "Bir mesaj". */
export async function previewOfMessage(convId: string, messageId: string): Promise<string> {
  const loaded = getState().msgs[convId]?.find((m) => m.id === messageId);
  if (loaded) return previewOfView(loaded);
  const cached = await cacheGetById(messageId);
  return cached ? previewOfCached(cached) : t('preview.aMessage');
}

/**
 * A row's preview, looked up once per view in this session: a look-up of an ended session never
 * answers for the next one's rows. Null when the session ended before the answer came.
 */
export async function sessionPreview(convId: string, messageId: string): Promise<string | null> {
  const st = activitySession();
  let pending = st.previews.get(messageId);
  if (!pending) {
    pending = previewOfMessage(convId, messageId);
    st.previews.set(messageId, pending);
  }
  const text = await pending;
  return st.life.alive ? text : null;
}

/** Forgets the previews looked up, when the feed's view goes. */
export function forgetPreviews(): void {
  activitySession().previews.clear();
}
