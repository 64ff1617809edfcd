import { beforeEach, describe, expect, it, vi } from 'vitest';

const emits: Array<{ event: string; payload: unknown }> = [];
vi.mock('../realtime', async (original) => ({
  ...(await original<object>()),
  realtimeEmit: vi.fn(async (event: string, payload: unknown) => {
    emits.push({ event, payload });
    return { ok: true };
  }),
}));

import { getState, setState } from '../store';
import { api, type RestConversation } from '../session';
import {
  applyBufferedReceipts,
  bufferReceipt,
  countUnreadLocal,
  drainBufferedReceipts,
  markChatRead,
  markReadIfVisible,
  onReadSync,
  onReceipt,
  unreadTotal,
  type Receipt,
  type ReceiptBuffer,
} from './receipts';
import { refreshConversations } from './chats';
import { applyIncomingMessages, chat, core, incoming, mine, PEER, signedInStore } from './testSupport';

beforeEach(async () => {
  emits.length = 0;
  await signedInStore();
});

const rows = () => getState().msgs.c1;
const states = () => rows().map((m) => m.state ?? '-');

function seedDirect() {
  setState({
    chats: [chat({ lastSeq: 12 })],
    msgs: {
      c1: [
        mine(8),
        mine(10),
        mine(12),
        mine(undefined, { id: 'x', state: 'sending' }),
        mine(11, { id: 'f', state: 'failed' }),
      ],
    },
  });
}

describe('receipts', () => {
  const receipts: Receipt[] = [
    { convId: 'c1', kind: 'read', upToSeq: 10, at: 'r10', userId: PEER },
    { convId: 'c1', kind: 'delivered', upToSeq: 12, at: 'd12', userId: PEER },
    { convId: 'c1', kind: 'delivered', upToSeq: 8, at: 'd8', userId: PEER },
  ];

  it.each([[[0, 1, 2]], [[2, 1, 0]], [[1, 0, 2]]])(
    'applied in any order give the same states and positions (order %j)',
    (order) => {
      seedDirect();
      for (const i of order) onReceipt(receipts[i]);
      expect(getState().chats[0]).toMatchObject({ minReadSeq: 10, minDeliveredSeq: 12 });
      expect(states()).toEqual(['read', 'read', 'delivered', 'sending', 'failed']);
      expect(rows()[1].readAt).toBe('r10');
    },
  );

  it('a read receipt sets readAt only on rows that had none', () => {
    setState({ chats: [chat({ lastSeq: 10 })], msgs: { c1: [mine(9, { readAt: 'earlier' }), mine(10)] } });
    onReceipt({ convId: 'c1', kind: 'read', upToSeq: 10, at: 'now', userId: PEER });
    expect(rows().map((m) => m.readAt)).toEqual(['earlier', 'now']);
  });

  it('ignores a direct receipt whose reader is not the peer', () => {
    seedDirect();
    onReceipt({ convId: 'c1', kind: 'read', upToSeq: 12, at: 'x', userId: 'u-stranger' });
    onReceipt({ convId: 'c1', kind: 'read', upToSeq: 12, at: 'x' });
    expect(getState().chats[0].minReadSeq).toBe(0);
    expect(states()).toEqual(['sent', 'sent', 'sent', 'sending', 'failed']);
  });

  it('in a group only the group minimums count', () => {
    setState({
      chats: [chat({ group: true, type: 'group', peerUserId: undefined, lastSeq: 5 })],
      msgs: { c1: [mine(4), mine(5)] },
    });
    onReceipt({ convId: 'c1', kind: 'read', upToSeq: 5, userId: 'u2' });
    expect(getState().chats[0].minReadSeq).toBe(0);
    onReceipt({ convId: 'c1', groupMin: true, minReadSeq: 4 });
    expect(getState().chats[0]).toMatchObject({ minReadSeq: 4, minDeliveredSeq: 0 });
    expect(states()).toEqual(['read', 'sent']);
  });

  it('buffers receipts of 17 unlisted conversations, keeps the newest 16 and applies them once listed', () => {
    const buffer: ReceiptBuffer = new Map();
    for (let i = 0; i < 17; i++) bufferReceipt(buffer, { convId: `c${i}`, kind: 'read', upToSeq: 3, userId: PEER });
    expect(buffer.has('c0')).toBe(false);
    expect(buffer.size).toBe(16);
    bufferReceipt(buffer, { convId: 'c5', kind: 'read', upToSeq: 2, userId: PEER });
    bufferReceipt(buffer, { convId: 'c5', groupMin: true, minDeliveredSeq: 7 });
    const drained = drainBufferedReceipts(buffer, new Set(['c5']));
    expect(drained).toEqual([
      { convId: 'c5', kind: 'read', upToSeq: 3, at: undefined, userId: PEER },
      { convId: 'c5', groupMin: true, minDeliveredSeq: 7, minReadSeq: undefined },
    ]);
    expect(buffer.has('c5')).toBe(false);

    onReceipt({ convId: 'c1', kind: 'read', upToSeq: 12, at: 'later', userId: PEER });
    expect(getState().chats).toEqual([]);
    seedDirect();
    applyBufferedReceipts();
    expect(getState().chats[0].minReadSeq).toBe(12);
  });
});

