// Keeps each conversation's message list in step with the server: merges incoming messages and my
// echoes, updates the chat row, applies edits and deletions (live and from the change feed),
// loads the newest page (cache first, then the server) and older pages, drops conversations I
// left, and jumps to a given message.
import { api, isSessionEnded, sessionOwned, sessionScope, type RestMessage, type SessionLife } from '../session';
import {
  getUpdateCursor,
  noteContiguousSeqs,
  notePageCursor,
  noteUpdateCursor,
  realtimeEmit,
  seedOrderFromCursor,
  toCoreMessage,
  type CoreMessage,
} from '../realtime';
import { cacheLatestPage, cacheRange, purgeCachedConversation, upsertCachedMessages } from '../cache';
import { backfillGaps } from './backfill';
import { DRAFTS_KEY, getState, isWatching, setState, showToast, withoutKey, type AppState } from '../store';
import { i18n } from '../i18n';
import {
  coreToViewMessage,
  insertBySeq,
  isOlderVersion,
  keepNewerVersion,
  mergeViewMessage,
  messagePreviewText,
  sortBySeq,
  stripDeleted,
  stripDeletedCore,
  initialsOf,
  type ChatItem,
  type ViewMessage,
} from './models';
import { deletedForMe } from './deletedForMe';
import { forgetReceiptsOf, markReadIfVisible, reconcileUnreadSoon } from './receipts';
import { historyFloor, unhide } from './deviceLists';
import { reactionCueDelta, othersReactionCount } from './presence';
import { isUnchangedEcho, stopTypingTimersOf } from './sending';
import { notifier } from './notifier';
import { runWorkspaceHook } from './workspaceHooks';
import {
  chatAfterBatch,
  groupSender,
  mergeIntoList,
  systemChanges,
  tallyFresh,
  type FreshTally,
  type ListMerge,
  type SystemChanges,
} from './batchMerge';

type Rec = Record<string, unknown>;

export const LIST_CAP = 400;
export const TRIM_TO = 150;
export const PAGE = 50;
const CHANGE_PAGE = 200;
const CHANGE_PAGES_MAX = 20;

// What receiving keeps for one session; its timers end with it.
class ReceivingState {
  // The older page of each conversation on its way.
  readonly olderRuns = new Map<string, Promise<void>>();
  removalTimer: ReturnType<typeof setTimeout> | null = null;
  removalInFlight = false;
  // Conversations I was removed from whose drop waits for their call to end.
  readonly deferredRemovals = new Set<string>();
  deferredTimer: ReturnType<typeof setTimeout> | null = null;
  // How an incoming burst for an unlisted conversation refreshes the list, once the boot wired it.
  refreshKick: (() => void) | null = null;
  constructor(readonly life: SessionLife) {}
}

const receiving = sessionOwned((life) => new ReceivingState(life));

// The list's own refresh, handed over once by the list's module (which imports this one): the
// same function for every session.
let refreshList: () => Promise<void> = async () => {};

/** How an incoming burst for an unlisted conversation refreshes the list in this session (the kicker). */
export function setConversationRefresh(kick: (() => void) | null): void {
  receiving().refreshKick = kick;
}

/** The list's own refresh, which the list hands over when it loads: what a burst for an unlisted
 * conversation runs before the kicker is wired. */
export function setListRefresh(refresh: () => Promise<void>): void {
  refreshList = refresh;
}

const myId = () => getState().me?.userId ?? null;

// A message of mine deleted for me before the server named it is on the list by its client id.
const isHidden = (hidden: ReadonlySet<string>, id: unknown, cmid: unknown) =>
  hidden.has(String(id)) || (typeof cmid === 'string' && hidden.has(cmid));

/** Drops what deleted-for-me and the history floor keep hidden. */
function visibleCore(convId: string, list: readonly CoreMessage[]): CoreMessage[] {
  const hidden = deletedForMe(convId);
  const floor = historyFloor(convId);
  return list.filter(
    (m) =>
      !isHidden(hidden, m.id, m.clientMessageId) &&
      !(floor > 0 && typeof m.seq === 'number' && m.seq > 0 && m.seq <= floor),
  );
}

