import { describe, expect, it } from 'vitest';
import type { ChatItem } from '../../store';
import { chatListModel, secondLine } from './filters';

const chat = (id: string, extra: Partial<ChatItem> = {}): ChatItem => ({
  id,
  type: 'direct',
  name: id,
  initials: id.slice(0, 2),
  avatarUrl: null,
  unread: 0,
  last: `last ${id}`,
  time: '10:00',
  lastSeq: 1,
  myLastReadSeq: 1,
  minDeliveredSeq: 0,
  minReadSeq: 0,
  lastActivityAt: '2026-12-15T10:00:00Z',
  ...extra,
});

describe('chat list model', () => {
  const chats = [
    chat('a', { unread: 2, lastActivityAt: '2026-12-15T09:00:00Z' }),
    chat('b', { markedUnread: true, lastActivityAt: '2026-12-15T11:00:00Z' }),
    chat('c', { type: 'group', group: true, favorite: true, unreadMention: true, unread: 1 }),
    chat('d', { archived: true, unread: 4 }),
    chat('e', { archived: true, unread: 0, pinned: true }),
  ];

  it.each([
    [null, ['b', 'c', 'a']],
    ['unread', ['b', 'c', 'a']],
    ['mention', ['c']],
    ['favorite', ['c']],
    ['group', ['c']],
  ] as const)('filter %s shows %j', (filter, ids) => {
    expect(chatListModel(chats, filter).shown.map((c) => c.id)).toEqual(ids);
  });

  it('counts unread (marked-unread included) and mentions of active chats, and the archived unread sum', () => {
    const model = chatListModel(chats, null);
    expect([model.unreadCount, model.mentionCount, model.archivedUnread]).toEqual([3, 1, 4]);
    expect(model.archived.map((c) => c.id)).toEqual(['e', 'd']);
  });
});

describe('second line of a row', () => {
  it.each([
    [false, 'taslak ', 'yeni tepki', { kind: 'cue', text: 'yeni tepki' }],
    [false, ' taslak ', null, { kind: 'draft', text: 'taslak' }],
    [true, 'taslak', null, { kind: 'preview', text: 'last x' }],
    [false, '   ', null, { kind: 'preview', text: 'last x' }],
  ] as const)('selected %s, draft %j, cue %j', (selected, draft, cue, line) => {
    expect(secondLine(chat('x'), selected, draft, cue)).toEqual(line);
  });
});
