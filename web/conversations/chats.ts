// The list of conversations and the selected one: loading and merging the list, selecting, direct
// conversations and my notes, groups and their members, and the flags (pin, favourite, mute,
// archive, marked unread), which change at once and roll back when the server refuses.
import { api, ApiError, sessionOwned, sessionScope } from '../session';
import { realtimeEmit, seedCursorIfEmpty, seedOrderFromCursor, type ConvMetaEvent } from '../realtime';
import { DRAFTS_KEY, getState, setState, showToast, withoutKey, type AppState } from '../store';
import { i18n } from '../i18n';
import { initialsOf, toChatItem, type ChatItem } from './models';
import {
  applyBufferedReceipts,
  markReadIfVisible,
  reconcileUnreadSoon,
  sendDeliveredForChats,
  settleListedPositions,
} from './receipts';
import { notifier } from './notifier';
import { fieldsUnchangedFromNow, takeFieldTurn, unchangedFromNow, type FieldName } from './fieldTurns';
import { claimShownChat, dialogOpeningFromNow, viewUnchangedFromNow } from './viewTurns';
import {
  clearHidden,
  hiddenIds,
  hide,
  isIdShape,
  keep,
  keptIds,
  raiseHistoryFloor,
  release,
  unhide,
} from './deviceLists';
import {
  loadMessages,
  pullConversationChanges,
  pullRemovedConversations,
  removeConversationLocally,
  scheduleRemovedSync,
  setListRefresh,
  trimList,
} from './receiving';

type Rec = Record<string, unknown>;

export const MIGRATION_KEY = 'varnela.hiddenMigrationDone';

// ---- building and merging the list ----

function withPresence(item: ChatItem, s: AppState = getState()): ChatItem {
  const p = item.peerUserId ? s.presence[item.peerUserId] : undefined;
  return p ? { ...item, online: p.online, status: p.status } : item;
}

const myId = () => getState().me?.userId ?? null;

export function chatFromRecord(record: Rec): ChatItem {
  return withPresence(toChatItem(record, myId()));
}

/** The server's items, then the selected item the server did not list, then the kept ones. */
export function mergeChatLists(
  server: ChatItem[],
  current: ChatItem[],
  sel: string | null,
  kept: string[],
): { chats: ChatItem[]; release: string[]; hydrate: string[] } {
  const out = [...server];
  const has = (id: string) => out.some((c) => c.id === id);
  if (sel && !has(sel)) {
    const item = current.find((c) => c.id === sel);
    if (item) out.push(item);
  }
  const releaseIds: string[] = [];
  const hydrate: string[] = [];
  for (const id of kept) {
    if (server.some((c) => c.id === id)) releaseIds.push(id);
    else if (has(id)) continue;
    else {
      const item = current.find((c) => c.id === id);
      if (item) out.push(item);
      else hydrate.push(id);
    }
  }
  return { chats: out, release: releaseIds, hydrate };
}

// The conversations being fetched in this session (hydrated, or opened by id).
const fetching = sessionOwned(() => new Set<string>());

// A kept conversation the list does not hold yet comes in, unless it was deleted (here or on
// another device) or let go of while it was on its way.
async function hydrate(ids: string[]): Promise<void> {
  const fetched = fetching();
  for (const id of ids) {
    if (fetched.has(id)) continue;
    fetched.add(id);
    const unchanged = unchangedFromNow(id, 'deleted');
    try {
      const item = chatFromRecord(await api.conversation(id));
      if (!unchanged() || !keptIds().includes(id) || hiddenIds().includes(id)) continue;
      setState((s) => (s.chats.some((c) => c.id === item.id) ? {} : { chats: [...s.chats, item] }));
    } catch (error) {
      if (error instanceof ApiError && (error.status === 403 || error.status === 404)) release(id);
    } finally {
      fetched.delete(id);
    }
  }
}