/** Core messages as they are kept: a deleted one without its content. */
const kept = (list: readonly CoreMessage[]) => list.map(stripDeletedCore);

/** The records to write to the cache: none older than the version its conversation's row shows. */
function notOlderThanListed(list: readonly CoreMessage[]): CoreMessage[] {
  const msgs = getState().msgs;
  const rows = new Map<string, Map<string, ViewMessage>>();
  const rowsOf = (convId: string) => {
    let byId = rows.get(convId);
    if (!byId) rows.set(convId, (byId = new Map((msgs[convId] ?? []).map((m) => [m.id, m]))));
    return byId;
  };
  return list.filter((c) => {
    const row = rowsOf(c.convId).get(c.id);
    return !row || !isOlderVersion(row, c);
  });
}

function trimmed(list: ViewMessage[]): ViewMessage[] {
  return list.length > LIST_CAP ? list.slice(-TRIM_TO) : list;
}

/** Cuts a conversation's list to the newest 150 once it holds more than 400. */
export function trimList(convId: string): void {
  setState((s) => {
    const list = s.msgs[convId];
    if (!list || list.length <= LIST_CAP) return {};
    return { msgs: { ...s.msgs, [convId]: trimmed(list) }, historyDone: withoutKey(s.historyDone, convId) };
  });
}

/** The merged list in seq order; a list not shown is cut to the newest 150 past 400. */
function orderedList(merge: ListMerge, selected: boolean): { rows: ViewMessage[]; wasTrimmed: boolean } {
  // Re-sort when an echo moved a row from the unsequenced tail to its seq.
  const rows = sortBySeq(merge.next);
  for (const row of merge.fresh) insertBySeq(rows, row);
  if (selected || rows.length <= LIST_CAP) return { rows, wasTrimmed: false };
  return { rows: rows.slice(-TRIM_TO), wasTrimmed: true };
}

/** Stores a listed conversation's merged list and chat row in one write, then announces what is new. */
function storeListedBatch(
  convId: string,
  chat: ChatItem,
  merge: ListMerge,
  ordered: { rows: ViewMessage[]; wasTrimmed: boolean },
  lastCore: CoreMessage,
  watching: boolean,
  tally: FreshTally,
  system: SystemChanges,
): void {
  const last = merge.last as ViewMessage;
  setState((st) => {
    const c = st.chats.find((x) => x.id === convId) ?? chat;
    const item = chatAfterBatch(c, last, lastCore, merge.maxSeq, watching, tally, system);
    const patch: Partial<AppState> = {
      msgs: { ...st.msgs, [convId]: ordered.rows },
      chats: st.chats.map((x) => (x.id === convId ? item : x)),
    };
    if (!watching && tally.counted > 0 && !(convId in st.unreadMarker))
      patch.unreadMarker = { ...st.unreadMarker, [convId]: c.myLastReadSeq };
    if (ordered.wasTrimmed) patch.historyDone = withoutKey(st.historyDone, convId);
    if (tally.counted > 0) patch.reactionCues = withoutKey(st.reactionCues, convId);
    return patch;
  });
  unhide(convId);
  const listed = getState().chats.find((x) => x.id === convId);
  if (listed && tally.lastCounted) notifier().incoming?.(listed, tally.lastCounted);
  if (listed) for (const event of tally.taskEvents) notifier().taskEvent?.(listed, event);
}

/** Stores the list of a conversation the chat list does not hold yet, and refreshes the chat list. */
function storeUnlistedBatch(convId: string, ordered: { rows: ViewMessage[]; wasTrimmed: boolean }): void {
  setState((st) => ({
    msgs: { ...st.msgs, [convId]: ordered.rows },
    ...(ordered.wasTrimmed ? { historyDone: withoutKey(st.historyDone, convId) } : {}),
  }));
  // One list refresh for a whole burst, not one per batch.
  const { refreshKick } = receiving();
  if (refreshKick) refreshKick();
  else void refreshList().catch(() => {});
}

