// Due dates of tasks: local calendar days, the whole days left until a due date, its label on a
// card, and the quick due choices.
import { i18n } from '../../i18n';
import { uiLocale } from '../../conversations';

export const DAY_MS = 86_400_000;

const t = (key: string, values?: Record<string, unknown>) => i18n.t(`chat:${key}`, values);

/** A local calendar date "YYYY-MM-DD" of a day. */
export function isoDay(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The local midnight of a "YYYY-MM-DD" date, or null when it is not one. */
export function parseDay(text: unknown): Date | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getMonth() === Number(m[2]) - 1 ? d : null;
}

function addDays(d: Date, days: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days);
}

/** Whole local days from today to the due date (negative when overdue), or null without one. */
export function dueDays(dueDate: unknown, now = new Date()): number | null {
  const due = parseDay(dueDate);
  if (!due) return null;
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  // Rounding absorbs the hour a daylight-saving change adds or takes.
  return Math.round((due.getTime() - today.getTime()) / DAY_MS);
}

function shortWeekday(d: Date): string {
  return new Intl.DateTimeFormat(uiLocale(), { weekday: 'short' }).format(d);
}

export interface DueLabel {
  text: string;
  tone: 'danger' | 'brand' | 'plain';
}

/** The due label of an open task, or null without a due date. */
export function dueLabel(dueDate: unknown, now = new Date()): DueLabel | null {
  const days = dueDays(dueDate, now);
  const due = parseDay(dueDate);
  if (days === null || !due) return null;
  if (days < 0) return { text: t('tasks.overdueDays', { gun: -days }), tone: 'danger' };
  if (days === 0) return { text: i18n.t('common:date.today'), tone: 'brand' };
  if (days === 1) return { text: t('tasks.tomorrow'), tone: 'plain' };
  if (days <= 7) return { text: shortWeekday(due), tone: 'plain' };
  const text = new Intl.DateTimeFormat(uiLocale(), { day: 'numeric', month: 'short' }).format(due);
  return { text, tone: 'plain' };
}

export interface DueChoice {
  key: 'today' | 'tomorrow' | 'thisWeek' | 'nextWeek';
  label: string;
  date: string;
}

/** The quick due choices from today: today, tomorrow, this Friday (Monday to Thursday), next Monday. */
export function dueChoices(now = new Date()): DueChoice[] {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const weekday = today.getDay();
  const out: DueChoice[] = [
    { key: 'today', label: i18n.t('common:date.today'), date: isoDay(today) },
    { key: 'tomorrow', label: t('tasks.tomorrow'), date: isoDay(addDays(today, 1)) },
  ];
  if (weekday >= 1 && weekday <= 4) {
    const friday = addDays(today, 5 - weekday);
    out.push({ key: 'thisWeek', label: t('tasks.dueThisWeek', { gun: shortWeekday(friday) }), date: isoDay(friday) });
  }
  const monday = addDays(today, weekday === 0 ? 1 : 8 - weekday);
  out.push({ key: 'nextWeek', label: t('tasks.dueNextWeek', { gun: shortWeekday(monday) }), date: isoDay(monday) });
  return out;
}
