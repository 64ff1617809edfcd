// The rows of a chat's message list: day separators, the new-messages divider, system lines and
// messages with their cluster flags.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { i18n } from '../../i18n';
import type { ViewMessage } from '../../store';
import { clockTime, isTaskKind, systemEventText, uiLocale } from '../../conversations';

export type MessageRow =
  | { k: 'date'; key: string; label: string }
  | { k: 'unread'; key: string }
  | { k: 'system'; key: string; text: string; taskId?: string }
  | { k: 'msg'; key: string; m: ViewMessage; first: boolean; last: boolean; gap: number; replyImg?: string };

const LOCALES: Record<string, string> = { tr: 'tr-TR', fr: 'fr-FR', ru: 'ru-RU' };
const dayFormats = new Map<string, Intl.DateTimeFormat>();

function dayFormat(): Intl.DateTimeFormat {
  const locale = LOCALES[i18n.language] ?? 'en-US';
  let format = dayFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { weekday: 'long', day: 'numeric', month: 'long' });
    dayFormats.set(locale, format);
  }
  return format;
}

const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** The date-row texts as seen from `now`, each day's text made once however many rows it has. */
function dayLabeller(now: Date): (value: unknown) => string {
  const today = startOfDay(now);
  const made = new Map<number, string>();
  return (value) => {
    const date = new Date(typeof value === 'string' || typeof value === 'number' ? value : NaN);
    if (Number.isNaN(date.getTime())) return '';
    const day = startOfDay(date);
    let label = made.get(day);
    if (label !== undefined) return label;
    const days = Math.round((today - day) / 86_400_000);
    if (days === 0) label = i18n.t('common:date.today');
    else if (days === 1) label = i18n.t('common:date.yesterday');
    else label = dayFormat().format(date);
    made.set(day, label);
    return label;
  };
}

/** The text of a date row: today, yesterday, or the long date; empty for an invalid time. */
export function dayLabel(value: unknown, now = new Date()): string {
  return dayLabeller(now)(value);
}

/**
 * When a peer was last seen, relative to today: "bugün" or "dün" (lower-cased in the interface
 * language) and the time, the short weekday and the time within the week, else the day and month
 * with the time. A time in the future counts as today; an invalid one gives no text.
 */
export function lastSeenTime(value: unknown, now = new Date()): string {
  const date = new Date(typeof value === 'string' || typeof value === 'number' ? value : NaN);
  if (Number.isNaN(date.getTime())) return '';
  const locale = uiLocale();
  const days = Math.max(0, Math.round((startOfDay(now) - startOfDay(date)) / 86_400_000));
  const clock = clockTime(date.toISOString());
  if (days === 0) return `${i18n.t('common:date.today').toLocaleLowerCase(locale)} ${clock}`;
  if (days === 1) return `${i18n.t('common:date.yesterday').toLocaleLowerCase(locale)} ${clock}`;
  const day =
    days <= 6
      ? new Intl.DateTimeFormat(locale, { weekday: 'short' }).format(date)
      : new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit' }).format(date);
  return `${day} ${clock}`;
}

const rowKey = (m: ViewMessage) => m.cmid ?? m.id;
const sameCluster = (a: ViewMessage, b: ViewMessage) => (a.in && b.in ? a.senderId === b.senderId : !a.in && !b.in);

/** The list rows of a chat's messages, with the divider after the marker seq when one is set. */
export function buildMessageRows(
  msgs: readonly ViewMessage[],
  marker: number | undefined,
  now = new Date(),
): MessageRow[] {
  const images = new Map<string, string>();
  for (const m of msgs) if (m.img?.fileId) images.set(m.id, m.img.fileId);
  const rows: MessageRow[] = [];
  let lastDay = '';
  let dividerDone = marker === undefined;
  const labelOf = dayLabeller(now);
  for (const m of msgs) {
    const day = labelOf(m.sentAt);
    if (day && day !== lastDay) {
      rows.push({ k: 'date', key: `d-${rowKey(m)}`, label: day });
      lastDay = day;
    }
    if (!dividerDone && m.in && (m.seq ?? 0) > (marker ?? 0)) {
      rows.push({ k: 'unread', key: `u-${rowKey(m)}` });
      dividerDone = true;
    }
    if (m.system) {
      const taskId =
        isTaskKind(m.system.kind) && typeof m.system.params?.taskId === 'string' ? m.system.params.taskId : undefined;
      rows.push({
        k: 'system',
        key: rowKey(m),
        text: systemEventText(m.system.kind, m.system.params),
        ...(taskId ? { taskId } : {}),
      });
      continue;
    }
    const replyImg = m.reply?.id && !m.reply.hidden ? images.get(m.reply.id) : undefined;
    rows.push({ k: 'msg', key: rowKey(m), m, first: true, last: true, gap: 12, ...(replyImg ? { replyImg } : {}) });
  }
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    if (row.k !== 'msg') continue;
    const prev = rows[i - 1];
    const next = rows[i + 1];
    row.first = !(prev?.k === 'msg' && sameCluster(prev.m, row.m));
    row.last = !(next?.k === 'msg' && sameCluster(next.m, row.m));
    row.gap = row.last ? 12 : row.m.reactions?.length ? 10 : 3;
  }
  return rows;
}

/** The rows of a chat, rebuilt when its messages, its marker or the interface language change, so
 * that day rows and system lines of an open chat follow a language switch at once. */
export function useMessageRows(msgs: readonly ViewMessage[] | undefined, marker: number | undefined): MessageRow[] {
  const { i18n: live } = useTranslation();
  const language = live.language;
  // The texts come from the shared translator, so the language is a dependency the body does not name.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => (msgs ? buildMessageRows(msgs, marker) : NO_ROWS), [msgs, marker, language]);
}

const NO_ROWS: MessageRow[] = [];