describe('read positions', () => {
  it('a read sync counts the unread rows locally, or asks the server a second later when some are missing', async () => {
    vi.useFakeTimers();
    try {
      const list = [20, 21, 22, 23, 24, 25].map((s) => incoming(s));
      list[3] = mine(23);
      setState({
        chats: [chat({ lastSeq: 25, myLastReadSeq: 10, unread: 15 })],
        msgs: { c1: list },
        unreadMarker: { c1: 10 },
      });
      onReadSync({ convId: 'c1', upToSeq: 20 });
      expect(getState().chats[0]).toMatchObject({ unread: 4, myLastReadSeq: 20 });
      expect(getState().unreadMarker.c1).toBe(20);

      setState({ msgs: { c1: list.filter((m) => m.seq !== 23) } });
      onReadSync({ convId: 'c1', upToSeq: 21 });
      expect(getState().chats[0].unread).toBe(4);
      const ask = vi
        .spyOn(api, 'conversation')
        .mockResolvedValue({ id: 'c1', type: 'direct', myLastReadSeq: 21, unreadCount: 3, unreadMention: true });
      await vi.advanceTimersByTimeAsync(999);
      expect(ask).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(ask).toHaveBeenCalledWith('c1');
      expect(getState().chats[0]).toMatchObject({ unread: 3, unreadMention: true, myLastReadSeq: 21 });
    } finally {
      vi.useRealTimers();
    }
  });

  it('an unread count the server gave before the newest messages keeps them counted', async () => {
    vi.useFakeTimers();
    try {
      setState({ chats: [chat({ lastSeq: 25, myLastReadSeq: 10, unread: 15 })], msgs: { c1: [incoming(25)] } });
      let answer: (record: RestConversation) => void = () => {};
      vi.spyOn(api, 'conversation').mockReturnValue(new Promise((resolve) => (answer = resolve)));
      onReadSync({ convId: 'c1', upToSeq: 20 });
      await vi.advanceTimersByTimeAsync(1000);
      // Two messages arrive while the server's count is on its way.
      applyIncomingMessages('c1', [core(26), core(27)], false);
      expect(getState().chats[0]).toMatchObject({ lastSeq: 27, unread: 17 });
      answer({ id: 'c1', type: 'direct', myLastReadSeq: 20, unreadCount: 5, lastSeq: 25 } as RestConversation);
      await vi.advanceTimersByTimeAsync(0);
      expect(getState().chats[0]).toMatchObject({ lastSeq: 27, unread: 7, myLastReadSeq: 20 });
    } finally {
      vi.useRealTimers();
    }
  });

  it('countUnreadLocal counts incoming non-system rows in (from, to], or gives null with holes', () => {
    const list = [incoming(21), mine(22), incoming(23, { system: { kind: 'member_left' } }), incoming(24)];
    expect(countUnreadLocal(list, 20, 24)).toBe(2);
    expect(countUnreadLocal(list, 20, 25)).toBeNull();
    expect(countUnreadLocal(list, 25, 25)).toBe(0);
  });

  it('selecting marks read: msg:read up to lastSeq, marker stays; markChatRead removes it', () => {
    setState({
      chats: [chat({ lastSeq: 9, myLastReadSeq: 6, unread: 3, unreadMention: true })],
      unreadMarker: { c1: 6 },
      sel: 'c1',
    });
    markReadIfVisible('c1');
    expect(emits).toEqual([{ event: 'msg:read', payload: { convId: 'c1', upToSeq: 9 } }]);
    expect(getState().chats[0]).toMatchObject({ unread: 0, myLastReadSeq: 9 });
    expect(getState().chats[0].unreadMention).toBeUndefined();
    expect(getState().unreadMarker.c1).toBe(6);
    markChatRead('c1');
    expect(getState().unreadMarker.c1).toBeUndefined();
    expect(emits).toHaveLength(1);
  });

  it('does not mark read behind a lock or an unfocused window', () => {
    setState({ chats: [chat({ lastSeq: 9, myLastReadSeq: 6, unread: 3 })], locked: true });
    markReadIfVisible('c1');
    setState({ locked: false, windowFocused: false });
    markReadIfVisible('c1');
    expect(emits).toEqual([]);
    expect(getState().chats[0].unread).toBe(3);
  });

  it('sums the unread counts, archived included, memoised on the chats array', () => {
    const chats = [
      chat({ id: 'a', unread: 2 }),
      chat({ id: 'b', unread: 3, archived: true }),
      chat({ id: 'c', markedUnread: true }),
    ];
    expect(unreadTotal(chats)).toBe(5);
    expect(unreadTotal(chats)).toBe(5);
  });
});