// The fields of a conversation's item that a change made here sets, by the turn they take.
const TURN_FIELDS: ReadonlyArray<[FieldName, ReadonlyArray<keyof ChatItem>]> = [
  ['pinned', ['pinned']],
  ['favorite', ['favorite']],
  ['muted', ['muted', 'mutedUntil']],
  ['archived', ['archived']],
  ['markedUnread', ['markedUnread']],
];

/** The server's item with the fields changed here since the list was read as the store holds them. */
function keepChangedFields(
  item: ChatItem,
  held: ChatItem | undefined,
  unchanged: (convId: string, field: FieldName) => boolean,
): ChatItem {
  if (!held) return item;
  const turned = TURN_FIELDS.filter(([field]) => !unchanged(item.id, field));
  if (!turned.length) return item;
  const next: Partial<ChatItem> = { ...item };
  for (const [, keys] of turned) {
    for (const key of keys) {
      if (key in held) Object.assign(next, { [key]: held[key] });
      else delete next[key];
    }
  }
  return next as ChatItem;
}

/** Loads the list from the server and brings everything that hangs on it up to date. */
export async function refreshConversations(): Promise<void> {
  const scope = sessionScope();
  // The list is read before any change made here while it is on its way.
  const unchanged = fieldsUnchangedFromNow();
  const page = await api.conversations(undefined, 100);
  const records = (page.items ?? []) as Rec[];
  const hidden = new Set(hiddenIds());
  const visible: Rec[] = [];
  for (const r of records) {
    const id = String(r.id);
    if (!unchanged(id, 'deleted')) continue;
    if (hidden.has(id)) {
      if (!(typeof r.unreadCount === 'number' && r.unreadCount > 0)) continue;
      unhide(id);
    }
    visible.push(r);
  }
  const s = getState();
  const server = visible.map((r) => {
    const item = chatFromRecord(r);
    return keepChangedFields(
      item,
      s.chats.find((c) => c.id === item.id),
      unchanged,
    );
  });
  const merged = mergeChatLists(server, s.chats, s.sel, keptIds());
  for (const id of merged.release) release(id);
  let reconcile: string[] = [];
  setState((st) => {
    const settled = settleListedPositions(merged.chats, st);
    reconcile = settled.reconcile;
    return { chats: settled.chats, msgs: settled.msgs };
  });
  for (const id of reconcile) reconcileUnreadSoon(id);
  applyBufferedReceipts();
  notifier().listRefreshed?.(getState().chats);
  void hydrate(merged.hydrate);
  await Promise.all(
    server.map(async (chat) => {
      try {
        if (await seedCursorIfEmpty(chat.id, chat.lastSeq)) await seedOrderFromCursor(chat.id);
      } catch {
        // Unseeded: the first pushed message past it triggers a repair.
      }
    }),
  );
  scope.check();
  void pullConversationChanges(visible).catch(() => {});
  sendDeliveredForChats(visible);
  void pullRemovedConversations();
}

setListRefresh(refreshConversations);

// ---- selecting ----

/**
 * Opens a conversation that is not listed: fetches it and lists it, and selects it while the user
 * is still where they asked from (a notification or a link answered late leaves them where they
 * went meanwhile). Gives whether it was opened.
 */
export async function openUnknownChat(convId: string): Promise<boolean> {
  const fetched = fetching();
  if (!isIdShape(convId) || fetched.has(convId)) return false;
  const shown = claimShownChat();
  fetched.add(convId);
  try {
    const record = await api.conversation(convId);
    if (!shown.alive) return false;
    const item = chatFromRecord(record);
    unhide(convId);
    setState((s) => ({
      chats: s.chats.some((c) => c.id === convId) ? s.chats : [...s.chats, item],
      ...(Array.isArray(record.members)
        ? { groupMembers: { ...s.groupMembers, [convId]: record.members as Rec[] } }
        : {}),
    }));
    fetched.delete(convId);
    if (!shown.current) return false;
    selectChat(convId);
    return true;
  } catch (error) {
    fetched.delete(convId);
    if (!shown.alive) return false;
    if (error instanceof ApiError && (error.status === 403 || error.status === 404))
      showToast(i18n.t('errors:chatNotFound'));
    else showToast(i18n.t('errors:chatOpenFailed'));
    return false;
  }
}