/** Tells the server what was delivered (and read, while watched) and follows up what the batch changed. */
function afterBatch(
  convId: string,
  chat: ChatItem | undefined,
  merge: ListMerge,
  fromOthers: boolean,
  watching: boolean,
  tally: FreshTally,
  system: SystemChanges,
): void {
  const { maxSeq } = merge;
  if (fromOthers && maxSeq > 0) {
    realtimeEmit('msg:delivered', { convId, upToSeq: maxSeq }).catch(() => {});
    // Read while watched: the server's read position moves with what was shown.
    if (watching && chat) realtimeEmit('msg:read', { convId, upToSeq: maxSeq }).catch(() => {});
    if (watching) markReadIfVisible(convId);
  }
  void noteContiguousSeqs(convId, merge.seqs, maxSeq).catch(() => {});
  if (chat && tally.reconcile) reconcileUnreadSoon(convId);
  if (system.avatar === 'set' && chat) void refreshGroup(convId);
  if (system.membership) scheduleRemovedSync();
  if (system.tasksChanged) runWorkspaceHook('onTasksChanged', convId);
}

/** Merges a batch of incoming messages of one conversation (the realtime core's delivery). */
export function applyIncomingMessages(convId: string, batch: CoreMessage[], syncing: boolean): void {
  const me = myId();
  if (!me) return;
  const stored = kept(batch);
  void upsertCachedMessages(notOlderThanListed(stored.filter((m) => !isUnchangedEcho(m, me))));
  const list = visibleCore(convId, stored);
  if (list.length === 0) return;
  const system = systemChanges(list);
  const s = getState();
  const chat = s.chats.find((c) => c.id === convId);
  const watching = isWatching(convId, s);
  const merge = mergeIntoList(s.msgs[convId] ?? [], list, me, chat);
  const tally = tallyFresh(merge.fresh, chat?.myLastReadSeq ?? 0, me, syncing);
  const ordered = orderedList(merge, s.sel === convId);
  if (chat && merge.last)
    storeListedBatch(convId, chat, merge, ordered, list[list.length - 1], watching, tally, system);
  else storeUnlistedBatch(convId, ordered);
  afterBatch(
    convId,
    chat,
    merge,
    list.some((m) => m.senderId !== me),
    watching,
    tally,
    system,
  );
}

async function refreshGroup(convId: string): Promise<void> {
  try {
    const r = await api.conversation(convId);
    const g = (r.group ?? {}) as Rec;
    setState((s) => ({
      chats: s.chats.map((c) => {
        if (c.id !== convId) return c;
        const name = typeof g.name === 'string' && g.name ? g.name : c.name;
        return {
          ...c,
          name,
          initials: initialsOf(name),
          avatarUrl: typeof g.avatarUrl === 'string' ? g.avatarUrl : null,
          ...(typeof g.myRole === 'string' ? { myRole: g.myRole } : {}),
          ...(typeof g.memberCount === 'number' ? { members: g.memberCount } : {}),
        };
      }),
      ...(Array.isArray(r.members) && convId in s.groupMembers
        ? { groupMembers: { ...s.groupMembers, [convId]: r.members as Rec[] } }
        : {}),
    }));
  } catch {
    // The row keeps what it showed.
  }
}

/** Applies an edit, a deletion or a reaction change of one message (live or from the change feed). */
export function applyMessageUpdate(raw: CoreMessage): void {
  applyMessageUpdates([raw]);
}

