// The month calendar of the due date, without the view: the grid of a month in weeks that start
// on Monday, its header texts, and where each key moves the focused day.
import { isoDay, parseDay } from './dueDates';

export interface MonthView {
  year: number;
  /** 0 for January. */
  month: number;
}

/** The month a date lies in. */
export function monthOf(d: Date): MonthView {
  return { year: d.getFullYear(), month: d.getMonth() };
}

/** The month shown first: that of the chosen date, else the current one. */
export function openingMonth(chosen: string | null, now = new Date()): MonthView {
  return monthOf(parseDay(chosen) ?? now);
}

/** The month `delta` months away. */
export function shiftMonth(view: MonthView, delta: number): MonthView {
  return monthOf(new Date(view.year, view.month + delta, 1));
}

/**
 * The weeks of a month, Monday first: each week holds seven cells, the day's "YYYY-MM-DD" or null
 * where the day belongs to the month before or after.
 */
export function monthGrid(view: MonthView): Array<Array<string | null>> {
  const first = new Date(view.year, view.month, 1);
  const days = new Date(view.year, view.month + 1, 0).getDate();
  const lead = (first.getDay() + 6) % 7;
  const cells: Array<string | null> = Array.from({ length: lead }, () => null);
  for (let day = 1; day <= days; day++) cells.push(isoDay(new Date(view.year, view.month, day)));
  while (cells.length % 7 !== 0) cells.push(null);
  const weeks: Array<Array<string | null>> = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

/** The header: the long month name and the year, in the interface's locale. */
export function monthTitle(view: MonthView, locale: string): string {
  return new Intl.DateTimeFormat(locale, { month: 'long', year: 'numeric' }).format(new Date(view.year, view.month, 1));
}

/** The short weekday names from Monday to Sunday. */
export function weekdayNames(locale: string): string[] {
  const format = new Intl.DateTimeFormat(locale, { weekday: 'short' });
  // 2024-01-01 was a Monday.
  return Array.from({ length: 7 }, (_, i) => format.format(new Date(2024, 0, 1 + i)));
}

/** The same day of the month `delta` months away, or that month's last day when it is shorter. */
function sameDayInMonth(d: Date, delta: number): Date {
  const last = new Date(d.getFullYear(), d.getMonth() + delta + 1, 0).getDate();
  return new Date(d.getFullYear(), d.getMonth() + delta, Math.min(d.getDate(), last));
}

/**
 * The day a key moves the focus to from `day`, or null for a key the grid does not handle:
 * arrows by a day or a week, Home and End to the week's Monday and Sunday, Page Up and Page Down
 * by a month.
 */
export function moveFocus(day: string, key: string): string | null {
  const d = parseDay(day);
  if (!d) return null;
  const at = (offset: number) => isoDay(new Date(d.getFullYear(), d.getMonth(), d.getDate() + offset));
  const fromMonday = (d.getDay() + 6) % 7;
  switch (key) {
    case 'ArrowLeft':
      return at(-1);
    case 'ArrowRight':
      return at(1);
    case 'ArrowUp':
      return at(-7);
    case 'ArrowDown':
      return at(7);
    case 'Home':
      return at(-fromMonday);
    case 'End':
      return at(6 - fromMonday);
    case 'PageUp':
      return isoDay(sameDayInMonth(d, -1));
    case 'PageDown':
      return isoDay(sameDayInMonth(d, 1));
    default:
      return null;
  }
}

/** The day that has the focus when a month is shown: the chosen one, today, or the first. */
export function focusDay(view: MonthView, chosen: string | null, now = new Date()): string {
  const inView = (text: string | null) => {
    const d = parseDay(text);
    return d && d.getFullYear() === view.year && d.getMonth() === view.month ? text : null;
  };
  return inView(chosen) ?? inView(isoDay(now)) ?? isoDay(new Date(view.year, view.month, 1));
}