/** Selects a conversation (or none): leaves the old one, joins the new one and marks it read. */
export function selectChat(convId: string | null): void {
  const s = getState();
  if (convId !== null && !s.chats.some((c) => c.id === convId)) {
    void openUnknownChat(convId);
    return;
  }
  const prev = s.sel;
  if (prev && prev !== convId) {
    realtimeEmit('conv:leave', { convId: prev }).catch(() => {});
    trimList(prev);
  }
  setState((st) => {
    const patch: Partial<AppState> = {
      sel: convId,
      tab: 'chats',
      switcherOpen: false,
      replyTo: null,
      editing: null,
      chatSearch: null,
      pendingAttach: null,
      jump: null,
    };
    if (convId) {
      const chat = st.chats.find((c) => c.id === convId);
      patch.unreadMarker =
        chat && chat.unread > 0
          ? { ...st.unreadMarker, [convId]: chat.myLastReadSeq }
          : withoutKey(st.unreadMarker, convId);
      patch.reactionCues = withoutKey(st.reactionCues, convId);
    }
    return patch;
  });
  if (!convId) return;
  void loadMessages(convId);
  realtimeEmit('conv:join', { convId }).catch(() => {});
  markReadIfVisible(convId);
}

const activity = (c: ChatItem) => {
  const t = Date.parse(c.lastActivityAt ?? '');
  return Number.isNaN(t) ? 0 : t;
};
const collator = new Intl.Collator('tr-TR');

/** Pinned first, then the newest activity, the highest seq, and the name. */
export function sortChats(chats: readonly ChatItem[]): ChatItem[] {
  return [...chats].sort((a, b) => {
    if (!!a.pinned !== !!b.pinned) return a.pinned ? -1 : 1;
    return activity(b) - activity(a) || b.lastSeq - a.lastSeq || collator.compare(a.name, b.name);
  });
}

export function isChatMuted(chat: ChatItem, now = Date.now()): boolean {
  if (chat.muted) return true;
  const until = Date.parse(chat.mutedUntil ?? '');
  return !Number.isNaN(until) && until > now;
}

export function selectAdjacentChat(direction: 1 | -1): void {
  const order = sortChats(getState().chats.filter((c) => !c.archived));
  if (order.length === 0) return;
  setState({ tab: 'chats' });
  const at = order.findIndex((c) => c.id === getState().sel);
  let target: ChatItem;
  if (at < 0) target = direction > 0 ? order[0] : order[order.length - 1];
  else target = order[Math.min(order.length - 1, Math.max(0, at + direction))];
  if (target.id !== getState().sel) selectChat(target.id);
}

export function selectNextUnread(): void {
  const order = sortChats(getState().chats.filter((c) => !c.archived));
  if (order.length === 0) return;
  const at = Math.max(
    0,
    order.findIndex((c) => c.id === getState().sel),
  );
  for (let i = 1; i <= order.length; i++) {
    const c = order[(at + i) % order.length];
    if (c.unread > 0) {
      setState({ tab: 'chats' });
      selectChat(c.id);
      return;
    }
  }
}

// ---- flags ----

function patchChat(convId: string, change: (c: ChatItem) => ChatItem): void {
  setState((s) => ({ chats: s.chats.map((c) => (c.id === convId ? change(c) : c)) }));
}

function setFlag(
  c: ChatItem,
  key: 'pinned' | 'muted' | 'favorite' | 'archived' | 'markedUnread',
  value: unknown,
): ChatItem {
  const next = { ...c };
  if (value === true) next[key] = true;
  else delete next[key];
  return next;
}

