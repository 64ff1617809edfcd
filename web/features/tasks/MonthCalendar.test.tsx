import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { ThemeProvider } from '../../ui/theme';
import { MonthCalendar } from './MonthCalendar';

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
  await i18n.changeLanguage('tr');
});
afterEach(() => cleanup());

const show = (value: string | null, onPick = vi.fn()) => {
  render(
    <ThemeProvider variant="app">
      <MonthCalendar value={value} onPick={onPick} />
    </ThemeProvider>,
  );
  return onPick;
};
const title = () => screen.getByTestId('month-calendar').querySelector('[data-qa="calendar-title"]')?.textContent;
const focused = () => (document.activeElement as HTMLElement | null)?.dataset.day;

describe('month calendar', () => {
  it('opens on the chosen day with it filled; keys move the focus across months and Enter chooses', () => {
    const onPick = show('2027-01-31');
    expect(title()).toBe('Ocak 2027');
    expect(focused()).toBe('2027-01-31');
    expect(document.querySelector('[aria-selected="true"]')?.getAttribute('data-day')).toBe('2027-01-31');
    const grid = screen.getByRole('grid');
    fireEvent.keyDown(grid, { key: 'PageDown' });
    expect(title()).toBe('Şubat 2027');
    expect(focused()).toBe('2027-02-28');
    fireEvent.keyDown(grid, { key: 'Home' });
    expect(focused()).toBe('2027-02-22');
    fireEvent.keyDown(grid, { key: 'ArrowUp' });
    fireEvent.keyDown(grid, { key: 'ArrowUp' });
    fireEvent.keyDown(grid, { key: 'ArrowUp' });
    fireEvent.keyDown(grid, { key: 'ArrowUp' });
    expect(title()).toBe('Ocak 2027');
    expect(focused()).toBe('2027-01-25');
    fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Enter' });
    expect(onPick).toHaveBeenCalledWith('2027-01-25');
  });

  it('the arrows of the header turn the month and a click chooses a day', () => {
    const onPick = show(null);
    const now = new Date();
    fireEvent.click(screen.getByLabelText('Sonraki ay'));
    const next = new Date(now.getFullYear(), now.getMonth() + 1, 1);
    expect(title()).toBe(new Intl.DateTimeFormat('tr-TR', { month: 'long', year: 'numeric' }).format(next));
    const first = document.querySelector<HTMLElement>('[data-day$="-01"]');
    fireEvent.click(first as HTMLElement);
    expect(onPick).toHaveBeenCalledWith(first?.dataset.day);
    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual([
      'Pzt',
      'Sal',
      'Çar',
      'Per',
      'Cum',
      'Cmt',
      'Paz',
    ]);
  });
});