/** Applies a list of changed messages with one cache write and one store update. */
function applyMessageUpdates(raws: CoreMessage[]): void {
  const me = myId();
  if (!me) return;
  const changes = raws.filter((r) => r && r.convId && r.id).map(stripDeletedCore);
  if (changes.length === 0) return;
  for (const c of changes)
    if (typeof c.updatedSeq === 'number') void noteUpdateCursor(c.convId, c.updatedSeq).catch(() => {});
  void upsertCachedMessages(notOlderThanListed(changes));
  const deleted = new Map<string, number[]>();
  for (const c of changes)
    if (c.deletedAt && typeof c.seq === 'number') deleted.set(c.convId, [...(deleted.get(c.convId) ?? []), c.seq]);
  for (const [convId, seqs] of deleted) notifier().deleted?.(convId, seqs);
  setState((s) => {
    let msgs = s.msgs;
    let chats = s.chats;
    for (const c of changes) {
      const convId = c.convId;
      const v = coreToViewMessage(c, me);
      const list = msgs[convId];
      const i = list ? list.findIndex((m) => m.id === c.id) : -1;
      let shown = v;
      if (list && i >= 0) {
        const next = list.slice();
        const row = mergeViewMessage(list[i], v);
        next[i] = row.deletedAt ? stripDeleted(row) : row;
        shown = next[i];
        msgs = { ...msgs, [convId]: next };
      }
      const chat = chats.find((x) => x.id === convId);
      if (chat && typeof c.seq === 'number' && c.seq === chat.lastSeq) {
        chats = chats.map((x) =>
          x.id === convId ? { ...x, last: messagePreviewText(shown, !shown.in, groupSender(x, shown)) } : x,
        );
      }
    }
    return msgs === s.msgs && chats === s.chats ? {} : { msgs, chats };
  });
}

/** Catches up the edits and deletions of each listed conversation from its change feed. */
export async function pullConversationChanges(records: Rec[]): Promise<void> {
  const scope = sessionScope();
  for (const r of records) {
    scope.check();
    const convId = String(r.id ?? '');
    const target = typeof r.lastUpdateSeq === 'number' ? r.lastUpdateSeq : 0;
    if (!convId) continue;
    let cursor = await getUpdateCursor(convId);
    scope.check();
    if (cursor === null) {
      await noteUpdateCursor(convId, target);
      continue;
    }
    if (target <= cursor) continue;
    for (let n = 0; n < CHANGE_PAGES_MAX; n++) {
      let page;
      try {
        page = await api.conversationChanges(convId, cursor, CHANGE_PAGE);
      } catch {
        break;
      }
      scope.check();
      applyChangePage(convId, page.items ?? []);
      cursor = typeof page.lastUpdateSeq === 'number' ? page.lastUpdateSeq : cursor;
      await noteUpdateCursor(convId, cursor);
      if ((page.items ?? []).length < CHANGE_PAGE || cursor >= target) break;
    }
  }
}

function applyChangePage(convId: string, items: RestMessage[]): void {
  const me = myId();
  let delta = 0;
  let emoji: string | undefined;
  const s = getState();
  const rows = new Map((s.msgs[convId] ?? []).map((m) => [m.id, m]));
  const changes = items.map((item) => {
    const c = toCoreMessage(item);
    // A change without reactions means they were all removed.
    if (!Array.isArray(c.reactions)) c.reactions = [];
    const row = rows.get(c.id);
    if (s.sel !== convId && row && !row.in && me) {
      const before = othersReactionCount(row.reactions);
      const after = othersReactionCount(c.reactions as ViewMessage['reactions']);
      if (after > before) {
        delta += after - before;
        emoji ??= firstRisenEmoji(row.reactions ?? [], (c.reactions ?? []) as NonNullable<ViewMessage['reactions']>);
      }
    }
    return c;
  });
  applyMessageUpdates(changes);
  if (delta > 0) reactionCueDelta(convId, delta, emoji);
}

function firstRisenEmoji(
  before: NonNullable<ViewMessage['reactions']>,
  after: NonNullable<ViewMessage['reactions']>,
): string | undefined {
  const others = (r: { count: number; mine: boolean } | undefined) => (r ? Math.max(0, r.count - (r.mine ? 1 : 0)) : 0);
  return after.find((a) => others(a) > others(before.find((b) => b.emoji === a.emoji)))?.emoji;
}

// ---- conversations I was removed from ----