function setMutedUntil(c: ChatItem, value: unknown): ChatItem {
  const next = { ...c };
  if (typeof value === 'string' && value) next.mutedUntil = value;
  else delete next.mutedUntil;
  return next;
}

const findChat = (convId: string) => getState().chats.find((c) => c.id === convId);

async function toggle(
  convId: string,
  key: 'pinned' | 'muted' | 'favorite',
  failText?: (wasOn: boolean) => string,
): Promise<void> {
  const chat = findChat(convId);
  if (!chat) return;
  const was = chat[key] === true;
  const latest = takeFieldTurn(convId, key);
  patchChat(convId, (c) => setFlag(c, key, !was));
  try {
    await api.patchConversation(convId, { [key]: !was });
    // A list refresh read before the change reached the server may have put the old value back.
    if (latest()) patchChat(convId, (c) => setFlag(c, key, !was));
  } catch {
    if (latest()) patchChat(convId, (c) => setFlag(c, key, was));
    if (failText) showToast(failText(was));
  }
}

export const togglePin = (convId: string) => toggle(convId, 'pinned');
export const toggleMute = (convId: string) => toggle(convId, 'muted');
export const toggleFavorite = (convId: string) =>
  toggle(convId, 'favorite', (wasOn) => i18n.t(wasOn ? 'errors:favoriteRemoveOffline' : 'errors:favoriteAddOffline'));

export async function markUnread(convId: string): Promise<void> {
  const chat = findChat(convId);
  if (!chat || chat.markedUnread) return;
  const latest = takeFieldTurn(convId, 'markedUnread');
  patchChat(convId, (c) => setFlag(c, 'markedUnread', true));
  try {
    const answer = await api.patchConversation(convId, { markedUnread: true });
    if (latest()) patchChat(convId, (c) => setFlag(c, 'markedUnread', answer?.markedUnread));
  } catch {
    if (latest()) patchChat(convId, (c) => setFlag(c, 'markedUnread', false));
    showToast(i18n.t('errors:offlineMarkFailed'));
  }
}

export type MuteChoice = '8h' | '1w' | 'forever' | 'off';

export async function setMuteDuration(convId: string, choice: MuteChoice | string, now = Date.now()): Promise<void> {
  const chat = findChat(convId);
  if (!chat) return;
  const old = { muted: chat.muted, mutedUntil: chat.mutedUntil };
  let body: Rec;
  let local: { muted?: true; mutedUntil?: string };
  if (choice === 'off') {
    body = { muted: false, mutedUntil: null };
    local = {};
  } else if (choice === 'forever') {
    body = { muted: true };
    local = { muted: true };
  } else {
    const until = new Date(now + (choice === '8h' ? 28_800_000 : 604_800_000)).toISOString();
    body = { mutedUntil: until };
    local = { mutedUntil: until };
  }
  const latest = takeFieldTurn(convId, 'muted');
  patchChat(convId, (c) => setMutedUntil(setFlag(c, 'muted', local.muted), local.mutedUntil));
  try {
    const answer = await api.patchConversation(convId, body);
    if (latest()) patchChat(convId, (c) => setMutedUntil(setFlag(c, 'muted', answer?.muted), answer?.mutedUntil));
  } catch {
    if (latest()) patchChat(convId, (c) => setMutedUntil(setFlag(c, 'muted', old.muted), old.mutedUntil));
    showToast(i18n.t('errors:offlineMuteFailed'));
  }
}

export async function setArchived(convId: string, archived: boolean): Promise<void> {
  const chat = findChat(convId);
  if (!chat || !!chat.archived === archived) return;
  const latest = takeFieldTurn(convId, 'archived');
  patchChat(convId, (c) => setFlag(c, 'archived', archived));
  if (archived) {
    release(convId);
    if (getState().sel === convId) setState({ sel: null, detailOpen: false });
  }
  try {
    const answer = await api.patchConversation(convId, { archived });
    if (latest()) patchChat(convId, (c) => setFlag(c, 'archived', answer?.archived));
  } catch {
    if (latest()) patchChat(convId, (c) => setFlag(c, 'archived', !archived));
    showToast(i18n.t(archived ? 'chat:toast.archiveFailedOffline' : 'chat:toast.unarchiveFailedOffline'));
  }
}

