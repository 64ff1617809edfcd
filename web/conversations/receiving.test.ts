import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const emits: Array<{ event: string; payload: unknown }> = [];
const updateCursors = new Map<string, number>();
vi.mock('../realtime', async (original) => ({
  ...(await original<object>()),
  realtimeEmit: vi.fn(async (event: string, payload: unknown) => {
    emits.push({ event, payload });
    return { ok: true };
  }),
  getUpdateCursor: vi.fn(async (convId: string) => updateCursors.get(convId) ?? null),
  noteUpdateCursor: vi.fn(async (convId: string, n: number) => {
    if ((updateCursors.get(convId) ?? -1) < n) updateCursors.set(convId, n);
  }),
}));

import { api, endSessionScope } from '../session';
import { realtimeEmit, toCoreMessage } from '../realtime';
import { editMessage } from './presence';
import { getState, idleCall, setState, type CallPhase } from '../store';
import {
  applyIncomingMessages,
  applyMessageUpdate,
  loadMessages,
  loadOlderMessages,
  mergeNewestPage,
  pullConversationChanges,
  pullRemovedConversations,
  setConversationRefresh,
} from './receiving';
import { onConvMeta, deleteChat, selectChat } from './chats';
import { jumpToSearchHit, openChatAtSeq } from './jumps';
import { setConversationNotifier } from './notifier';
import { startBackfill } from './backfill';
import { searchCache } from '../cache';
import { chat, core, flush, incoming, ME, mine, PEER, signedInStore, type CacheRig } from './testSupport';
import type { ViewMessage } from './models';
import { addDeletedForMe } from './deletedForMe';

let rig: CacheRig;
beforeEach(async () => {
  emits.length = 0;
  updateCursors.clear();
  rig = await signedInStore();
});
afterEach(() => vi.restoreAllMocks());

const list = (convId = 'c1') => getState().msgs[convId] ?? [];
const seqs = (convId = 'c1') => list(convId).map((m) => m.seq ?? '-');
const wire = (seq: number, overrides: Record<string, unknown> = {}) => ({
  id: `m${seq}`,
  conversationId: 'c1',
  seq,
  senderId: PEER,
  senderName: 'Bora',
  type: 'text',
  text: `t${seq}`,
  sentAt: '2026-12-15T10:00:00Z',
  ...overrides,
});

