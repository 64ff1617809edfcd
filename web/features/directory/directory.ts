// The directory of the workspace's people, the user's presence status, status message and
// appear-offline switch.
import { i18n } from '../../i18n';
import { api, sessionOwned, type SessionLife } from '../../session';
import { getRealtimeClient } from '../../realtime';
import {
  getState,
  mergePrefs,
  openChatDetailOn,
  setDirectoryFailed,
  setDirectoryLoaded,
  setMyPresenceStatus,
  setMyStatusMessage,
  showChatsUncovered,
  showDirectoryProfile,
  showMyStatus,
  showToast,
  type AppState,
  type DirectoryEntry,
} from '../../store';
import { patchSettings, serverSettingsPayload } from '../../platform/prefs';
import { emitAll } from '../../platform/windows';
import { trLower } from '../../ui/components';
import { ensureChatWithPerson, initialsOf, selectChat } from '../../conversations';

type Rec = Record<string, unknown>;

export const DIRECTORY_PAGE = 200;
export const DIRECTORY_STALE_MS = 300_000;
export const STATUSES = ['available', 'busy', 'dnd'] as const;
export type PresenceStatus = (typeof STATUSES)[number];

// What the directory keeps for one session beside the store; the session's end drops it, and
// an answer for an ended session changes nothing.
class DirectorySession {
  lastRefreshAt = 0;
  refreshing: Promise<void> | null = null;
  changedMeanwhile = false;
  // Each choice of a status and of a status message takes a turn: its answer, or the rollback of
  // a refusal, lands only while no later choice was made, so the user's last choice is the one
  // shown here and the last one the other windows hear.
  statusTurn = 0;
  messageTurn = 0;
  constructor(readonly life: SessionLife) {}
}
const directorySession = sessionOwned((life) => new DirectorySession(life));

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const orDash = (value: unknown) => (typeof value === 'string' && value.trim() ? value : '—');

/** One directory entry made from a page item. */
export function toDirectoryEntry(item: Rec, presence: AppState['presence']): DirectoryEntry {
  const userId = String(item.userId ?? '');
  const name = text(item.name);
  const entry: DirectoryEntry = {
    userId,
    name,
    email: text(item.email),
    statusMessage: text(item.statusMessage),
    title: text(item.title),
    initials: initialsOf(name),
    ext: orDash(item.extension),
    dept: orDash(item.department),
    loc: orDash(item.location),
    avatarUrl: typeof item.avatarUrl === 'string' ? item.avatarUrl : null,
  };
  if (item.pstnEnabled !== undefined) entry.pstnEnabled = item.pstnEnabled;
  if (item.pstnClientReady !== undefined) entry.pstnClientReady = item.pstnClientReady;
  const p = presence[userId];
  if (p) {
    entry.online = p.online;
    entry.status = p.status;
  }
  return entry;
}

/** Reads every page of the directory (200 a page), without the user's own entry. */
export function refreshDirectory(): Promise<void> {
  const st = directorySession();
  if (st.refreshing) return st.refreshing;
  st.refreshing = (async () => {
    try {
      const items: Rec[] = [];
      let cursor: string | null | undefined;
      do {
        const page = await api.directory(undefined, cursor, DIRECTORY_PAGE);
        items.push(...((page.items ?? []) as Rec[]));
        cursor = page.nextCursor;
      } while (cursor);
      if (!st.life.alive) return;
      const s = getState();
      const myId = s.me?.userId;
      const directory = items.filter((x) => x.userId !== myId).map((x) => toDirectoryEntry(x, s.presence));
      setDirectoryLoaded(directory);
      st.lastRefreshAt = Date.now();
      getRealtimeClient()
        ?.subscribePresence(directory.map((d) => d.userId))
        .catch(() => {});
    } catch (error) {
      if (st.life.alive && getState().directory.length === 0) setDirectoryFailed();
      throw error;
    } finally {
      st.refreshing = null;
      if (st.changedMeanwhile && st.life.alive) {
        st.changedMeanwhile = false;
        void refreshDirectory().catch(() => {});
      }
    }
  })();
  return st.refreshing;
}

/** After a reconnection: refresh only when the last refresh is five minutes old. */
export function refreshDirectoryOnReconnect(now = Date.now()): void {
  if (!getState().authed || now - directorySession().lastRefreshAt < DIRECTORY_STALE_MS) return;
  void refreshDirectory().catch(() => {});
}

/**
 * The server says the directory changed. A refresh already running may have read the pages
 * before the change, so it is followed by one more (further changes meanwhile share that one).
 */
export function onDirectoryChanged(): void {
  if (!getState().authed) return;
  const st = directorySession();
  if (st.refreshing) {
    st.changedMeanwhile = true;
    return;
  }
  void refreshDirectory().catch(() => {});
}

/** The people whose name or department holds the query (Turkish lower-casing), sorted by name. */
export function filterDirectory(people: readonly DirectoryEntry[], query: string): DirectoryEntry[] {
  const q = trLower(query.trim());
  const hit = (d: DirectoryEntry) =>
    !q || trLower(text(d.name)).includes(q) || trLower(text(d.dept === '—' ? '' : d.dept)).includes(q);
  const collator = new Intl.Collator('tr');
  return people.filter(hit).sort((a, b) => collator.compare(text(a.name), text(b.name)));
}

export { setDirSel } from '../../store';

/** Opens (or creates) the direct chat with a person in the chats tab. */
export async function messagePerson(userId: string): Promise<void> {
  const convId = await ensureChatWithPerson(userId);
  if (!convId) return;
  showChatsUncovered();
  selectChat(convId);
}

/** Shows a person's card in the directory tab. */
export function openDirectoryProfile(userId: string): void {
  showDirectoryProfile(userId);
}

/** Opens the direct chat with a person on its shared media. */
export async function openSharedMedia(userId: string): Promise<void> {
  const convId = await ensureChatWithPerson(userId);
  if (!convId) return;
  openChatDetailOn('media');
  selectChat(convId);
}

/** Sets the presence status at once; a refusal puts the old one back with its toast. */
export async function setStatus(status: string): Promise<void> {
  const old = getState().myStatus;
  if (old === status) return;
  const st = directorySession();
  const turn = ++st.statusTurn;
  const latest = () => st.life.alive && turn === st.statusTurn;
  showMyStatus(status);
  try {
    await api.patchStatus(status);
    if (latest()) setMyPresenceStatus(status);
  } catch {
    if (!st.life.alive) return;
    if (latest() && getState().myStatus === status) showMyStatus(old);
    showToast(i18n.t('errors:statusUpdateFailed'));
  }
}

/** Sets the status message at once and tells the other windows; a refusal quietly restores it. */
export async function setStatusMessage(message: string, clearAfter: string | null): Promise<void> {
  const old = getState().statusMessage;
  const st = directorySession();
  const turn = ++st.messageTurn;
  const latest = () => st.life.alive && turn === st.messageTurn;
  setMyStatusMessage(message);
  try {
    await api.patchStatusMessage(message, clearAfter);
    if (latest()) emitAll('status:message', { text: message });
  } catch {
    if (latest()) setMyStatusMessage(old);
  }
}

/** Hides or shows the user's presence; stored, announced and sent to the server. */
export function setAppearOffline(hidden: boolean): void {
  const showOnline = !hidden;
  if (getState().prefs.showOnline === showOnline) return;
  // Only the one key is written; the stored record keeps what the settings window chose meanwhile.
  const stored = patchSettings({ showOnline });
  mergePrefs({ showOnline });
  emitAll('settings:changed', { showOnline });
  void api.putSettings(serverSettingsPayload(stored)).catch(() => {});
}
