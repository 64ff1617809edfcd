// A zone with summer time: steps across its changes must neither skip nor repeat a day.
process.env.TZ = 'Europe/Berlin';

import { describe, expect, it } from 'vitest';
import { focusDay, monthGrid, monthTitle, moveFocus, openingMonth, shiftMonth, weekdayNames } from './calendar';

describe('month grid', () => {
  it.each([
    // December 2026 begins on a Tuesday: one empty cell before the 1st, five weeks.
    [{ year: 2026, month: 11 }, 1, 5, '2026-12-31'],
    // February 2027 begins on a Monday and has 28 days: exactly four full weeks.
    [{ year: 2027, month: 1 }, 0, 4, '2027-02-28'],
    // November 2026 begins on a Sunday: six empty cells, six weeks.
    [{ year: 2026, month: 10 }, 6, 6, '2026-11-30'],
    // February 2028 is a leap month.
    [{ year: 2028, month: 1 }, 1, 5, '2028-02-29'],
  ])('%o starts after %i empty cells in %i weeks and ends on %s', (view, lead, weeks, last) => {
    const grid = monthGrid(view);
    expect(grid).toHaveLength(weeks);
    expect(grid.every((w) => w.length === 7)).toBe(true);
    const cells = grid.flat();
    expect(cells.findIndex((c) => c !== null)).toBe(lead);
    expect(cells.filter((c) => c !== null).at(-1)).toBe(last);
  });

  it('every column is one weekday, Monday first', () => {
    for (const week of monthGrid({ year: 2026, month: 11 }))
      week.forEach((day, column) => {
        if (day) expect((new Date(`${day}T12:00:00`).getDay() + 6) % 7).toBe(column);
      });
  });

  it('Turkish headers: the week starts on Monday, the title is the long month and the year', () => {
    expect(weekdayNames('tr-TR')).toEqual(['Pzt', 'Sal', 'Çar', 'Per', 'Cum', 'Cmt', 'Paz']);
    expect(monthTitle({ year: 2026, month: 11 }, 'tr-TR')).toBe('Aralık 2026');
    expect(weekdayNames('en-US')[0]).toBe('Mon');
  });

  it('opens on the chosen month, else the current one, and turns across years', () => {
    const now = new Date(2026, 11, 16, 9);
    expect(openingMonth('2027-03-05', now)).toEqual({ year: 2027, month: 2 });
    expect(openingMonth(null, now)).toEqual({ year: 2026, month: 11 });
    expect(openingMonth('2027-02-30', now)).toEqual({ year: 2026, month: 11 });
    expect(shiftMonth({ year: 2026, month: 11 }, 1)).toEqual({ year: 2027, month: 0 });
    expect(shiftMonth({ year: 2027, month: 0 }, -1)).toEqual({ year: 2026, month: 11 });
  });

  it('the focus starts on the chosen day, else today, else the first of the month', () => {
    const now = new Date(2026, 11, 16, 9);
    const dec = { year: 2026, month: 11 };
    expect(focusDay(dec, '2026-12-03', now)).toBe('2026-12-03');
    expect(focusDay(dec, '2027-01-03', now)).toBe('2026-12-16');
    expect(focusDay({ year: 2027, month: 0 }, null, now)).toBe('2027-01-01');
  });
});

describe('calendar keys', () => {
  it.each([
    ['2026-12-16', 'ArrowLeft', '2026-12-15'],
    ['2026-12-16', 'ArrowRight', '2026-12-17'],
    ['2026-12-16', 'ArrowUp', '2026-12-09'],
    ['2026-12-16', 'ArrowDown', '2026-12-23'],
    // Across the month and the year.
    ['2026-12-01', 'ArrowLeft', '2026-11-30'],
    ['2026-12-31', 'ArrowRight', '2027-01-01'],
    ['2026-12-29', 'ArrowDown', '2027-01-05'],
    // The week runs from Monday to Sunday: Wednesday the 16th, Sunday the 20th, Monday the 14th.
    ['2026-12-16', 'Home', '2026-12-14'],
    ['2026-12-16', 'End', '2026-12-20'],
    ['2026-12-20', 'Home', '2026-12-14'],
    ['2026-12-20', 'End', '2026-12-20'],
    ['2026-12-14', 'Home', '2026-12-14'],
    // A month on keeps the day, or takes the month's last one when it is shorter.
    ['2026-12-16', 'PageDown', '2027-01-16'],
    ['2027-01-31', 'PageDown', '2027-02-28'],
    ['2028-03-31', 'PageUp', '2028-02-29'],
    ['2026-12-16', 'PageUp', '2026-11-16'],
    ['2026-12-16', 'a', null],
    ['not a date', 'ArrowLeft', null],
  ])('%s + %s → %s', (day, key, next) => {
    expect(moveFocus(day, key)).toBe(next);
  });

  it('a day across the changes of summer time is still one step away', () => {
    expect(moveFocus('2027-03-27', 'ArrowRight')).toBe('2027-03-28');
    expect(moveFocus('2027-03-28', 'ArrowRight')).toBe('2027-03-29');
    expect(moveFocus('2027-10-31', 'ArrowLeft')).toBe('2027-10-30');
  });
});