describe('incoming messages', () => {
  it('my echo takes the server id and seq and turns "sent"; an echo of a "read" row stays "read"', () => {
    setState({
      chats: [chat({ lastSeq: 4 })],
      msgs: {
        c1: [
          mine(4, { state: 'read', cmid: 'k4' }),
          mine(undefined, { id: 'k5', cmid: 'k5', state: 'sending', reply: { name: 'Bora', text: 'q' } }),
        ],
      },
    });
    applyIncomingMessages(
      'c1',
      [
        core(4, { senderId: ME.userId, clientMessageId: 'k4' }),
        core(5, { senderId: ME.userId, clientMessageId: 'k5', id: 's5' }),
      ],
      false,
    );
    expect(list().map((m) => [m.id, m.seq, m.state])).toEqual([
      ['m4', 4, 'read'],
      ['s5', 5, 'sent'],
    ]);
    expect(list()[1].reply).toEqual({ name: 'Bora', text: 'q' });
    expect(getState().chats[0].unread).toBe(0);
  });

  it('a second delivery of the same message adds nothing', () => {
    setState({ chats: [chat()] });
    applyIncomingMessages('c1', [core(1), core(2)], false);
    applyIncomingMessages('c1', [core(2), core(1)], false);
    expect(seqs()).toEqual([1, 2]);
    expect(getState().chats[0].unread).toBe(2);
  });

  it('raises the unread count and the marker in an unwatched chat; a syncing batch only reconciles', () => {
    vi.useFakeTimers();
    try {
      const ask = vi
        .spyOn(api, 'conversation')
        .mockResolvedValue({ id: 'c1', type: 'direct', myLastReadSeq: 2, unreadCount: 7 });
      setState({ chats: [chat({ lastSeq: 2, myLastReadSeq: 2 })] });
      applyIncomingMessages(
        'c1',
        [core(3, { extraData: { senderName: 'B', mentions: [{ userId: ME.userId, offset: 0, length: 3 }] } })],
        false,
      );
      expect(getState().chats[0]).toMatchObject({ unread: 1, unreadMention: true, lastSeq: 3, last: 'text 3' });
      expect(getState().unreadMarker.c1).toBe(2);
      expect(emits).toContainEqual({ event: 'msg:delivered', payload: { convId: 'c1', upToSeq: 3 } });
      applyIncomingMessages('c1', [core(4)], true);
      expect(getState().chats[0].unread).toBe(1);
      expect(ask).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1000);
      expect(ask).toHaveBeenCalledWith('c1');
    } finally {
      vi.useRealTimers();
    }
  });

  it('messages read while the chat is watched send msg:read and keep the count at 0', () => {
    setState({ chats: [chat({ lastSeq: 2, myLastReadSeq: 2 })], sel: 'c1' });
    applyIncomingMessages('c1', [core(3), core(4)], false);
    expect(getState().chats[0]).toMatchObject({ unread: 0, myLastReadSeq: 4 });
    expect(emits).toContainEqual({ event: 'msg:read', payload: { convId: 'c1', upToSeq: 4 } });
  });

  it('trims an unselected chat of 395 rows after 10 more to the newest 150 and clears historyDone', () => {
    const rows: ViewMessage[] = Array.from({ length: 395 }, (_, i) => incoming(i + 1));
    setState({ chats: [chat({ lastSeq: 395, myLastReadSeq: 395 })], msgs: { c1: rows }, historyDone: { c1: true } });
    applyIncomingMessages(
      'c1',
      Array.from({ length: 10 }, (_, i) => core(396 + i)),
      false,
    );
    expect(list()).toHaveLength(150);
    expect(seqs().at(-1)).toBe(405);
    expect(getState().historyDone.c1).toBeUndefined();
  });

  it('a burst for an unlisted conversation asks the kicker once per batch, never the list directly', () => {
    const kick = vi.fn();
    const refresh = vi.spyOn(api, 'conversations');
    setConversationRefresh(kick);
    for (let i = 1; i <= 5; i++) applyIncomingMessages('c9', [core(i, { convId: 'c9' })], false);
    expect(kick).toHaveBeenCalledTimes(5);
    expect(refresh).not.toHaveBeenCalled();
    expect(list('c9')).toHaveLength(5);
  });

  it('hides what I deleted for me and writes everything to the cache', async () => {
    addDeletedForMe('c1', 'm2');
    setState({ chats: [chat()] });
    applyIncomingMessages('c1', [core(1), core(2)], false);
    expect(seqs()).toEqual([1]);
    await vi.waitFor(() => expect([...rig.rows.keys()].sort()).toEqual(['m1', 'm2']));
  });
});

describe('task notifications', () => {
  const assigned = (seq: number, deleted: boolean) =>
    core(seq, {
      type: 'system',
      body: '',
      ...(deleted ? { deletedAt: '2026-12-15T10:05:00.000Z' } : {}),
      extraData: {
        senderName: 'Bora Bilgin',
        system: { kind: 'task_assigned', params: { taskId: `t${seq}`, targetUserId: ME.userId, actorUserId: PEER } },
      },
    });

  it.each([
    ['live and kept', false, false, 1],
    ['caught up while syncing', true, false, 0],
    ['deleted', false, true, 0],
  ])(
    'a task assignment %s (syncing %s, deleted %s) reaches the notifier %i time(s)',
    (_name, syncing, deleted, times) => {
      const taskEvent = vi.fn();
      setConversationNotifier({ taskEvent });
      setState({ chats: [chat()] });
      applyIncomingMessages('c1', [assigned(1, deleted)], syncing);
      expect(taskEvent).toHaveBeenCalledTimes(times);
      setConversationNotifier(null);
    },
  );
});

