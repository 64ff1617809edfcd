import { beforeAll, describe, expect, it } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { ApiError } from '../../session';
import type { TaskRecord } from '../../store';
import {
  compareDone,
  compareOpen,
  cutTitleLine,
  dueChoices,
  dueLabel,
  isRecentDone,
  taskErrorText,
  titleFromMessage,
} from './rules';
import { groupMyTasks } from './myTaskRows';

// The clock of these tables is fixed: local dates are built in the Istanbul zone, which has no
// daylight-saving change, so a day is always 24 hours here.
process.env.TZ = 'Europe/Istanbul';

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});

const at = (y: number, m: number, d: number, h = 10) => new Date(y, m - 1, d, h);
const task = (over: Partial<TaskRecord> & Record<string, unknown>): TaskRecord => ({
  id: 't',
  conversationId: 'c1',
  title: 'x',
  status: 'open',
  createdAt: '2026-12-01T10:00:00Z',
  ...over,
});

describe('due labels (Wednesday 16 December 2026, tr-TR)', () => {
  const now = at(2026, 12, 16, 23);
  it.each([
    ['2026-12-15', '1 gün gecikti', 'danger'],
    ['2026-12-06', '10 gün gecikti', 'danger'],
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
    expect(labels).toEqual(['Bugün', 'Yarın', 'Bu hafta Cum', 'Gelecek hafta Pzt']);
  });
});

describe('title from a message', () => {
  const long = `${'a'.repeat(30)} ${'b'.repeat(89)}`;
  it.each([
    ['first line of a text', { text: '  Sunumu bitir \nayrıntılar' }, 'Sunumu bitir'],
    ['120 characters with the last blank at 30: cut at 80', { text: long }, `${long.slice(0, 80)}…`],
    ['cut at a blank from 40 on', { text: `${'a'.repeat(50)} ${'b'.repeat(40)}` }, `${'a'.repeat(50)}…`],
    ['exactly 80 stays', { text: 'c'.repeat(80) }, 'c'.repeat(80)],
    ['file name trimmed', { file: { name: '  rapor.pdf ', size: '1 KB' } }, 'rapor.pdf'],
    [
      'image: its caption, not its file name',
      { img: { color: '#000', label: 'IMG_0042.jpg' }, text: ' Tahta\nikinci' },
      'Tahta',
    ],
    ['image without caption', { img: { color: '#000', label: 'IMG_0042.jpg' } }, ''],
    ['voice note', { file: { name: 'ses.m4a', size: '1 KB', voice: true as const } }, ''],
  ])('%s', (_, message, title) => {
    expect(titleFromMessage(message)).toBe(title);
  });
  it('the cut keeps whole characters', () => {
    expect(Array.from(cutTitleLine('🙂'.repeat(90))).length).toBe(81);
  });
});

describe('ordering', () => {
  it('open: dated first, earlier date first, then newer creation', () => {
    const list = [
      task({ id: 'undated-old', createdAt: '2026-12-01T10:00:00Z' }),
      task({ id: 'late', dueDate: '2026-12-20' }),
      task({ id: 'undated-new', createdAt: '2026-12-05T10:00:00Z' }),
      task({ id: 'early', dueDate: '2026-12-17' }),
    ];
    expect([...list].sort(compareOpen).map((x) => x.id)).toEqual(['early', 'late', 'undated-new', 'undated-old']);
  });
  it('done: newest completion, else update, else creation', () => {
    const list = [
      task({ id: 'created', createdAt: '2026-12-10T00:00:00Z' }),
      task({ id: 'completed', completedAt: '2026-12-12T00:00:00Z' }),
      task({ id: 'updated', updatedAt: '2026-12-11T00:00:00Z' }),
    ];
    expect([...list].sort(compareDone).map((x) => x.id)).toEqual(['completed', 'updated', 'created']);
  });
  it('recent done: 30 days still, 31 not', () => {
    const now = Date.parse('2026-12-31T12:00:00Z');
    expect(isRecentDone(task({ completedAt: '2026-12-01T12:00:00Z' }), now)).toBe(true);
    expect(isRecentDone(task({ completedAt: '2026-11-30T12:00:00Z' }), now)).toBe(false);
  });
  it('the tasks tab groups by chat: open groups by their first task, done-only groups after', () => {
    const now = Date.parse('2026-12-16T12:00:00Z');
    const list = [
      task({ id: 'a1', conversationId: 'a', status: 'done', completedAt: '2026-12-10T00:00:00Z' }),
      task({ id: 'b1', conversationId: 'b' }),
      task({ id: 'c1', conversationId: 'c', dueDate: '2026-12-18' }),
      task({ id: 'd1', conversationId: 'd', status: 'done', completedAt: '2026-12-15T00:00:00Z' }),
      task({ id: 'e1', conversationId: 'e', status: 'done', completedAt: '2026-10-01T00:00:00Z' }),
    ];
    expect(groupMyTasks(list, true, now).map((g) => g.convId)).toEqual(['c', 'b', 'd', 'a']);
    expect(groupMyTasks(list, false, now).map((g) => g.convId)).toEqual(['c', 'b']);
  });
});

describe('error texts', () => {
  it.each([
    [new ApiError(409, 'TASK_LIMIT_CONV', 'x'), 'create', 'Bu sohbetteki açık görev sınırına ulaşıldı'],
    [new ApiError(403, 'TASK_FORBIDDEN', 'x'), 'other', 'Bu görevi yalnız oluşturan silebilir'],
    [new ApiError(400, 'VALIDATION_FAILED', 'x'), 'other', 'Geçersiz değer — kaydedilemedi'],
    [new ApiError(404, 'TASK_NOT_FOUND', 'x'), 'other', 'Görev bulunamadı'],
    [new ApiError(500, 'INTERNAL', 'x'), 'create', 'Görev oluşturulamadı'],
    [new ApiError(500, 'INTERNAL', 'x'), 'other', 'Kaydedilemedi — bağlantınızı kontrol edin'],
    [new TypeError('fetch failed'), 'other', 'Çevrimdışısınız — görev işlemleri şimdi yapılamaz'],
  ] as const)('%s (%s)', (error, action, text) => {
    expect(taskErrorText(error, action)).toBe(text);
  });
});