export const SYNC_CURSOR_KEY = 'varnela.syncCursor';

export function scheduleRemovedSync(): void {
  const state = receiving();
  if (state.removalTimer) return;
  state.removalTimer = state.life.setTimeout(() => {
    state.removalTimer = null;
    void pullRemovedConversations();
  }, 400);
}

export async function pullRemovedConversations(): Promise<void> {
  const state = receiving();
  if (state.removalInFlight || !getState().authed) return;
  state.removalInFlight = true;
  const scope = state.life;
  try {
    const stored = Number(localStorage.getItem(SYNC_CURSOR_KEY));
    const answer = await api.sync(Number.isFinite(stored) && stored > 0 ? stored : 1);
    scope.check();
    for (const id of answer.removedConversationIds ?? []) dropConversationLocally(String(id));
    const cursor = Number(answer.syncCursor);
    if (Number.isFinite(cursor) && cursor > 0) localStorage.setItem(SYNC_CURSOR_KEY, String(cursor));
  } catch {
    // Retried at the next trigger.
  } finally {
    state.removalInFlight = false;
  }
}

// A call still ringing or connecting counts: dropping its conversation would pull the chat from
// under the call windows.
function callRunsIn(convId: string): boolean {
  const { call } = getState();
  return call.convId === convId && call.phase !== 'idle' && call.phase !== 'ended';
}

/** Drops a conversation I was removed from; a running call in it defers the drop until it ends. */
export function dropConversationLocally(convId: string): void {
  if (callRunsIn(convId)) {
    const state = receiving();
    state.deferredRemovals.add(convId);
    if (!state.deferredTimer) {
      state.deferredTimer = state.life.setTimeout(() => {
        state.deferredTimer = null;
        const ids = [...state.deferredRemovals];
        state.deferredRemovals.clear();
        for (const id of ids) dropConversationLocally(id);
      }, 2000);
    }
    return;
  }
  const s = getState();
  const known = s.chats.some((c) => c.id === convId) || convId in s.msgs;
  const selected = s.sel === convId;
  removeConversationLocally(convId, { purge: true });
  if (selected && known) showToast(i18n.t('errors:removedFromGroup'));
}

/** Removes every trace of a conversation from the store; with purge, from the message cache too. */
export function removeConversationLocally(convId: string, options: { purge: boolean }): void {
  stopTypingTimersOf(convId);
  unhide(convId);
  forgetReceiptsOf(convId);
  notifier().forget?.(convId);
  const hadDraft = convId in getState().drafts;
  setState((s) => {
    const patch: Partial<AppState> = {
      msgs: withoutKey(s.msgs, convId),
      loadedConvs: withoutKey(s.loadedConvs, convId),
      groupMembers: withoutKey(s.groupMembers, convId),
      typing: withoutKey(s.typing, convId),
      unreadMarker: withoutKey(s.unreadMarker, convId),
      reactionCues: withoutKey(s.reactionCues, convId),
      historyDone: withoutKey(s.historyDone, convId),
      loadingOlder: withoutKey(s.loadingOlder, convId),
      drafts: withoutKey(s.drafts, convId),
      chats: s.chats.filter((c) => c.id !== convId),
    };
    if (s.sel === convId)
      Object.assign(patch, {
        sel: null,
        replyTo: null,
        editing: null,
        chatSearch: null,
        jump: null,
        detailOpen: false,
      });
    return patch;
  });
  if (hadDraft) {
    try {
      localStorage.setItem(DRAFTS_KEY, JSON.stringify(getState().drafts));
    } catch {
      // Kept for this run only.
    }
  }
  if (options.purge) void purgeCachedConversation(convId);
}

// ---- history ----

/** Merges the newest page into the current list (older rows stay only when they join it); a
 * listed row newer than its copy on the page keeps its text, edit and deletion. */