describe('edits and deletions', () => {
  it('a remote deletion removes the text, mentions, reactions, quote and file from memory and the cache row', async () => {
    setState({ chats: [chat({ lastSeq: 1 })] });
    applyIncomingMessages(
      'c1',
      [
        core(1, {
          body: 'gizli plan',
          reactions: [{ emoji: '👍', count: 1, mine: false }],
          replyTo: 'm0',
          extraData: {
            senderName: 'B',
            replyPreview: { messageId: 'm0', preview: 'alıntı' },
            mentions: [{ userId: 'x', offset: 0, length: 1 }],
          },
        }),
      ],
      false,
    );
    await vi.waitFor(() => expect(rig.rows.get('m1')?.body).toBe('gizli plan'));
    applyMessageUpdate(
      core(1, {
        deletedAt: '2026-12-15T11:00:00Z',
        body: 'gizli plan',
        extraData: { senderName: 'B', replyPreview: { messageId: 'm0', preview: 'alıntı' } },
      }),
    );
    const row = list()[0];
    expect(row.deletedAt).toBeTruthy();
    for (const key of ['text', 'mentions', 'reactions', 'reply', 'file', 'img'] as const)
      expect(row[key]).toBeUndefined();
    expect(getState().chats[0].last).toBe('Bu mesaj silindi');
    await vi.waitFor(() => expect(rig.rows.get('m1')?.deleted).toBe(true));
    const cached = rig.rows.get('m1')!;
    expect(cached.body).toBe('');
    expect(String(cached.wire)).not.toContain('gizli');
    expect(String(cached.wire)).not.toContain('alıntı');
  });

  const T1 = '2026-12-15T10:02:00Z';
  const T2 = '2026-12-15T10:05:00Z';
  const GONE = '2026-12-15T10:06:00Z';
  type Route = 'echo' | 'update' | 'page';
  // What I hold of my message m4, what arrives for it and how, and the text to show after.
  it.each<[string, Partial<ViewMessage>, Route, Record<string, unknown>, string | undefined, string]>([
    ['a late echo after my edit', { text: 'yeni', editedAt: T2 }, 'echo', { body: 'eski' }, 'yeni', 'eski'],
    [
      'an edit event older than the held one',
      { text: 'yeni', editedAt: T2 },
      'update',
      { body: 'ara', editedAt: T1 },
      'yeni',
      'ara',
    ],
    ['a newer edit event', { text: 'ara', editedAt: T1 }, 'update', { body: 'yeni', editedAt: T2 }, 'yeni', 'ara'],
    [
      'a history page older than the held edit',
      { text: 'yeni', editedAt: T2 },
      'page',
      { text: 'eski' },
      'yeni',
      'eski',
    ],
    ['a newer history page', { text: 'ara', editedAt: T1 }, 'page', { text: 'yeni', editedAt: T2 }, 'yeni', 'ara'],
    [
      'a late echo after the deletion',
      { text: undefined, deletedAt: GONE },
      'echo',
      { body: 'eski' },
      undefined,
      'eski',
    ],
    [
      'a history page older than the deletion',
      { text: undefined, deletedAt: GONE },
      'page',
      { text: 'eski' },
      undefined,
      'eski',
    ],
  ])('%s: the newer version stays on screen and in the cache', async (_name, held, route, arriving, shown, stale) => {
    const row = mine(4, { cmid: 'k4', ...held });
    if (row.text === undefined) delete row.text;
    setState({ chats: [chat({ lastSeq: 4 })], msgs: { c1: [row] } });
    const record = core(4, { senderId: ME.userId, clientMessageId: 'k4', ...arriving });
    if (route === 'echo') applyIncomingMessages('c1', [record], false);
    if (route === 'update') applyMessageUpdate(record);
    if (route === 'page') {
      vi.spyOn(api, 'messages').mockResolvedValue({
        items: [wire(4, { senderId: ME.userId, clientMessageId: 'k4', ...arriving })],
        hasMore: false,
      } as never);
      await loadMessages('c1');
    }
    await flush();
    expect(list()[0].text).toBe(shown);
    expect(!!list()[0].deletedAt).toBe(!!held.deletedAt);
    expect(getState().chats[0].last).not.toContain(stale);
    expect(String(rig.rows.get('m4')?.wire ?? '')).not.toContain(stale);
  });

  it('two quick edits whose acknowledgements come back reversed leave the second one shown', async () => {
    setState({ chats: [chat({ lastSeq: 4 })], msgs: { c1: [mine(4, { text: 'ilk' })] } });
    const answers: Array<(v: unknown) => void> = [];
    vi.mocked(realtimeEmit).mockImplementation(() => new Promise((r) => answers.push(r as never)) as never);
    const first = editMessage('c1', 'm4', 'ara');
    const second = editMessage('c1', 'm4', 'son');
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]({ ok: true, data: { editedAt: T2 } });
    await second;
    answers[0]({ ok: true, data: { editedAt: T1 } });
    await first;
    await flush();
    expect(list()[0]).toMatchObject({ text: 'son', editedAt: T2 });
    expect(String(rig.rows.get('m4')?.wire ?? '')).toContain('son');
  });

  it('an update of an unloaded message that is the last one changes only the preview', () => {
    setState({ chats: [chat({ lastSeq: 7 })] });
    applyMessageUpdate(core(7, { body: 'düzeltildi', editedAt: 't' }));
    expect(getState().chats[0].last).toBe('düzeltildi');
    expect(getState().msgs.c1).toBeUndefined();
  });

  it('the change feed pages 200 at a time, stops after 20 pages and continues from the stored cursor', async () => {
    const pages: number[] = [];
    vi.spyOn(api, 'conversationChanges').mockImplementation(async (_id, after) => {
      pages.push(after);
      const n = after >= 4000 ? 1 : 200;
      return { items: Array.from({ length: n }, (_, i) => wire(1, { id: `e${after + i}` })), lastUpdateSeq: after + n };
    });
    // First sight: the cursor is stored, nothing is pulled.
    await pullConversationChanges([{ id: 'c1', lastUpdateSeq: 9000 }]);
    expect(pages).toEqual([]);
    expect(updateCursors.get('c1')).toBe(9000);
    updateCursors.set('c1', 0);
    await pullConversationChanges([{ id: 'c1', lastUpdateSeq: 9000 }]);
    expect(pages).toHaveLength(20);
    expect(updateCursors.get('c1')).toBe(4000);
    await pullConversationChanges([{ id: 'c1', lastUpdateSeq: 9000 }]);
    expect(pages.slice(20)).toEqual([4000]);
  });

  it('a reaction of someone else from the change feed sets the cue of an unselected chat', async () => {
    setState({ chats: [chat({ lastSeq: 1 })], msgs: { c1: [mine(1)] }, directory: [{ userId: PEER, name: 'Bora' }] });
    updateCursors.set('c1', 1);
    vi.spyOn(api, 'conversationChanges').mockResolvedValue({
      items: [wire(1, { senderId: ME.userId, reactions: [{ emoji: '🎉', count: 1, mine: false }] })],
      lastUpdateSeq: 2,
    });
    await pullConversationChanges([{ id: 'c1', lastUpdateSeq: 2 }]);
    expect(getState().reactionCues.c1).toEqual({ count: 1, emoji: '🎉' });
    expect(list()[0].reactions).toEqual([{ emoji: '🎉', count: 1, mine: false }]);
  });
});

