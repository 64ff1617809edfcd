import { beforeAll, describe, expect, it } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { dueChoices, dueLabel } from './dueDates';

// The clock of these tables is fixed: local dates are built in the Istanbul zone, which has no
// daylight-saving change, so a day is always 24 hours here.
process.env.TZ = 'Europe/Istanbul';

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});

const at = (y: number, m: number, d: number, h = 10) => new Date(y, m - 1, d, h);

describe('due labels (Wednesday 16 December 2026, tr-TR)', () => {
  const now = at(2026, 12, 16, 23);
  it.each([
    ['2026-12-15', 'Gecikti · 1g', 'danger'],
    ['2026-12-06', 'Gecikti · 10g', 'danger'],
    ['2026-12-16', 'Bugün', 'brand'],
    ['2026-12-17', 'Yarın', 'plain'],
    ['2026-12-18', 'Cum', 'plain'],
    ['2026-12-23', 'Çar', 'plain'],
    ['2026-12-26', '26 Ara', 'plain'],
    ['2027-01-05', '5 Oca', 'plain'],
  ])('%s → %s', (due, text, tone) => {
    const label = dueLabel(due, now)!;
    expect(label.text).toBe(text);
    expect(label.tone).toBe(tone);
  });
  it.each([null, '', '2026-13-01', '16.12.2026', 42])('no label for %s', (due) => {
    expect(dueLabel(due, now)).toBeNull();
  });
});

describe('due quick choices', () => {
  it.each([
    ['Monday', at(2026, 12, 14), ['2026-12-14', '2026-12-15', '2026-12-18', '2026-12-21']],
    ['Thursday', at(2026, 12, 17), ['2026-12-17', '2026-12-18', '2026-12-18', '2026-12-21']],
    ['Friday', at(2026, 12, 18), ['2026-12-18', '2026-12-19', '2026-12-21']],
    ['Saturday', at(2026, 12, 19), ['2026-12-19', '2026-12-20', '2026-12-21']],
    ['Sunday', at(2026, 12, 20), ['2026-12-20', '2026-12-21', '2026-12-21']],
    ['Thursday across a year', at(2026, 12, 31), ['2026-12-31', '2027-01-01', '2027-01-01', '2027-01-04']],
  ])('%s', (_, now, dates) => {
    expect(dueChoices(now).map((c) => c.date)).toEqual(dates);
  });
  it('names the weekday in the labels', () => {
    const labels = dueChoices(at(2026, 12, 14)).map((c) => c.label);
    expect(labels).toEqual(['Bugün', 'Yarın', 'Bu hafta · Cum', 'Gelecek hafta · Pzt']);
  });
});
