import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const emits: Array<{ event: string; payload: unknown }> = [];
const handed: Array<Record<string, unknown>> = [];
let refuse = false;
const withdrawn: string[] = [];
let withdrawable = true;
let emitAnswer: (event: string) => Promise<Record<string, unknown>> = async () => ({ ok: true });
vi.mock('../realtime', async (original) => ({
  ...(await original<object>()),
  realtimeEmit: vi.fn(async (event: string, payload: unknown) => {
    emits.push({ event, payload });
    return emitAnswer(event);
  }),
  sendRealtimeMessage: vi.fn(async (entry: Record<string, unknown>) => {
    if (refuse) throw new Error('realtime kapalı');
    handed.push(entry);
    return entry;
  }),
  deleteMessageRealtime: vi.fn(async () => ({ ok: true, data: { deletedAt: '2026-12-15T12:00:00Z' } })),
  withdrawRealtimeMessage: vi.fn((cmid: string) => {
    if (withdrawable) withdrawn.push(cmid);
    return withdrawable;
  }),
}));

import { NotConnectedError } from '../realtime';
import { getState, setState } from '../store';
import { forwardTo, notifyTyping, onMessageAck, onMessageFailed, onTyping, retryMessage, sendMessage } from './sending';
import { applyIncomingMessages } from './receiving';
import {
  applyReaction,
  canEdit,
  deleteForEveryone,
  deleteMessage,
  editMessage,
  onPresence,
  reactToMessage,
  reactionCueText,
} from './presence';
import { loadMessages } from './receiving';
import { coreToViewMessage } from './models';
import { api } from '../session';
import { upsertCachedMessages } from '../cache';
import { chat, core, incoming, ME, mine, PEER, signedInStore, type CacheRig } from './testSupport';