export function mergeNewestPage(fetched: ViewMessage[], current: ViewMessage[]): ViewMessage[] {
  const held = new Map(current.map((m) => [m.id, m]));
  const page = fetched.map((m) => {
    const row = held.get(m.id);
    return row ? keepNewerVersion(row, m) : m;
  });
  const ids = new Set(page.map((m) => m.id));
  const rest = current.filter((m) => !ids.has(m.id));
  const seqs = page.map((m) => m.seq).filter((s): s is number => !!s);
  if (seqs.length === 0) return sortBySeq([...page, ...rest]);
  const low = Math.min(...seqs);
  const below = rest.filter((m) => m.seq && m.seq < low);
  const highestBelow = below.length ? Math.max(...below.map((m) => m.seq as number)) : null;
  const keepBelow = highestBelow === low - 1;
  const kept = rest.filter((m) => !m.seq || m.seq >= low || keepBelow);
  return sortBySeq([...page, ...kept]);
}

/** The newest page of a conversation: the cache at once, then the server. */
export async function loadMessages(convId: string): Promise<void> {
  if (getState().loadedConvs[convId]) return;
  setState((s) => ({ loadedConvs: { ...s.loadedConvs, [convId]: true } }));
  const scope = sessionScope();
  const me = myId();
  if ((getState().msgs[convId] ?? []).length === 0) {
    void cacheLatestPage<CoreMessage>(convId, PAGE).then((cached) => {
      if (!scope.alive || (getState().msgs[convId] ?? []).length > 0 || cached.length === 0) return;
      const chat = getState().chats.find((c) => c.id === convId);
      const from = chat?.historyFromSeq ?? 0;
      const rows = visibleCore(convId, kept(cached))
        .filter((m) => !(from > 0 && m.seq < from))
        .map((m) => coreToViewMessage(m, me));
      const sorted = rows.sort((a, b) => (a.seq ?? 0) - (b.seq ?? 0));
      if (sorted.length === 0) return;
      setState((s) => ((s.msgs[convId] ?? []).length > 0 ? {} : { msgs: { ...s.msgs, [convId]: sorted } }));
    });
  }
  try {
    const page = await api.messages(convId, { limit: PAGE });
    scope.check();
    const items = page.items ?? [];
    if (page.hasMore !== true) setState((s) => ({ historyDone: { ...s.historyDone, [convId]: true } }));
    const received = kept(items.map((i) => toCoreMessage(i)));
    void upsertCachedMessages(notOlderThanListed(received)).then(() => backfillGaps(convId));
    const chat = getState().chats.find((c) => c.id === convId) ?? null;
    const rows = sortBySeq(visibleCore(convId, received).map((m) => coreToViewMessage(m, me, chat)));
    const seqs = rows.map((m) => m.seq).filter((s): s is number => !!s);
    if (seqs.length > 0) {
      await notePageCursor(convId, Math.min(...seqs), Math.max(...seqs)).catch(() => {});
      await seedOrderFromCursor(convId).catch(() => {});
    }
    scope.check();
    setState((s) => ({ msgs: { ...s.msgs, [convId]: mergeNewestPage(rows, s.msgs[convId] ?? []) } }));
  } catch {
    if (scope.alive) setState((s) => ({ loadedConvs: withoutKey(s.loadedConvs, convId) }));
  }
}

function lowestSeq(list: ViewMessage[] | undefined): number {
  let low = 0;
  for (const m of list ?? []) if (m.seq && m.seq > 0 && (low === 0 || m.seq < low)) low = m.seq;
  return low;
}

/** Loads the page before the oldest listed message; resolves when it has settled. */
export function loadOlderMessages(convId: string): Promise<void> {
  const s = getState();
  if (s.historyDone[convId]) return Promise.resolve();
  const { olderRuns } = receiving();
  const running = olderRuns.get(convId);
  if (running) return running;
  const oldest = lowestSeq(s.msgs[convId]);
  const chat = s.chats.find((c) => c.id === convId);
  const from = chat?.historyFromSeq ?? 0;
  const floor = historyFloor(convId);
  if (oldest <= 1 || (from > 0 && oldest <= from + 1) || (floor > 0 && oldest <= floor + 1)) {
    setState((st) => ({ historyDone: { ...st.historyDone, [convId]: true } }));
    return Promise.resolve();
  }
  const run = fetchOlder(convId, oldest).finally(() => olderRuns.delete(convId));
  olderRuns.set(convId, run);
  return run;
}

