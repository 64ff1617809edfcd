// What the tray and the window badge show, derived from the main window's store.
import { i18n } from '../../i18n';
import type { TrayState } from '../../platform/commands';
import { setDockBadge, updateTray } from '../../platform/windows';
import type { AppState } from '../../store';
import { unreadTotal } from '../../conversations';
import { isSnoozeChoice, traySnoozeLabel, type SnoozeChoice } from './snooze';

/** What the tray record is made of. */
export interface TrayInput {
  unread: number;
  missed: number;
  snoozeLabel: string | null;
  callLabel: string | null;
}

/** The parts of the call object that the tray reads. */
export interface TrayCall {
  phase?: string;
  screenSharing?: boolean;
  hidden?: boolean;
  link?: string;
  connectedAt?: number | null;
  pstn?: boolean;
  direction?: string;
}

/** One call-history row as far as the missed count needs it. */
export interface MissedCallRow {
  dir?: string;
  outcome?: string;
  startedAtMs?: number;
}

const two = (n: number) => String(n).padStart(2, '0');

/** The tray's call entry: sharing, reconnecting, or the way back with the running time; else null. */
export function trayCallLabel(call: TrayCall | null | undefined, now: number = Date.now()): string | null {
  if (!call) return null;
  const live = call.phase === 'active' || call.phase === 'connecting';
  if (live && call.screenSharing) return i18n.t('common:tray.screenSharing');
  const running = live || (call.phase === 'outgoing' && call.pstn === true);
  if (!running || !call.hidden) return null;
  if (call.link === 'reconnecting') return i18n.t('common:tray.reconnecting');
  const back = i18n.t('common:tray.callReturn');
  if (typeof call.connectedAt !== 'number') return back;
  const seconds = Math.max(0, Math.floor((now - call.connectedAt) / 1000));
  return `${back} · ${two(Math.floor(seconds / 60))}:${two(seconds % 60)}`;
}

/**
 * A missed incoming call. The user's own call that nobody answered (a peer offline, away) is not
 * one the user missed: it never counts towards the badge nor shows as missed.
 */
export function isMissedCallRow(row: Pick<MissedCallRow, 'dir'>): boolean {
  return row.dir === 'missed';
}

/** Missed calls started after the calls tab was last seen. */
export function missedCallCount(rows: readonly MissedCallRow[] | null | undefined, seenAt: number): number {
  if (!rows) return 0;
  return rows.filter((r) => isMissedCallRow(r) && (r.startedAtMs ?? 0) > seenAt).length;
}

// The call keys belong to the calls layer; the tray reads them when they are there.
type CallKeys = { call?: TrayCall | null; callHistory?: MissedCallRow[]; callsSeenAt?: number };

/** The tray input of the store's current state. */
export function trayInputOf(s: AppState, now: number = Date.now()): TrayInput {
  const calls = s as AppState & CallKeys;
  return {
    unread: unreadTotal(s.chats),
    missed: missedCallCount(calls.callHistory, calls.callsSeenAt ?? 0),
    snoozeLabel: traySnoozeLabel(s.snoozeUntil, now),
    callLabel: trayCallLabel(calls.call, now),
  };
}

/** The record `update_tray` takes, with the menu texts in the current language. */
export function buildTrayRecord(input: TrayInput): TrayState {
  const t = (key: string, values?: Record<string, unknown>) => i18n.t(`common:tray.${key}`, values);
  const sum = input.unread + (input.missed || 0);
  return {
    unread: sum,
    call_label: input.callLabel,
    snooze_label: input.snoozeLabel,
    labels: {
      open: sum > 0 ? t('openUnread', { count: sum }) : t('open'),
      snooze_title: input.snoozeLabel ? t('snoozedTitle', { etiket: input.snoozeLabel }) : t('snoozeTitle'),
      snooze_30: t('snoozeMin30'),
      snooze_60: t('snoozeHour1'),
      snooze_today: t('snoozeToday'),
      snooze_forever: t('snoozeUntilReopen'),
      snooze_off: t('snoozeOff'),
      settings: t('settings'),
      quit: t('quit'),
    },
  };
}

/** Sends the tray record and sets the window badge; failures leave the previous ones. */
export function refreshTray(s: AppState, now: number = Date.now()): void {
  const record = buildTrayRecord(trayInputOf(s, now));
  void setDockBadge(record.unread);
  updateTray(record).catch(() => {});
}

/** The pause choice that a tray menu id names ("snooze:60"), or null. */
export function snoozeChoiceOfMenuId(id: string): SnoozeChoice | null {
  if (!id.startsWith('snooze:')) return null;
  const word = id.slice('snooze:'.length).split(':', 1)[0];
  return isSnoozeChoice(word) ? word : null;
}

export const TRAY_CALL_TICK_MS = 15_000;

// A change of any of these refreshes the tray.
const trayKey = (s: AppState) => {
  const calls = s as AppState & CallKeys;
  return [unreadTotal(s.chats), missedCallCount(calls.callHistory, calls.callsSeenAt ?? 0), s.snoozeUntil, calls.call];
};

/**
 * Keeps the tray and the badge current while the main window lives: once at start, on every
 * change of the unread sum, the missed count, the pause or the call, on every language change,
 * and every 15 s while an active call's windows are hidden. Gives the stop.
 */
export function followTray(
  getState: () => AppState,
  subscribe: (listener: (s: AppState, prev: AppState) => void) => () => void,
): () => void {
  let tick: ReturnType<typeof setInterval> | null = null;
  const arm = (s: AppState) => {
    if (tick) clearInterval(tick);
    tick = null;
    const call = (s as AppState & CallKeys).call;
    if (call?.phase === 'active' && call.hidden) tick = setInterval(() => refreshTray(getState()), TRAY_CALL_TICK_MS);
  };
  refreshTray(getState());
  arm(getState());
  const stopStore = subscribe((s, prev) => {
    const a = trayKey(s);
    const b = trayKey(prev);
    if (a.every((v, i) => v === b[i])) return;
    refreshTray(s);
    arm(s);
  });
  const onLanguage = () => refreshTray(getState());
  i18n.on('languageChanged', onLanguage);
  return () => {
    stopStore();
    i18n.off('languageChanged', onLanguage);
    if (tick) clearInterval(tick);
  };
}