describe('history', () => {
  it('merges the newest page: older rows stay only when they join it', () => {
    const page = [incoming(121), incoming(122)];
    expect(mergeNewestPage(page, [incoming(119), incoming(120)]).map((m) => m.seq)).toEqual([119, 120, 121, 122]);
    expect(mergeNewestPage(page, [incoming(99), incoming(100)]).map((m) => m.seq)).toEqual([121, 122]);
    expect(mergeNewestPage(page, [mine(undefined, { id: 'k' })]).map((m) => m.id)).toEqual(['m121', 'm122', 'k']);
  });

  it('shows the cached page first, then the server page', async () => {
    rig.backend.handle('msgdb_latest_page', () => [JSON.stringify(core(9))]);
    let answer!: (v: unknown) => void;
    vi.spyOn(api, 'messages').mockReturnValue(new Promise((r) => (answer = r as never)) as never);
    setState({ chats: [chat({ lastSeq: 10 })] });
    const load = loadMessages('c1');
    await vi.waitFor(() => expect(seqs()).toEqual([9]));
    answer({ items: [wire(9), wire(10)], hasMore: false });
    await load;
    expect(seqs()).toEqual([9, 10]);
    expect(getState().historyDone.c1).toBe(true);
  });

  it.each([
    ['a text', {}],
    [
      'a file without a caption',
      { type: 'file', text: '', file: { fileId: 'f1', name: 'a.pdf', sizeBytes: 2048, mime: 'application/pdf' } },
    ],
    [
      'an image with a caption',
      {
        type: 'file',
        text: 'bak',
        file: { fileId: 'f2', name: 'a.png', sizeBytes: 9, mime: 'image/png', width: null },
      },
    ],
    [
      'a quote, mentions and reactions',
      {
        replyTo: { messageId: 'm1', senderName: 'Can', preview: 'önceki', hidden: false },
        mentions: [{ userId: ME.userId, offset: 0, length: 5 }],
        reactions: [{ emoji: '👍', count: 2, mine: true }],
      },
    ],
    ['a forward', { forwardOf: 'm0', forwardedFrom: { senderName: 'Can' } }],
    ['an edit', { editedAt: '2026-12-15T10:05:00Z' }],
    ['a deletion', { deletedAt: '2026-12-15T10:06:00Z', reactions: [{ emoji: '👍', count: 1, mine: false }] }],
  ])('the server page shows %s as the cache does', async (_name, fields) => {
    const record = wire(9, fields);
    rig.backend.handle('msgdb_latest_page', () => [JSON.stringify(toCoreMessage(record))]);
    let answer!: (v: unknown) => void;
    vi.spyOn(api, 'messages').mockReturnValue(new Promise((r) => (answer = r as never)) as never);
    setState({ chats: [chat({ lastSeq: 9 })] });
    const load = loadMessages('c1');
    await vi.waitFor(() => expect(seqs()).toEqual([9]));
    const fromCache = list()[0];
    answer({ items: [record], hasMore: false });
    await load;
    expect(list()[0]).not.toBe(fromCache);
    expect(list()).toEqual([fromCache]);
  });

  it.each([
    ['the newest page', () => loadMessages('c1'), 0],
    ['an older page', () => loadOlderMessages('c1'), 60],
  ])('%s that answers after the session ended changes nothing', async (_name, load, oldest) => {
    let answer!: (v: unknown) => void;
    vi.spyOn(api, 'messages').mockReturnValue(new Promise((r) => (answer = r as never)) as never);
    const before = oldest ? [incoming(oldest)] : [];
    setState({ chats: [chat({ lastSeq: 70 })], msgs: { c1: before } });
    const loading = load();
    await flush();
    endSessionScope();
    answer({ items: [wire(oldest ? oldest - 2 : 9), wire(oldest ? oldest - 1 : 10)], hasMore: false });
    await loading.catch(() => {});
    await flush();
    expect(rig.writes).toEqual([]);
    expect(getState().historyDone.c1).toBeUndefined();
    expect(list()).toEqual(before);
  });

  it('a failed first page allows a retry', async () => {
    vi.spyOn(api, 'messages').mockRejectedValue(new Error('down'));
    setState({ chats: [chat()] });
    await loadMessages('c1');
    expect(getState().loadedConvs.c1).toBeUndefined();
  });

  it.each([
    [2, 0, true],
    [1, 0, false],
    [41, 40, false],
  ])('older pages: oldest seq %i with historyFromSeq %i loads a page: %s', async (oldest, from, loads) => {
    const messages = vi.spyOn(api, 'messages').mockResolvedValue({ items: [wire(1)], hasMore: false });
    setState({ chats: [chat({ historyFromSeq: from || undefined })], msgs: { c1: [incoming(oldest)] } });
    await loadOlderMessages('c1');
    expect(messages.mock.calls.length > 0).toBe(loads);
    expect(getState().historyDone.c1).toBe(true);
  });

  it.each([true, false])(
    'an older page that lands after the list was trimmed is dropped, leaving no hole (more: %s)',
    async (hasMore) => {
      const asked: number[] = [];
      let land!: () => void;
      vi.spyOn(api, 'messages').mockImplementation(async (id, options) => {
        if (id !== 'c1') return { items: [], hasMore: false };
        const before = options?.beforeSeq ?? 0;
        asked.push(before);
        if (asked.length === 1) await new Promise<void>((r) => (land = r));
        return { items: Array.from({ length: 50 }, (_, i) => wire(before - 50 + i)), hasMore };
      });
      setState({
        chats: [chat({ lastSeq: 600 }), chat({ id: 'c2' })],
        msgs: { c1: Array.from({ length: 500 }, (_, i) => incoming(101 + i)) },
        sel: 'c1',
      });
      const older = loadOlderMessages('c1');
      await flush();
      selectChat('c2');
      land();
      await older;
      // What is left joins without a gap, and scrolling up continues right below it.
      expect(seqs()).toEqual(Array.from({ length: 150 }, (_, i) => 451 + i));
      expect(getState().historyDone.c1).toBeUndefined();
      await loadOlderMessages('c1');
      expect(asked).toEqual([101, 451]);
      expect(seqs()).toEqual(Array.from({ length: 200 }, (_, i) => 401 + i));
    },
  );

  it('a jump that finds an older page loading waits for it instead of giving up', async () => {
    let release!: () => void;
    vi.spyOn(api, 'messages').mockImplementation(async (_id, options) => {
      const before = options?.beforeSeq ?? 0;
      if (before === 100) await new Promise<void>((r) => (release = r));
      const items = Array.from({ length: 50 }, (_, i) => wire(before - 50 + i));
      return { items, hasMore: true };
    });
    setState({
      chats: [chat({ lastSeq: 120 })],
      msgs: { c1: Array.from({ length: 21 }, (_, i) => incoming(100 + i)) },
      sel: 'c1',
    });
    const older = loadOlderMessages('c1');
    const jump = jumpToSearchHit({ convId: 'c1', msgId: 'm20', seq: 20 });
    await new Promise((r) => setTimeout(r, 10));
    release();
    await older;
    await jump;
    expect(getState().jump).toMatchObject({ convId: 'c1', msgId: 'm20' });
    expect(getState().toast).toBeNull();
  });
});

