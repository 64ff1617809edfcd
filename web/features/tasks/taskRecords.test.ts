import { beforeAll, describe, expect, it } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { ApiError } from '../../session';
import type { TaskRecord } from '../../store';
import { compareDone, compareOpen, cutTitleLine, isRecentDone, taskErrorText, titleFromMessage } from './taskRecords';
import { groupMyTasks } from './myTaskRows';

// The clock of these tables is fixed: local dates are built in the Istanbul zone, which has no
// daylight-saving change, so a day is always 24 hours here.
process.env.TZ = 'Europe/Istanbul';

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});

const task = (over: Partial<TaskRecord> & Record<string, unknown>): TaskRecord => ({
  id: 't',
  conversationId: 'c1',
  title: 'x',
  status: 'open',
  createdAt: '2026-12-01T10:00:00Z',
  ...over,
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