export function setArchivedView(on: boolean): void {
  setState({ archivedView: on });
}

export function clearArchiveNotice(): void {
  setState({ archiveNotice: 0 });
}

/**
 * Conversation flags from another device. Fields that the event does not carry keep their stored
 * value; a deletion hides the conversation, purges its cached history and sets the floor below
 * which no page brings its messages back.
 */
export function onConvMeta(payload: ConvMetaEvent): void {
  const convId = payload.convId;
  if (!isIdShape(convId)) return;
  const deletedSeq = typeof payload.deletedSeq === 'number' ? payload.deletedSeq : 0;
  if (deletedSeq > 0) {
    takeFieldTurn(convId, 'deleted');
    hide(convId);
    raiseHistoryFloor(convId, deletedSeq);
    removeConversationLocally(convId, { purge: true });
    return;
  }
  patchChat(convId, (c) => {
    let next = c;
    for (const key of ['pinned', 'muted', 'favorite', 'archived', 'markedUnread'] as const) {
      if (key in payload) next = setFlag(next, key, payload[key]);
    }
    if ('mutedUntil' in payload) next = setMutedUntil(next, payload.mutedUntil);
    return next;
  });
}

/** Hides the conversation here, purges its cached history, and asks the server to delete it for me. */
export async function deleteChat(convId: string): Promise<void> {
  takeFieldTurn(convId, 'deleted');
  hide(convId);
  release(convId);
  removeConversationLocally(convId, { purge: true });
  try {
    await api.deleteConversation(convId);
  } catch {
    showToast(i18n.t('errors:chatDeleteUnsynced'));
  }
}

/** Moves the conversations hidden on this device to the server's archive, once per device. */
export async function migrateHiddenToArchive(): Promise<{ migrated: number; deferred: boolean }> {
  if (localStorage.getItem(MIGRATION_KEY) === '1') return { migrated: 0, deferred: false };
  const ids = hiddenIds();
  const done = () => localStorage.setItem(MIGRATION_KEY, '1');
  if (ids.length === 0) {
    done();
    return { migrated: 0, deferred: false };
  }
  const results = await Promise.allSettled(ids.map((id) => api.patchConversation(id, { archived: true })));
  let migrated = 0;
  let deferred = false;
  for (const r of results) {
    if (r.status === 'fulfilled') migrated++;
    else if (!(r.reason instanceof ApiError) || r.reason.status === 0 || r.reason.status >= 500) deferred = true;
  }
  if (deferred) return { migrated, deferred: true };
  clearHidden();
  done();
  if (migrated > 0) setState({ archiveNotice: migrated });
  await refreshConversations().catch(() => {});
  return { migrated, deferred: false };
}

/** Stores a draft unchanged, or removes it when blank. */
export function setDraft(convId: string, text: string): void {
  const drafts = getState().drafts;
  let next: Record<string, string>;
  if (text.trim()) next = { ...drafts, [convId]: text };
  else if (convId in drafts) next = withoutKey(drafts, convId);
  else return;
  setState({ drafts: next });
  try {
    localStorage.setItem(DRAFTS_KEY, JSON.stringify(next));
  } catch {
    // Kept for this run only.
  }
}

// ---- direct conversations and my notes ----

function putFirst(item: ChatItem): void {
  unhide(item.id);
  keep(item.id);
  setState((s) => (s.chats.some((c) => c.id === item.id) ? {} : { chats: [item, ...s.chats] }));
}