describe('a jump overtaken', () => {
  it.each([
    [
      'another hit in the same chat',
      () => jumpToSearchHit({ convId: 'c1', msgId: 'm110', seq: 110 }),
      { sel: 'c1', jump: { convId: 'c1', msgId: 'm110' } },
    ],
    ['another chat opened', () => selectChat('c2'), { sel: 'c2', jump: null }],
  ])('a hit reached after %s changes nothing', async (_name, meanwhile, after) => {
    let release!: () => void;
    vi.spyOn(api, 'messages').mockImplementation(async (id, options) => {
      const before = options?.beforeSeq ?? 0;
      if (id === 'c1' && before === 100) await new Promise<void>((r) => (release = r));
      return { items: id === 'c1' ? Array.from({ length: 50 }, (_, i) => wire(before - 50 + i)) : [], hasMore: true };
    });
    setState({
      chats: [chat({ lastSeq: 120 }), chat({ id: 'c2' })],
      msgs: { c1: Array.from({ length: 21 }, (_, i) => incoming(100 + i)) },
      sel: 'c1',
    });
    const first = jumpToSearchHit({ convId: 'c1', msgId: 'm20', seq: 20 });
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    await meanwhile();
    release();
    await first;
    expect(getState()).toMatchObject({ ...after, toast: null });
  });
});

