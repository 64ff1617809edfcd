// My messages through the real outbox: a retry after a refusal, a restart with messages still
// waiting, and failed ones that must neither vanish nor pile up.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OutboxRig } from '../realtime/testing/outboxRig';

let rig: OutboxRig;
vi.mock('../realtime', async (original) => ({
  ...(await original<object>()),
  realtimeEmit: vi.fn(async () => ({ ok: true })),
  sendRealtimeMessage: vi.fn((entry: never) => rig.queue.enqueue(entry)),
  withdrawRealtimeMessage: vi.fn((cmid: string) => rig.queue.withdraw(cmid)),
  withdrawRealtimeConversation: vi.fn((convId: string) => rig.queue.withdrawConversation(convId)),
}));

import { outboxRig } from '../realtime/testing/outboxRig';
import { MemoryStorage } from '../realtime/testing/memoryStorage';
import { getState, setState } from '../store';
import { retryMessage, sendMessage } from './sending';
import { removeConversationLocally } from './receiving';
import { deliverCoreEvent } from '../realtime/testing/deliver';
import { applyIncomingMessages, loadMessages, followRealtime, chat, core, ME, signedInStore } from './testSupport';

const rows = (convId = 'c1') => getState().msgs[convId] ?? [];
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

// The outbox's outcomes reach the conversation layer as the realtime core's news.
function wire(r: OutboxRig): OutboxRig {
  followRealtime();
  r.queue.onAckReceived((ack) => deliverCoreEvent('message-ack', ack));
  r.queue.onFailed((m) => deliverCoreEvent('message-failed', m));
  return r;
}

beforeEach(async () => {
  await signedInStore({ chats: [chat({ lastSeq: 4, myLastReadSeq: 4 })], sel: 'c1', conn: 'connected' });
  rig = wire(outboxRig());
});
afterEach(() => {
  rig.queue.destroy();
  vi.restoreAllMocks();
});

describe('a retried message', () => {
  it('settles when its retry is acknowledged, and the next message of its chat goes', async () => {
    sendMessage('a');
    await settle();
    rig.refuse(0, 'NOT_MEMBER');
    await settle();
    expect(rows().map((m) => [m.text, m.state])).toEqual([['a', 'failed']]);
    retryMessage(rows()[0].id);
    await settle();
    expect(rig.sends()).toHaveLength(2);
    rig.accept(1, 5);
    await settle();
    sendMessage('b');
    await settle();
    expect(rig.sends().map((s) => (s.payload as { body: string }).body)).toEqual(['a', 'a', 'b']);
    rig.accept(2, 6);
    await settle();
    expect(rows().map((m) => [m.text, m.seq, m.state])).toEqual([
      ['a', 5, 'sent'],
      ['b', 6, 'sent'],
    ]);
    expect(await rig.storage.getQueuedMessages()).toEqual([]);
  });
});

describe('the outbox after a restart', () => {
  // Three messages written offline in a run that was then killed.
  async function killedWithThreeQueued(): Promise<MemoryStorage> {
    const storage = new MemoryStorage();
    rig = wire(outboxRig(storage, false));
    setState({ conn: 'offline', msgs: { c1: [] } });
    for (const text of ['bir', 'iki', 'üç']) sendMessage(text);
    await settle();
    rig.queue.destroy();
    await signedInStore({ chats: [chat({ lastSeq: 4, myLastReadSeq: 4 })], sel: 'c1', conn: 'offline' });
    return storage;
  }

  async function restarted(storage: MemoryStorage): Promise<void> {
    rig = wire(outboxRig(storage, false));
    await rig.queue.initialize();
    deliverCoreEvent('outbox-restored', rig.queue.getMessages());
  }

  it('shows the waiting messages as mine, queued, in writing order, and delivers each once in that order', async () => {
    await restarted(await killedWithThreeQueued());
    expect(rows().map((m) => [m.text, m.in, m.state, m.senderId])).toEqual([
      ['bir', false, 'queued', ME.userId],
      ['iki', false, 'queued', ME.userId],
      ['üç', false, 'queued', ME.userId],
    ]);
    expect(getState().chats[0].last).toBe('Siz: üç');
    setState({ conn: 'connected' });
    rig.queue.resume();
    await settle();
    rig.accept(0, 5);
    await settle();
    rig.accept(1, 6);
    await settle();
    rig.refuse(2, 'NOT_MEMBER');
    await settle();
    expect(rig.sends().map((s) => (s.payload as { body: string }).body)).toEqual(['bir', 'iki', 'üç']);
    expect(rows().map((m) => [m.text, m.seq, m.state])).toEqual([
      ['bir', 5, 'sent'],
      ['iki', 6, 'sent'],
      ['üç', undefined, 'failed'],
    ]);
    // Its retry goes once more and settles it.
    retryMessage(rows()[2].id);
    await settle();
    rig.accept(3, 7);
    await settle();
    expect(rows()[2]).toMatchObject({ text: 'üç', seq: 7, state: 'sent' });
    expect(await rig.storage.getQueuedMessages()).toEqual([]);
  });

  it('shows a message that failed before the restart as failed, with what its row showed', async () => {
    const storage = await killedWithThreeQueued();
    const [first] = await storage.getQueuedMessages();
    await storage.updateMessage(first.id, { status: 'failed', error: 'NOT_MEMBER' });
    await restarted(storage);
    expect(rows().map((m) => [m.text, m.state])).toEqual([
      ['bir', 'failed'],
      ['iki', 'queued'],
      ['üç', 'queued'],
    ]);
    expect(rows()[0]).toMatchObject({ id: first.clientMessageId, cmid: first.clientMessageId, who: ME.name });
  });

  it('keeps the cached page of a chat opened offline, with the waiting messages after it', async () => {
    const storage = await killedWithThreeQueued();
    await restarted(storage);
    const cached = [core(3), core(4)].map((m) => JSON.stringify(m));
    rig.queue.destroy();
    const { backend } = await signedInStore({ chats: [chat({ lastSeq: 4 })], sel: 'c1', conn: 'offline' });
    backend.handle('msgdb_latest_page', () => cached);
    await restarted(storage);
    void loadMessages('c1');
    await vi.waitFor(() => expect(rows().map((m) => m.seq ?? m.text)).toEqual([3, 4, 'bir', 'iki', 'üç']));
  });
});

describe('failed messages', () => {
  it('one whose echo came leaves the outbox, so no restart shows it failed again', async () => {
    sendMessage('a');
    await settle();
    rig.refuse(0, 'NOT_MEMBER');
    await settle();
    const cmid = rows()[0].cmid!;
    applyIncomingMessages('c1', [core(5, { id: 's5', senderId: ME.userId, clientMessageId: cmid, body: 'a' })], false);
    expect(rows().map((m) => [m.id, m.state])).toEqual([['s5', 'sent']]);
    expect(rig.queue.getMessages()).toEqual([]);
    expect(await rig.storage.getQueuedMessages()).toEqual([]);
  });

  it('those of a conversation removed for me leave the outbox with it', async () => {
    setState({ chats: [chat({ lastSeq: 4 }), chat({ id: 'c2' })] });
    sendMessage('a');
    await settle();
    rig.refuse(0, 'NOT_MEMBER');
    setState({ sel: 'c2' });
    sendMessage('other');
    await settle();
    removeConversationLocally('c1', { purge: true });
    await settle();
    expect((await rig.storage.getQueuedMessages()).map((m) => [m.conversationId, m.body])).toEqual([['c2', 'other']]);
  });
});