describe('a conversation list refresh', () => {
  const record = (overrides: Record<string, unknown>) => ({
    id: 'c1',
    type: 'direct',
    peer: { userId: PEER, name: 'Bora Bilgin' },
    lastActivityAt: '2026-12-15T10:00:00Z',
    ...overrides,
  });
  it.each([
    [
      'a stale list of a chat read here and by the peer',
      { lastSeq: 12, myLastReadSeq: 12, minDeliveredSeq: 12, minReadSeq: 12 },
      { lastSeq: 12, myLastReadSeq: 9, unreadCount: 3, unreadMention: true, minDeliveredSeq: 10, minReadSeq: 8 },
      { lastSeq: 12, myLastReadSeq: 12, unread: 0, minDeliveredSeq: 12, minReadSeq: 12 },
      ['read', 'read', '-'],
    ],
    [
      'a stale read position with one newer message loaded',
      { lastSeq: 12, myLastReadSeq: 12, minDeliveredSeq: 12, minReadSeq: 10 },
      { lastSeq: 13, myLastReadSeq: 9, unreadCount: 4, minDeliveredSeq: 12, minReadSeq: 10 },
      { lastSeq: 13, myLastReadSeq: 12, unread: 1, minDeliveredSeq: 12, minReadSeq: 10 },
      ['read', 'delivered', '-'],
    ],
    [
      'a stale read position with newer messages not loaded',
      { lastSeq: 12, myLastReadSeq: 12, minDeliveredSeq: 12, minReadSeq: 12 },
      { lastSeq: 16, myLastReadSeq: 9, unreadCount: 7, unreadMention: true, minDeliveredSeq: 10, minReadSeq: 8 },
      { lastSeq: 16, myLastReadSeq: 12, unread: 0, minDeliveredSeq: 12, minReadSeq: 12 },
      ['read', 'read', '-'],
    ],
    [
      'a list taken before the newest message came',
      { lastSeq: 13, myLastReadSeq: 12, unread: 1, minDeliveredSeq: 12, minReadSeq: 12 },
      { lastSeq: 12, myLastReadSeq: 12, unreadCount: 0, minDeliveredSeq: 12, minReadSeq: 12 },
      { lastSeq: 13, myLastReadSeq: 12, unread: 1, minDeliveredSeq: 12, minReadSeq: 12 },
      ['read', 'read', '-'],
    ],
    [
      'a list newer than what is held',
      { lastSeq: 12, myLastReadSeq: 10, unread: 1, minDeliveredSeq: 10, minReadSeq: 8 },
      { lastSeq: 13, myLastReadSeq: 11, unreadCount: 2, minDeliveredSeq: 12, minReadSeq: 12 },
      { lastSeq: 13, myLastReadSeq: 11, unread: 2, minDeliveredSeq: 12, minReadSeq: 12 },
      ['read', 'read', '-'],
    ],
  ])('%s: read positions only rise', async (_name, held, listed, expected, ticks) => {
    setState({
      chats: [chat({ ...held })],
      msgs: {
        c1: [mine(10, { state: deliveryOf(10, held) }), mine(12, { state: deliveryOf(12, held) }), incoming(13)],
      },
    });
    vi.spyOn(api, 'conversations').mockResolvedValue({ items: [record(listed)] } as never);
    vi.spyOn(api, 'sync').mockResolvedValue({} as never);
    await refreshConversations();
    const item = getState().chats[0];
    expect(item).toMatchObject(expected);
    expect(item.unreadMention).toBeUndefined();
    expect(states()).toEqual(ticks);
  });
});

function deliveryOf(seq: number, positions: { minDeliveredSeq: number; minReadSeq: number }) {
  return seq <= positions.minReadSeq ? 'read' : seq <= positions.minDeliveredSeq ? 'delivered' : 'sent';
}