describe('ids from links and notifications', () => {
  it.each([['../admin'], ['c1/../../me'], [''], ['x'.repeat(200)], ['c 1']])(
    'refuses %j before any request',
    async (id) => {
      const fetch = vi.spyOn(api, 'conversation');
      await openChatAtSeq(id, 3);
      expect(fetch).not.toHaveBeenCalled();
      expect(getState().sel).toBeNull();
    },
  );

  it('opens a listed conversation at a cached seq', async () => {
    rig.backend.handle('msgdb_range', () => ({ contiguous: true, wires: [JSON.stringify(core(3))] }));
    vi.spyOn(api, 'messages').mockResolvedValue({ items: [wire(3), wire(4)], hasMore: false });
    setState({ chats: [chat({ lastSeq: 4 })] });
    await openChatAtSeq('c1', 3);
    expect(getState().sel).toBe('c1');
    expect(getState().jump).toMatchObject({ convId: 'c1', msgId: 'm3' });
  });
});

describe('conversation deletion', () => {
  it('conv:meta with deletedSeq purges the cache and no later page brings the old messages back', async () => {
    setState({ chats: [chat({ lastSeq: 3 })] });
    applyIncomingMessages('c1', [core(1), core(2), core(3)], false);
    await vi.waitFor(() => expect(rig.rows.size).toBe(3));
    onConvMeta({ convId: 'c1', deletedSeq: 3 });
    expect(getState().chats).toEqual([]);
    expect(getState().msgs.c1).toBeUndefined();
    await vi.waitFor(() =>
      expect(rig.backend.callsTo('msgdb_purge_conv').map((c) => c.args)).toEqual([
        { convId: 'c1', owner: `acme.varnela.test|acme:${ME.userId}` },
      ]),
    );
    expect(rig.rows.size).toBe(0);

    setState({ chats: [chat({ lastSeq: 4 })] });
    vi.spyOn(api, 'messages').mockResolvedValue({ items: [wire(2), wire(3), wire(4)], hasMore: true });
    await loadMessages('c1');
    expect(seqs()).toEqual([4]);
    applyIncomingMessages('c1', [core(3), core(5)], false);
    expect(seqs()).toEqual([4, 5]);
  });

  it('below the history floor nothing is written to the cache by pages, deliveries or the back-fill, and search lists nothing', async () => {
    setState({ chats: [chat({ lastSeq: 3 })] });
    onConvMeta({ convId: 'c1', deletedSeq: 3 });
    setState({ chats: [chat({ lastSeq: 6 })] });
    const pages = vi
      .spyOn(api, 'messages')
      .mockResolvedValueOnce({ items: [wire(3), wire(4), wire(5)], hasMore: true })
      .mockResolvedValue({ items: [wire(1), wire(2)], hasMore: false });
    await loadMessages('c1');
    applyIncomingMessages('c1', [core(2), core(6)], false);
    await loadOlderMessages('c1');
    rig.backend.handle('msgdb_conv_stats', () => ({ minSeq: 4, maxSeq: 6, count: 3, backfillDone: false }));
    rig.backend.handle('msgdb_set_backfill_done', () => null);
    await startBackfill(() => ['c1']);
    await vi.waitFor(() => expect(rig.rows.has('m6')).toBe(true));
    await flush(50);
    expect([...rig.rows.keys()].sort()).toEqual(['m4', 'm5', 'm6']);
    // The back-fill takes the floor for the beginning: no page is asked for below it.
    expect(pages.mock.calls.every(([, o]) => !o?.beforeSeq || o.beforeSeq > 4)).toBe(true);

    const hit = (seq: number) => ({
      id: `m${seq}`,
      convId: 'c1',
      seq,
      senderId: PEER,
      senderName: null,
      type: 'text',
      sentAt: '',
      body: 'rapor',
    });
    rig.backend.handle('msgdb_search', () => ({ total: 2, items: [hit(2), hit(5)] }));
    expect(await searchCache('rapor')).toEqual({ total: 1, items: [hit(5)] });
  });

  it('conv:meta leaves absent fields alone and keeps mutedUntil current', () => {
    setState({ chats: [chat({ muted: true, pinned: true, favorite: true })] });
    onConvMeta({ convId: 'c1', pinned: false });
    expect(getState().chats[0]).toMatchObject({ muted: true, favorite: true });
    expect(getState().chats[0].pinned).toBeUndefined();
    onConvMeta({ convId: 'c1', mutedUntil: '2027-01-01T00:00:00Z', muted: false });
    expect(getState().chats[0].mutedUntil).toBe('2027-01-01T00:00:00Z');
    expect(getState().chats[0].muted).toBeUndefined();
  });

  it('deleting a chat purges its cached history even when the server call fails', async () => {
    vi.spyOn(api, 'deleteConversation').mockRejectedValue(new Error('offline'));
    setState({ chats: [chat()], sel: 'c1' });
    await deleteChat('c1');
    expect(getState().sel).toBeNull();
    expect(rig.backend.callsTo('msgdb_purge_conv')).toHaveLength(1);
    expect(getState().toast).toBe('Sohbet silme sunucuya ulaşmadı — bağlantı gelince yeniden deneyin');
  });
});