/** The id of my direct conversation with the user, created when there is none. */
export async function ensureChatWithPerson(userId: string): Promise<string | null> {
  const listed = getState().chats.find((c) => !c.group && c.peerUserId === userId);
  if (listed) return listed.id;
  try {
    const item = chatFromRecord(await api.createDirect(userId));
    putFirst(item);
    return item.id;
  } catch (error) {
    const reason = error instanceof ApiError ? error.message : i18n.t('errors:checkConnection');
    showToast(`${i18n.t('errors:chatOpenPrefix')}${reason}`);
    return null;
  }
}

/** Asks the composer of that chat to take the focus once it shows, so the user can type at once. */
export function focusComposerOf(convId: string): void {
  setState({ composerFocus: convId });
}

/** Opens a chat to be typed in: selected, with its composer focused. */
export function openChatForTyping(convId: string): void {
  selectChat(convId);
  focusComposerOf(convId);
}

/**
 * Finds or creates my direct chat with the user; it opens (selected, the dialog closed) only while
 * the view it was asked from still shows, so a late answer leaves the user where they went since.
 * Gives the id of the chat it opened, or null.
 */
export async function openChatWithPerson(userId: string): Promise<string | null> {
  const unchanged = viewUnchangedFromNow();
  const id = await ensureChatWithPerson(userId);
  if (!id || !unchanged()) return null;
  selectChat(id);
  setState({ dialog: null });
  return id;
}

/** Opens my notes chat, created when there is none; a created one opens as above, in the list always. */
export async function openSelfChat(): Promise<void> {
  const me = myId();
  if (!me) return;
  const listed = getState().chats.find((c) => !c.group && c.peerUserId === me);
  if (listed) {
    setState({ dialog: null });
    selectChat(listed.id);
    return;
  }
  const unchanged = viewUnchangedFromNow();
  try {
    const item = chatFromRecord(await api.createDirect(me));
    putFirst(item);
    if (!unchanged()) return;
    setState({ dialog: null });
    selectChat(item.id);
  } catch (error) {
    if (error instanceof ApiError && error.code === 'SELF_DM') setState({ selfDmUnavailable: true });
    else
      showToast(
        error instanceof ApiError ? `${i18n.t('errors:openPrefix')}${error.message}` : i18n.t('errors:openOffline'),
      );
  }
}

// ---- groups ----

/**
 * Creates a group and puts it first in the list. It opens (the dialog closes, the chats tab shows
 * it) only while the opening of the new-chat dialog it was made from still shows: a user who
 * closed that dialog meanwhile has moved on, to another chat or another dialog, a new-chat dialog
 * opened again included, and stays there.
 */
export async function createGroup(name: string, memberIds: string[]): Promise<void> {
  const sameOpening = dialogOpeningFromNow();
  const record = await api.createGroup(name, memberIds);
  const item = chatFromRecord(record);
  let opened = false;
  setState((s) => {
    opened = s.dialog === 'newchat' && sameOpening();
    return {
      chats: [item, ...s.chats.filter((c) => c.id !== item.id)],
      groupMembers: { ...s.groupMembers, [item.id]: (record.members as Rec[]) ?? [] },
      ...(opened ? { dialog: null, tab: 'chats' as const, sel: item.id } : {}),
    };
  });
  if (opened) void loadMessages(item.id);
  realtimeEmit('conv:join', { convId: item.id }).catch(() => {});
}

function setMembers(convId: string, members: unknown): void {
  if (!Array.isArray(members)) return;
  setState((s) => ({
    groupMembers: { ...s.groupMembers, [convId]: members as Rec[] },
    chats: s.chats.map((c) => (c.id === convId ? { ...c, members: members.length } : c)),
  }));
}

/**
 * Adds members to a group; the answer closes the add-members dialog it was asked from while that
 * opening of it still shows that group (one opened again since stays open).
 */
export async function addGroupMembers(convId: string, memberIds: string[], history?: string): Promise<void> {
  const latest = takeFieldTurn(convId, 'members');
  const sameOpening = dialogOpeningFromNow();
  const answer = await api.addMembers(convId, memberIds, history);
  setState((s) => (s.dialog === 'addmembers' && s.sel === convId && sameOpening() ? { dialog: null } : {}));
  if (latest()) setMembers(convId, answer?.members);
}

