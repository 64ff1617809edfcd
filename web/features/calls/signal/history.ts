// The call history of the main window: the server's items as rows, the pages, deleting a row,
// the debounced refresh after a call, the "seen" marker and the missed count of the badge.
import { i18n } from '../../../i18n';
import { api, ApiError, sessionOwned, type SessionLife } from '../../../session';
import {
  CALLS_SEEN_KEY,
  getState,
  setCallHistory,
  setCallHistoryRows,
  setCallsSeenAt,
  showToast,
  type CallHistoryRow,
} from '../../../store';
import { addWorkspaceHooks, uiLocale } from '../../../conversations';
import { onServerEvent } from '../../../realtime';
import { isMissedCallRow, missedCallCount } from '../../tray';
import { formatPhoneDisplay } from '../shared/numbers';

export const HISTORY_PAGE = 100;
export const REFRESH_SOON_MS = 1_200;
const DAY_MS = 86_400_000;

type Rec = Record<string, unknown>;
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const two = (n: number) => String(n).padStart(2, '0');
const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/**
 * "Today 09:05", "Yesterday 18:40" or, for older calls in every language, the day and month the
 * Turkish way ("11.12 09:05"); empty for no time.
 */
export function callDayTime(startedAtMs: number, now: Date = new Date()): string {
  if (!Number.isFinite(startedAtMs) || startedAtMs <= 0) return '';
  const start = new Date(startedAtMs);
  const days = Math.round((midnight(now) - midnight(start)) / DAY_MS);
  const day =
    days <= 0
      ? i18n.t('common:date.today')
      : days === 1
        ? i18n.t('common:date.yesterday')
        : `${two(start.getDate())}.${two(start.getMonth() + 1)}`;
  const time = start.toLocaleTimeString(uiLocale(), { hour: '2-digit', minute: '2-digit' }).replace(/\u202f/g, ' ');
  return `${day} ${time}`;
}

/** One server item of GET /calls/history as a row of the calls tab. */
export function mapCallHistoryItem(item: Rec, now: Date = new Date()): CallHistoryRow {
  const peer = (item.peer && typeof item.peer === 'object' ? item.peer : {}) as Rec;
  const peerUserId = text(peer.userId) || null;
  const number = text(item.peerNumber);
  const pstn = text(item.kind).startsWith('pstn') || (!peerUserId && !!number);
  const name = text(peer.name).trim();
  let peerName = text(peer.name);
  if (pstn) {
    if (name) peerName = name;
    else if (number === 'anonymous') peerName = i18n.t('calls:pstn.anonymous');
    else peerName = number ? formatPhoneDisplay(number) : '';
  }
  const direction = item.direction === 'in' ? 'in' : 'out';
  const outcome = text(item.outcome);
  const missedIn = direction === 'in' && (outcome === 'missed' || outcome === 'declined' || outcome === 'no_answer');
  const startedAtMs = Date.parse(text(item.startedAt));
  const seconds = typeof item.durationSeconds === 'number' ? Math.round(item.durationSeconds) : 0;
  const row: CallHistoryRow = {
    id: text(item.id),
    callId: text(item.callId),
    peerUserId,
    peerName,
    peerTitle: text(peer.title),
    dir: missedIn ? 'missed' : direction,
    kind: item.media === 'video' ? 'video' : 'audio',
    when: callDayTime(startedAtMs, now),
    startedAtMs: Number.isFinite(startedAtMs) ? startedAtMs : 0,
    outcome,
    pstn,
  };
  if (seconds > 0) row.dur = `${two(Math.floor(seconds / 60))}:${two(seconds % 60)}`;
  if (number && number !== 'anonymous') row.peerNumber = number;
  if (text(item.toLabel)) row.toLabel = text(item.toLabel);
  return row;
}

/** A missed incoming call; never the user's own call, whoever did not answer it. */
export const isMissedCall: (row: Pick<CallHistoryRow, 'dir'>) => boolean = isMissedCallRow;

// What the call history keeps for one session beside the store; the session's end drops it with
// its timer, and an answer for an ended session changes nothing.
class HistorySession {
  lastCount: { rows: readonly CallHistoryRow[]; since: number; count: number } | null = null;
  // Every issued refresh takes the next number; only the newest issued one may store its answer.
  issued = 0;
  moreInFlight: Promise<void> | null = null;
  readonly deleting = new Set<string>();
  soonTimer: ReturnType<typeof setTimeout> | null = null;
  constructor(readonly life: SessionLife) {}
}
const historySession = sessionOwned((life) => new HistorySession(life));