describe('removal from a group', () => {
  const removedFrom = async (convId: string) => {
    vi.spyOn(api, 'sync').mockResolvedValue({ removedConversationIds: [convId], syncCursor: 9 } as never);
    await pullRemovedConversations();
  };
  const callIn = (convId: string, phase: CallPhase) =>
    setState({ call: { ...idleCall(), callId: 'k1', convId, phase } });
  const listed = () => getState().chats.map((c) => c.id);

  it.each([
    ['a call ringing out', true, 'c1', 'outgoing'],
    ['a call ringing in', true, 'c1', 'incoming'],
    ['a call connecting', true, 'c1', 'connecting'],
    ['a call in progress', true, 'c1', 'active'],
    ['a call that ended', false, 'c1', 'ended'],
    ['a call in another conversation', false, 'c2', 'active'],
  ] as const)('%s: deferred %s', async (_name, deferred, callConv, phase) => {
    setState({ chats: [chat(), chat({ id: 'c2' })], sel: 'c1' });
    callIn(callConv, phase);
    await removedFrom('c1');
    expect(listed()).toEqual(deferred ? ['c1', 'c2'] : ['c2']);
  });

  it('a removal during a call happens once the call is over, with the toast', async () => {
    vi.useFakeTimers();
    try {
      setState({ chats: [chat(), chat({ id: 'c2' })], sel: 'c1' });
      callIn('c1', 'active');
      await removedFrom('c1');
      await vi.advanceTimersByTimeAsync(6_000);
      expect(listed()).toEqual(['c1', 'c2']);
      expect(getState().sel).toBe('c1');

      setState({ call: idleCall() });
      await vi.advanceTimersByTimeAsync(2_000);
      expect(listed()).toEqual(['c2']);
      expect(getState().sel).toBeNull();
      expect(getState().toast).toBe('Bu gruptan çıkarıldınız');
    } finally {
      vi.useRealTimers();
    }
  });
});