/** Runs a member change; a failure shows `<action>Prefix` with the server's message, or `<action>Offline`. */
async function memberChange(
  run: () => Promise<{ members: Rec[] }>,
  convId: string,
  action: 'memberRemove' | 'adminGrant' | 'adminRevoke',
  codes: Record<string, string> = {},
): Promise<void> {
  const latest = takeFieldTurn(convId, 'members');
  try {
    const answer = await run();
    if (latest()) setMembers(convId, answer?.members);
  } catch (error) {
    if (error instanceof ApiError && codes[error.code]) showToast(i18n.t(codes[error.code]));
    else if (error instanceof ApiError) showToast(`${i18n.t(`errors:${action}Prefix`)}${error.message}`);
    else showToast(i18n.t(`errors:${action}Offline`));
  }
}

export const removeGroupMember = (convId: string, userId: string) =>
  memberChange(() => api.removeMember(convId, userId), convId, 'memberRemove');
export const makeGroupAdmin = (convId: string, userId: string) =>
  memberChange(() => api.grantAdmin(convId, userId), convId, 'adminGrant');
export const demoteGroupAdmin = (convId: string, userId: string) =>
  memberChange(() => api.revokeAdmin(convId, userId), convId, 'adminRevoke', {
    LAST_ADMIN: 'errors:lastAdmin',
  });

export async function leaveGroup(convId: string): Promise<void> {
  await api.leaveConversation(convId).catch(() => {});
  removeConversationLocally(convId, { purge: true });
  setState({ detailOpen: false });
  scheduleRemovedSync();
}

export async function renameGroup(convId: string, name: string): Promise<void> {
  const answer = await api.patchConversation(convId, { name });
  const group = answer?.group as Rec | undefined;
  const finalName = typeof group?.name === 'string' && group.name ? group.name : name;
  patchChat(convId, (c) => ({ ...c, name: finalName, initials: initialsOf(finalName) }));
}

/** Reads a group's members again; a member change started here meanwhile keeps its own answer. */
export async function fetchMembers(convId: string): Promise<void> {
  const unchanged = unchangedFromNow(convId, 'members');
  try {
    const r = await api.conversation(convId);
    const g = (r.group ?? {}) as Rec;
    const current = unchanged();
    setState((s) => ({
      groupMembers:
        current && Array.isArray(r.members) ? { ...s.groupMembers, [convId]: r.members as Rec[] } : s.groupMembers,
      chats: s.chats.map((c) =>
        c.id !== convId
          ? c
          : {
              ...c,
              ...(current && typeof g.memberCount === 'number' ? { members: g.memberCount } : {}),
              ...(current && typeof g.myRole === 'string' ? { myRole: g.myRole } : {}),
              minDeliveredSeq: Math.max(c.minDeliveredSeq, Number(r.minDeliveredSeq) || 0),
              minReadSeq: Math.max(c.minReadSeq, Number(r.minReadSeq) || 0),
            },
      ),
    }));
  } catch {
    // The panel keeps what it showed.
  }
}

// ---- avatars of rows ----

/** Direct rows with their avatar taken afresh from the directory (mine for my notes); null when none changed. */
export function rederiveDirectAvatars(
  chats: ChatItem[],
  directory: ReadonlyMap<string, string | null>,
  me: { userId: string; avatarUrl?: string | null } | null,
): ChatItem[] | null {
  let changed = false;
  const next = chats.map((c) => {
    if (c.group || !c.peerUserId) return c;
    let url: string | null | undefined;
    if (me && c.peerUserId === me.userId) url = me.avatarUrl ?? null;
    else if (directory.has(c.peerUserId)) url = directory.get(c.peerUserId) ?? null;
    else return c;
    if (url === c.avatarUrl) return c;
    changed = true;
    return { ...c, avatarUrl: url };
  });
  return changed ? next : null;
}