/** The missed rows that started after `since`; remembered for the last list and time. */
export function countMissedSince(rows: readonly CallHistoryRow[], since: number): number {
  const st = historySession();
  const last = st.lastCount;
  if (last && last.rows === rows && last.since === since) return last.count;
  const count = missedCallCount(rows, since);
  st.lastCount = { rows, since, count };
  return count;
}

// ---- loading ----

function rowsOf(items: unknown, now = new Date()): CallHistoryRow[] {
  if (!Array.isArray(items)) return [];
  return items.filter((i): i is Rec => !!i && typeof i === 'object').map((i) => mapCallHistoryItem(i, now));
}

/** The first page of the history; failures reach the caller. An older answer never overwrites a newer one. */
export async function refreshCallHistory(): Promise<void> {
  const st = historySession();
  const mine = ++st.issued;
  const page = await api.callHistory(undefined, HISTORY_PAGE);
  if (!st.life.alive || mine !== st.issued) return;
  // A row being deleted stays away even when the page was read before the server removed it.
  const rows = rowsOf(page.items).filter((r) => !st.deleting.has(r.id));
  setCallHistory(rows, typeof page.nextCursor === 'string' ? page.nextCursor : null);
}

/** The next page, appended without rows already listed; one load at a time; a failure shows a toast. */
export function loadMoreCallHistory(): Promise<void> {
  const st = historySession();
  if (st.moreInFlight) return st.moreInFlight;
  const cursor = getState().callCursor;
  if (!cursor) return Promise.resolve();
  const epoch = st.issued;
  st.moreInFlight = (async () => {
    let page;
    try {
      page = await api.callHistory(cursor, HISTORY_PAGE);
    } catch {
      if (st.life.alive) showToast(i18n.t('errors:callHistoryLoadFailed'));
      return;
    }
    // A refresh issued meanwhile replaced the list this page continued.
    if (!st.life.alive || epoch !== st.issued || getState().callCursor !== cursor) return;
    const list = getState().callHistory;
    const have = new Set(list.map((r) => r.id));
    const more = rowsOf(page.items).filter((r) => !have.has(r.id) && !st.deleting.has(r.id));
    setCallHistory(
      more.length ? [...list, ...more] : list,
      typeof page.nextCursor === 'string' ? page.nextCursor : null,
    );
  })().finally(() => {
    st.moreInFlight = null;
  });
  return st.moreInFlight;
}

// Puts a row whose deletion failed back where its start time places it, unless it is listed again.
function restoreRow(row: CallHistoryRow): void {
  const list = getState().callHistory;
  if (list.some((r) => r.id === row.id)) return;
  const at = list.findIndex((r) => r.startedAtMs < row.startedAtMs);
  const next = [...list];
  next.splice(at < 0 ? next.length : at, 0, row);
  setCallHistoryRows(next);
}

/** Removes the row at once and on the server; a failed removal brings back that one row. */
export async function deleteCallEntry(id: string): Promise<void> {
  const row = getState().callHistory.find((r) => r.id === id);
  const st = historySession();
  if (!row || st.deleting.has(id)) return;
  st.deleting.add(id);
  setCallHistoryRows(getState().callHistory.filter((r) => r.id !== id));
  try {
    await api.deleteCallEntry(id);
  } catch (error) {
    // Already gone on the server (another device deleted it): nothing to bring back.
    const gone = error instanceof ApiError && error.status === 404;
    if (!gone && st.life.alive) restoreRow(row);
  } finally {
    st.deleting.delete(id);
  }
}

/** One refresh 1.2 s from now; requests while one is pending join it. */
export function refreshCallHistorySoon(): void {
  const st = historySession();
  if (st.soonTimer) return;
  st.soonTimer = st.life.setTimeout(() => {
    st.soonTimer = null;
    refreshCallHistory().catch(() => {});
  }, REFRESH_SOON_MS);
}

/** The calls tab was seen now; kept across restarts. */
export function markCallsSeen(now: number = Date.now()): void {
  setCallsSeenAt(now);
  try {
    localStorage.setItem(CALLS_SEEN_KEY, String(now));
  } catch {
    // Kept for this run.
  }
}

let installed: (() => void) | null = null;

/** Refreshes the history at the boot and at every confirmed connection; once. What a session kept ends with it. */
export function installCallHistory(): void {
  if (installed) return;
  const refresh = () => void refreshCallHistory().catch(() => {});
  installed = addWorkspaceHooks({ onBooted: refresh });
  onServerEvent('conn:ready', refresh);
}
