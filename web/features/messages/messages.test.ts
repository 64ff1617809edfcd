import { beforeAll, describe, expect, it } from 'vitest';
import { initI18n } from '../../i18n';
import type { ViewMessage } from '../../store';
import { act, renderHook } from '@testing-library/react';
import { i18n } from '../../i18n';
import { buildMessageRows, dayLabel, lastSeenTime, useMessageRows } from './rows';
import { menuEntries } from './menu';

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

const msg = (id: string, extra: Partial<ViewMessage>): ViewMessage => ({
  id,
  in: true,
  senderId: 'u_bora',
  time: '10:00',
  sentAt: '2026-12-15T10:00:00',
  ...extra,
});

describe('message rows', () => {
  const now = new Date('2026-12-15T12:00:00');
  it('puts day rows, the divider before the first unread incoming message, and clusters', () => {
    const rows = buildMessageRows(
      [
        msg('a', { seq: 1, sentAt: '2026-12-13T09:00:00' }),
        msg('b', { seq: 2, sentAt: '2026-12-14T09:00:00', in: false, senderId: 'me' }),
        msg('c', { seq: 3, in: false, senderId: 'me' }),
        msg('d', { seq: 4, reactions: [{ emoji: '👍', count: 1, mine: false }] }),
        msg('e', { seq: 5 }),
        msg('f', { seq: 6, senderId: 'u_cem' }),
      ],
      3,
      now,
    );
    expect(
      rows.map((r) =>
        r.k === 'date' ? r.label : r.k === 'msg' ? `${r.m.id}${r.first ? '^' : ''}${r.last ? '$' : ''}${r.gap}` : r.k,
      ),
    ).toEqual(['13 Aralık Pazar', 'a^$12', 'Dün', 'b^$12', 'Bugün', 'c^$12', 'unread', 'd^10', 'e$12', 'f^$12']);
    expect(dayLabel('nope')).toBe('');
  });

  it('follows a language switch in day rows and system lines while the chat stays open', async () => {
    const today = new Date();
    const msgs = [
      msg('a', { seq: 1, sentAt: today.toISOString() }),
      msg('s', { seq: 2, sentAt: today.toISOString(), system: { kind: 'member_left', params: { name: 'Cem' } } }),
    ];
    const texts = (rows: ReturnType<typeof buildMessageRows>) =>
      rows.flatMap((r) => (r.k === 'date' ? [r.label] : r.k === 'system' ? [r.text] : []));
    const { result } = renderHook(() => useMessageRows(msgs, undefined));
    const turkish = texts(result.current);
    expect(turkish[0]).toBe('Bugün');
    try {
      await act(() => i18n.changeLanguage('en'));
      const english = texts(result.current);
      expect(english[0]).toBe('Today');
      expect(english[1]).not.toBe(turkish[1]);
    } finally {
      await act(() => i18n.changeLanguage('tr'));
    }
  });

  it('shows no divider without a marker', () => {
    expect(buildMessageRows([msg('a', { seq: 1 })], undefined, now).some((r) => r.k === 'unread')).toBe(false);
  });
});

describe('message menu', () => {
  const now = Date.parse('2026-12-15T10:14:00');
  it.each([
    ['a deleted incoming message', msg('x', { seq: 1, deletedAt: 'now' }), ['deleteMe']],
    ['a deleted own message', msg('x', { seq: 1, in: false, deletedAt: 'now' }), ['info', 'deleteMe']],
    [
      'an own text of 14 minutes',
      msg('x', { seq: 1, in: false, text: 'hi' }),
      ['reply', 'forward', 'copy', 'edit', 'info', 'deleteEveryone', 'deleteMe'],
    ],
    ['an incoming text', msg('x', { seq: 1, text: 'hi' }), ['reply', 'forward', 'copy', 'deleteMe']],
  ])('%s', (_name, m, entries) => expect(menuEntries(m, now)).toEqual(entries));

  it('drops editing at 15 minutes and deleting for everyone at 120', () => {
    const m = msg('x', { seq: 1, in: false, text: 'hi' });
    expect(menuEntries(m, Date.parse('2026-12-15T10:15:00'))).not.toContain('edit');
    expect(menuEntries(m, Date.parse('2026-12-15T12:00:00'))).not.toContain('deleteEveryone');
  });
});

describe('last seen', () => {
  const now = new Date(2026, 11, 16, 15, 0);
  it.each([
    [new Date(2026, 11, 16, 9, 5), 'bugün 09:05'],
    [new Date(2026, 11, 16, 18, 0), 'bugün 18:00'],
    [new Date(2026, 11, 15, 22, 40), 'dün 22:40'],
    [new Date(2026, 11, 11, 8, 30), 'Cum 08:30'],
    [new Date(2026, 11, 9, 8, 30), /^09\D12 08:30$/],
  ])('%s', (at, text) => {
    expect(lastSeenTime(at.toISOString(), now)).toMatch(text);
  });
  it('an invalid time gives no text', () => {
    expect(lastSeenTime('dün', now)).toBe('');
  });
});