let rig: CacheRig;
beforeEach(async () => {
  emits.length = 0;
  handed.length = 0;
  withdrawn.length = 0;
  withdrawable = true;
  refuse = false;
  emitAnswer = async () => ({ ok: true });
  rig = await signedInStore({ chats: [chat({ lastSeq: 4, myLastReadSeq: 4 })], sel: 'c1', conn: 'connected' });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const rows = () => getState().msgs.c1 ?? [];
const flushAll = () => new Promise((r) => setTimeout(r, 0));

describe('sending', () => {
  it('an offline send is queued, then acknowledged into its seq place with lastSeq and my read position raised', async () => {
    setState({ conn: 'offline', msgs: { c1: [incoming(4)] } });
    sendMessage('merhaba');
    const row = rows()[1];
    expect(row).toMatchObject({ state: 'queued', text: 'merhaba', in: false });
    expect(row.id).toBe(row.cmid);
    expect(getState().chats[0].last).toBe('Siz: merhaba');
    await flushAll();
    expect(handed).toEqual([{ conversationId: 'c1', body: 'merhaba', type: 'text', clientMessageId: row.cmid }]);
    onMessageAck({
      clientMessageId: row.cmid!,
      serverMessageId: 's5',
      serverSeq: 5,
      status: 'ok',
      timestamp: 't',
    } as never);
    expect(rows().map((m) => [m.id, m.seq, m.state])).toEqual([
      ['m4', 4, undefined],
      ['s5', 5, 'sent'],
    ]);
    expect(getState().chats[0]).toMatchObject({ lastSeq: 5, myLastReadSeq: 5 });
    await vi.waitFor(() => expect(rig.rows.get('s5')).toMatchObject({ seq: 5, body: 'merhaba' }));
  });

  it('the acknowledgement and the echo give one row in either order', async () => {
    sendMessage('bir');
    const cmid = rows()[0].cmid!;
    applyIncomingMessages(
      'c1',
      [core(5, { id: 's5', senderId: ME.userId, clientMessageId: cmid, body: 'bir' })],
      false,
    );
    onMessageAck({ clientMessageId: cmid, serverMessageId: 's5', serverSeq: 5 } as never);
    expect(rows().map((m) => [m.id, m.seq, m.state])).toEqual([['s5', 5, 'sent']]);
  });

  it.each([
    ['the acknowledgement, then an echo that changes nothing', 'ack', 'bir', 1],
    ['the echo, then the acknowledgement', 'echo', 'bir', 1],
    ['the acknowledgement, then an echo with another text', 'ack', 'bir!', 2],
  ] as const)('my sent message reaches the cache once: %s', async (_name, first, echoed, written) => {
    sendMessage('bir');
    const cmid = rows()[0].cmid!;
    const echo = () =>
      applyIncomingMessages(
        'c1',
        [
          core(5, {
            id: 's5',
            senderId: ME.userId,
            clientMessageId: cmid,
            body: echoed,
            extraData: { senderName: ME.name },
          }),
        ],
        false,
      );
    const ack = () => onMessageAck({ clientMessageId: cmid, serverMessageId: 's5', serverSeq: 5 } as never);
    if (first === 'ack') ack();
    echo();
    if (first === 'echo') ack();
    // A later write lands after every earlier one: past it, no write of this message is still coming.
    await upsertCachedMessages([core(9)]);
    await vi.waitFor(() => expect(rig.rows.has('m9')).toBe(true));
    expect(rig.writes.filter((id) => id === 's5')).toHaveLength(written);
    expect(rig.rows.get('s5')).toMatchObject({ seq: 5, body: echoed });
    expect(rows().map((m) => [m.id, m.seq, m.text])).toEqual([['s5', 5, echoed]]);
  });

  it("the acknowledgement writes my message to the cache with the server's time of sending", async () => {
    sendMessage('bir');
    const cmid = rows()[0].cmid!;
    const serverTime = '2026-12-15T10:00:07.000Z';
    expect(rows()[0].sentAt).not.toBe(serverTime);
    onMessageAck({
      clientMessageId: cmid,
      serverMessageId: 's5',
      serverSeq: 5,
      status: 'delivered',
      timestamp: serverTime,
    });
    await vi.waitFor(() => expect(rig.rows.has('s5')).toBe(true));
    expect(rig.rows.get('s5')).toMatchObject({ seq: 5, body: 'bir', sentAt: serverTime });
  });

  it('a refused hand-over fails the row; a retry keeps the client message id, the mentions and the quote', async () => {
    refuse = true;
    setState({ replyTo: { msgId: 'm3', name: 'Bora', text: 'soru' } });
    sendMessage('@Bora cevap', [{ userId: PEER, offset: 0, length: 5 }]);
    await flushAll();
    const cmid = rows()[0].cmid!;
    expect(rows()[0].state).toBe('failed');
    refuse = false;
    retryMessage(cmid);
    expect(rows()[0].state).toBe('sending');
    await flushAll();
    expect(handed).toEqual([
      {
        conversationId: 'c1',
        body: '@Bora cevap',
        type: 'text',
        clientMessageId: cmid,
        mentions: [{ userId: PEER, offset: 0, length: 5 }],
        replyTo: 'm3',
      },
    ]);
  });

  it('the outbox giving up fails every row of that client message id', () => {
    sendMessage('x');
    const cmid = rows()[0].cmid!;
    onMessageFailed({ conversationId: 'c1', clientMessageId: cmid } as never);
    expect(rows()[0].state).toBe('failed');
  });

  it('forwards to three conversations with three client message ids', async () => {
    setState({
      chats: ['c1', 'c2', 'c3'].map((id) => chat({ id })),
      msgs: { c1: [incoming(3, { text: 'kaynak', who: 'Bora' })] },
      forwardPayload: { srcMsgId: 'm3', label: 'kaynak' },
      dialog: 'forward',
    });
    forwardTo(['c1', 'c2', 'c3']);
    await flushAll();
    expect(getState().dialog).toBeNull();
    expect(new Set(handed.map((h) => h.clientMessageId)).size).toBe(3);
    expect(handed.map((h) => h.forwardOf)).toEqual(['m3', 'm3', 'm3']);
    expect(getState().chats.map((c) => c.last)).toEqual(['Siz: kaynak', 'Siz: kaynak', 'Siz: kaynak']);
    expect(getState().msgs.c2[0]).toMatchObject({ forwardedFrom: 'Bora', text: 'kaynak' });
  });
});

describe('typing', () => {
  it('sends typing:start once and typing:stop 4 s after the last keystroke, or at once on sending', () => {
    vi.useFakeTimers();
    notifyTyping();
    notifyTyping();
    expect(emits.map((e) => e.event)).toEqual(['typing:start']);
    vi.advanceTimersByTime(4000);
    expect(emits.map((e) => e.event)).toEqual(['typing:start', 'typing:stop']);
    notifyTyping();
    sendMessage('x');
    expect(emits.map((e) => e.event)).toEqual(['typing:start', 'typing:stop', 'typing:start', 'typing:stop']);
  });

  it('keeps a typing user for 6 s after their last event, never lists me', () => {
    vi.useFakeTimers();
    onTyping({ convId: 'c1', userId: PEER, isTyping: true });
    vi.advanceTimersByTime(5000);
    onTyping({ convId: 'c1', userId: PEER, isTyping: true });
    onTyping({ convId: 'c1', userId: ME.userId, isTyping: true });
    vi.advanceTimersByTime(5000);
    expect(getState().typing.c1).toEqual([PEER]);
    vi.advanceTimersByTime(1000);
    expect(getState().typing.c1).toBeUndefined();
  });
});

describe('reactions, edits and deletes', () => {
  it('toggles my reaction at once and undoes it when the server refuses; my echo changes nothing', async () => {
    setState({ msgs: { c1: [incoming(3)] } });
    await reactToMessage('c1', 'm3', '👍');
    expect(rows()[0].reactions).toEqual([{ emoji: '👍', count: 1, mine: true }]);
    applyReaction({ convId: 'c1', messageId: 'm3', userId: ME.userId, emoji: '👍', op: 'add' });
    expect(rows()[0].reactions).toEqual([{ emoji: '👍', count: 1, mine: true }]);
    emitAnswer = async () => ({ ok: false, code: 'RATE_LIMITED' });
    await reactToMessage('c1', 'm3', '👍');
    expect(rows()[0].reactions).toEqual([{ emoji: '👍', count: 1, mine: true }]);
    expect(getState().toast).toBe('Çok hızlı — biraz bekleyip yeniden deneyin');
    emitAnswer = async () => {
      throw new NotConnectedError('msg:react');
    };
    await reactToMessage('c1', 'm3', '🎉');
    expect(rows()[0].reactions).toEqual([{ emoji: '👍', count: 1, mine: true }]);
    expect(getState().toast).toBe('Bağlantı yok — tepki gönderilemedi');
  });

  it.each([
    ['refused', async () => ({ ok: false, code: 'RATE_LIMITED' })],
    [
      'not sent',
      async () => {
        throw new NotConnectedError('msg:react');
      },
    ],
  ])('a reaction %s after the user changed it again leaves the latest choice', async (_name, failure) => {
    setState({ msgs: { c1: [incoming(3)] } });
    const answers: Array<(answer: () => Promise<Record<string, unknown>>) => void> = [];
    emitAnswer = () => new Promise((r) => answers.push((answer) => r(answer())));
    const clicks = [1, 2, 3].map(() => reactToMessage('c1', 'm3', '👍'));
    expect(rows()[0].reactions).toEqual([{ emoji: '👍', count: 1, mine: true }]);
    answers[0](failure);
    answers[1](async () => ({ ok: true }));
    answers[2](async () => ({ ok: true }));
    await Promise.all(clicks);
    expect(rows()[0].reactions).toEqual([{ emoji: '👍', count: 1, mine: true }]);
  });

  it('cues reactions of others to my message elsewhere: one with name, many without, then back to one', () => {
    setState({
      sel: null,
      msgs: { c1: [mine(3)] },
      directory: [
        { userId: PEER, name: 'Bora' },
        { userId: 'u3', name: 'Can' },
      ],
    });
    applyReaction({ convId: 'c1', messageId: 'm3', userId: PEER, emoji: '👍', op: 'add' });
    expect(reactionCueText(getState().reactionCues.c1)).toBe('👍 Bora');
    applyReaction({ convId: 'c1', messageId: 'm3', userId: 'u3', emoji: '❤️', op: 'add' });
    expect(getState().reactionCues.c1).toEqual({ count: 2 });
    applyReaction({ convId: 'c1', messageId: 'm3', userId: 'u3', emoji: '❤️', op: 'remove' });
    expect(getState().reactionCues.c1).toEqual({ count: 1 });
    expect(reactionCueText(getState().reactionCues.c1)).toBe('yeni tepki');
    applyReaction({ convId: 'c1', messageId: 'm3', userId: PEER, emoji: '👍', op: 'remove' });
    expect(getState().reactionCues.c1).toBeUndefined();
  });

  it('offers editing for 15 minutes and edits only once the server accepted', async () => {
    const now = Date.parse('2026-12-15T10:00:00.000Z');
    expect(canEdit(mine(3), now + 14 * 60_000)).toBe(true);
    expect(canEdit(mine(3), now + 15 * 60_000)).toBe(false);
    setState({ msgs: { c1: [mine(4, { text: 'eski' })] } });
    emitAnswer = async () => ({ ok: false, code: 'EDIT_WINDOW_EXPIRED' });
    expect(await editMessage('c1', 'm4', 'yeni')).toBe(false);
    expect(rows()[0].text).toBe('eski');
    emitAnswer = async () => ({ ok: true, data: { editedAt: '2026-12-15T10:05:00Z' } });
    expect(await editMessage('c1', 'm4', 'yeni')).toBe(true);
    expect(rows()[0]).toMatchObject({ text: 'yeni', editedAt: '2026-12-15T10:05:00Z' });
    expect(getState().chats[0].last).toBe('Siz: yeni');
  });

  it('my edit keeps the quote and the reactions of the message in the cache', async () => {
    const reply = { id: 'm1', name: 'Bora', text: 'soru', hidden: true as const };
    const reactions = [{ emoji: '👍', count: 1, mine: false }];
    setState({ msgs: { c1: [mine(4, { text: 'eski', reply, reactions })] } });
    emitAnswer = async () => ({ ok: true, data: { editedAt: '2026-12-15T10:05:00Z' } });
    expect(await editMessage('c1', 'm4', 'yeni')).toBe(true);
    await vi.waitFor(() => expect(rig.rows.has('m4')).toBe(true));
    const cached = coreToViewMessage(JSON.parse(String(rig.rows.get('m4')?.wire)), ME.userId);
    expect(cached).toMatchObject({ text: 'yeni', editedAt: '2026-12-15T10:05:00Z', reply, reactions });
  });

  it('deleting for everyone takes the content out of memory and the cache', async () => {
    setState({ msgs: { c1: [mine(4, { text: 'sır', reactions: [{ emoji: '👍', count: 1, mine: false }] })] } });
    await deleteForEveryone('c1', 'm4');
    expect(rows()[0]).toMatchObject({ deletedAt: '2026-12-15T12:00:00Z' });
    expect(rows()[0].text).toBeUndefined();
    expect(rows()[0].reactions).toBeUndefined();
    expect(getState().chats[0].last).toBe('Siz: Bu mesaj silindi');
    await vi.waitFor(() => expect(rig.rows.get('m4')).toMatchObject({ deleted: true, body: '' }));
  });

  it('a message deleted for me stays hidden after reloading history, however many follow', async () => {
    setState({ msgs: { c1: [incoming(3), incoming(4)] } });
    deleteMessage('m3');
    for (let i = 0; i < 600; i++) deleteMessage(`other${i}`);
    expect(rows().map((m) => m.id)).toEqual(['m4']);
    setState({ msgs: {}, loadedConvs: {} });
    vi.spyOn(api, 'messages').mockResolvedValue({
      items: [3, 4].map((seq) => ({
        id: `m${seq}`,
        conversationId: 'c1',
        seq,
        senderId: PEER,
        senderName: 'Peer',
        type: 'text',
        text: 't',
        sentAt: 't',
      })),
      hasMore: false,
    });
    await loadMessages('c1');
    expect(rows().map((m) => m.id)).toEqual(['m4']);
  });
});

describe('deleting my unsent message for me', () => {
  it.each([
    ['waiting in the outbox while offline', 'offline', true],
    ['already on its way', 'connected', false],
  ] as const)('%s: it leaves the outbox where it can and never comes back', async (_name, conn, waiting) => {
    setState({ conn, msgs: { c1: [incoming(4)] } });
    withdrawable = waiting;
    sendMessage('gizli');
    const cmid = rows()[1].cmid as string;
    deleteMessage(cmid);
    expect(rows().map((m) => m.id)).toEqual(['m4']);
    expect(withdrawn).toEqual(waiting ? [cmid] : []);
    // What the server sends of it, if it got it: the echo, the acknowledgement, a page.
    applyIncomingMessages('c1', [core(5, { id: 's5', senderId: ME.userId, clientMessageId: cmid })], false);
    onMessageAck({ clientMessageId: cmid, serverMessageId: 's5', serverSeq: 5, status: 'delivered' });
    setState({ loadedConvs: {} });
    // A page names it by its client id; once acknowledged, the server id alone is enough.
    const page = { id: 's5', conversationId: 'c1', seq: 5, senderId: ME.userId, senderName: ME.name, type: 'text' };
    vi.spyOn(api, 'messages').mockResolvedValue({
      items: [{ ...page, text: 'gizli', sentAt: 't', clientMessageId: waiting ? cmid : null }],
      hasMore: false,
    });
    await loadMessages('c1');
    expect(rows().map((m) => m.id)).toEqual(['m4']);
  });
});

describe('presence', () => {
  it('keeps the status message when absent, clears it with null, and "away" does not become my status', () => {
    setState({ directory: [{ userId: PEER, statusMessage: 'toplantıda' }], myStatus: 'busy' });
    onPresence({ userId: PEER, online: true, status: 'busy' });
    expect(getState().directory[0]).toMatchObject({ online: true, status: 'busy', statusMessage: 'toplantıda' });
    expect(getState().chats[0]).toMatchObject({ online: true, status: 'busy' });
    onPresence({ userId: PEER, online: true, statusMessage: null });
    expect(getState().directory[0].statusMessage).toBe('');
    expect(getState().presence[PEER].status).toBe('busy');
    onPresence({ userId: ME.userId, online: true, status: 'away', statusMessage: null });
    expect(getState().myStatus).toBe('busy');
    expect(getState().statusMessage).toBe('Müsait');
  });
});