async function fetchOlder(convId: string, oldest: number): Promise<void> {
  const scope = sessionScope();
  setState((s) => ({ loadingOlder: { ...s.loadingOlder, [convId]: true } }));
  try {
    const page = await api.messages(convId, { beforeSeq: oldest, limit: PAGE });
    scope.check();
    const items = page.items ?? [];
    const received = kept(items.map((i) => toCoreMessage(i)));
    void upsertCachedMessages(notOlderThanListed(received));
    const me = myId();
    const chat = getState().chats.find((c) => c.id === convId) ?? null;
    const rows = visibleCore(convId, received).map((m) => coreToViewMessage(m, me, chat));
    setState((s) => {
      const list = s.msgs[convId] ?? [];
      // The page ends right below the row it was asked before. A trim since (the chat was left)
      // took that row: prepended, the page would leave a hole that scrolling up never fills.
      const low = lowestSeq(list);
      if (low === 0 || low > oldest) return {};
      const ids = new Set(list.map((m) => m.id));
      return {
        msgs: { ...s.msgs, [convId]: sortBySeq([...rows.filter((m) => !ids.has(m.id)), ...list]) },
        ...(page.hasMore !== true ? { historyDone: { ...s.historyDone, [convId]: true } } : {}),
      };
    });
  } catch (error) {
    if (!isSessionEnded(error)) showToast(i18n.t('errors:olderMessagesLoadFailed'));
  } finally {
    if (scope.alive) setState((s) => ({ loadingOlder: withoutKey(s.loadingOlder, convId) }));
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const listed = (convId: string, msgId: string) => (getState().msgs[convId] ?? []).some((m) => m.id === msgId);

/** Brings a message of the selected conversation into its list, loading older pages (or cached
 * ranges) to reach it; true when it is listed. Nothing more is loaded or listed once the session
 * it started in has ended. */
export async function reachMessage(convId: string, msgId: string, seq: number): Promise<boolean> {
  const { life: scope, olderRuns } = receiving();
  for (let waited = 0; waited < 5000; waited += 120) {
    const st = getState();
    if ((st.msgs[convId] ?? []).length > 0 || st.historyDone[convId]) break;
    await sleep(120);
    if (!scope.alive) return false;
  }
  if (!listed(convId, msgId)) {
    const oldest = lowestSeq(getState().msgs[convId]);
    if (oldest > seq) {
      const range = await cacheRange<CoreMessage>(convId, Math.max(1, seq - 20), oldest - 1);
      if (!scope.alive) return false;
      if (range && range.length > 0) {
        const me = myId();
        setState((st) => {
          const list = st.msgs[convId] ?? [];
          const ids = new Set(list.map((m) => m.id));
          const chat = st.chats.find((c) => c.id === convId);
          const rows = visibleCore(convId, kept(range))
            .map((m) => coreToViewMessage(m, me, chat))
            .filter((v) => !ids.has(v.id));
          return { msgs: { ...st.msgs, [convId]: sortBySeq([...rows, ...list]) } };
        });
      }
    }
    for (let n = 0; n < 12 && !listed(convId, msgId); n++) {
      // A page already loading is waited for, not taken for the end of history.
      const running = olderRuns.get(convId);
      if (running) await running;
      if (!scope.alive) return false;
      if (listed(convId, msgId) || getState().historyDone[convId]) break;
      const before = lowestSeq(getState().msgs[convId]);
      if (before > 0 && before <= seq) break;
      await loadOlderMessages(convId);
      if (!scope.alive) return false;
      if (lowestSeq(getState().msgs[convId]) === before && !olderRuns.get(convId)) break;
    }
  }
  return listed(convId, msgId);
}
