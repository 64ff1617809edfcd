import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MessageQueue, type MessageQueueConfig, type SendOutcome } from './MessageQueue';
import { setRandomSource } from './random';
import { captureConsole, type CapturedConsole } from './testing/console';
import { MemoryStorage } from './testing/memoryStorage';
import { WebStorageAdapter } from './WebStorageAdapter';
import type { QueuedMessage, StorageAdapter } from './storage';

interface Call {
  record: QueuedMessage;
  at: number;
  resolve(outcome: SendOutcome): void;
  reject(error: Error): void;
}

let out: CapturedConsole;
let calls: Call[];
let failed: QueuedMessage[];
let t0: number;

function makeQueue(
  storage: StorageAdapter = new MemoryStorage(),
  config: Partial<MessageQueueConfig> = {},
): MessageQueue {
  const q = new MessageQueue(storage, config);
  q.setSendFunction(
    (record) =>
      new Promise<SendOutcome>((resolve, reject) => {
        calls.push({ record, at: Date.now() - t0, resolve, reject });
      }),
  );
  q.onFailed((m) => failed.push(m));
  return q;
}

// The server stores the message and acknowledges it inside the send, as the facade's transport does.
async function deliver(
  q: MessageQueue,
  call: Call,
  seq = 1,
  status: 'delivered' | 'duplicate' = 'delivered',
): Promise<void> {
  await q.handleAck({
    clientMessageId: call.record.clientMessageId,
    serverMessageId: `s${seq}`,
    serverSeq: seq,
    status,
  });
  call.resolve({ ackReceived: true });
  await settle();
}

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  out = captureConsole();
  calls = [];
  failed = [];
  t0 = Date.now();
  setRandomSource(() => 0);
});
afterEach(() => {
  setRandomSource(null);
  vi.useRealTimers();
});

describe('MessageQueue sending', () => {
  it('sends nothing while paused and everything in writing order after resume', async () => {
    const q = makeQueue();
    await q.enqueue({ conversationId: 'c1', body: 'a' });
    await q.enqueue({ conversationId: 'c1', body: 'b' });
    await settle();
    expect(calls).toHaveLength(0);
    q.resume();
    await settle();
    expect(calls.map((c) => c.record.body)).toEqual(['a']);
    await deliver(q, calls[0], 1);
    expect(calls.map((c) => c.record.body)).toEqual(['a', 'b']);
    await deliver(q, calls[1], 2);
    expect(q.getMessages()).toEqual([]);
  });

  it('sends a message written while another awaits its acknowledgement right after that one', async () => {
    const q = makeQueue();
    q.resume();
    await q.enqueue({ conversationId: 'c1', body: 'a' });
    await settle();
    await q.enqueue({ conversationId: 'c2', body: 'b' });
    await settle();
    expect(calls).toHaveLength(1);
    await deliver(q, calls[0]);
    expect(calls.map((c) => c.record.body)).toEqual(['a', 'b']);
  });

  it('counts a duplicate acknowledgement as sent and ignores one for an unknown id', async () => {
    const q = makeQueue();
    const sent: QueuedMessage[] = [];
    q.onSent((m) => sent.push(m));
    q.resume();
    await q.enqueue({ conversationId: 'c1', body: 'a' });
    await settle();
    await q.handleAck({ clientMessageId: 'nobody', status: 'delivered' });
    expect(out.has('[MessageQueue] Duplicate or late ACK ignored: nobody')).toBe(true);
    await deliver(q, calls[0], 7, 'duplicate');
    expect(sent.map((m) => [m.status, m.serverSeq])).toEqual([['duplicate', 7]]);
    expect(q.getMessages()).toEqual([]);
  });

  it('keeps a later message of a conversation back until the earlier one has settled', async () => {
    const q = makeQueue();
    await q.enqueue({ conversationId: 'c1', body: 'a' });
    await q.enqueue({ conversationId: 'c1', body: 'b' });
    await q.enqueue({ conversationId: 'c2', body: 'x' });
    q.resume();
    await settle();
    calls[0].reject(new Error('BUSY'));
    await settle();
    // 'a' waits for its retry; 'b' must not overtake it, 'x' of another conversation may go.
    expect(calls.map((c) => c.record.body)).toEqual(['a', 'x']);
    await deliver(q, calls[1]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.map((c) => c.record.body)).toEqual(['a', 'x', 'a']);
    await deliver(q, calls[2], 1);
    expect(calls.map((c) => c.record.body)).toEqual(['a', 'x', 'a', 'b']);
  });
});

describe('MessageQueue retry of a failed message', () => {
  // The transport acknowledges inside the send, by the client message id, as `sendQueued` does.
  async function acknowledge(q: MessageQueue, call: Call, seq: number): Promise<void> {
    await q.handleAck(
      { clientMessageId: call.record.clientMessageId, serverMessageId: `s${seq}`, serverSeq: seq, status: 'delivered' },
      call.record.id,
    );
    call.resolve({ ackReceived: true });
    await settle();
  }

  it.each([
    ['text', { type: 'text' }],
    ['file', { type: 'file', fileRef: 'f1' }],
  ])(
    'a %s message refused for good and enqueued again settles, and the next one of its conversation goes',
    async (_kind, fields) => {
      const storage = new MemoryStorage();
      const q = makeQueue(storage);
      q.resume();
      await q.enqueue({ conversationId: 'c1', body: 'a', clientMessageId: 'k-a', ...fields });
      await settle();
      calls[0].reject(new Error('PERMANENT:NOT_MEMBER'));
      await settle();
      expect(failed.map((m) => m.clientMessageId)).toEqual(['k-a']);
      // The user's retry: the same client message id again.
      await q.enqueue({ conversationId: 'c1', body: 'a', clientMessageId: 'k-a', ...fields });
      await settle();
      expect(calls).toHaveLength(2);
      await acknowledge(q, calls[1], 1);
      await q.enqueue({ conversationId: 'c1', body: 'b', clientMessageId: 'k-b' });
      await settle();
      expect(calls.map((c) => c.record.body)).toEqual(['a', 'a', 'b']);
      await acknowledge(q, calls[2], 2);
      expect(q.getMessages()).toEqual([]);
      expect(await storage.getQueuedMessages()).toEqual([]);
    },
  );

  it('takes an acknowledgement by client message id alone for the record that was sent', async () => {
    const q = makeQueue();
    q.resume();
    await q.enqueue({ conversationId: 'c1', body: 'a', clientMessageId: 'k-a' });
    await settle();
    calls[0].reject(new Error('PERMANENT:NOT_MEMBER'));
    await settle();
    await q.enqueue({ conversationId: 'c1', body: 'a', clientMessageId: 'k-a' });
    await settle();
    await deliver(q, calls[1], 1);
    await q.enqueue({ conversationId: 'c1', body: 'b' });
    await settle();
    expect(calls.map((c) => c.record.body)).toEqual(['a', 'a', 'b']);
  });

  it('does not send a message twice when it is enqueued again while it still waits', async () => {
    const q = makeQueue();
    const first = await q.enqueue({ conversationId: 'c1', body: 'a', clientMessageId: 'k-a' });
    const again = await q.enqueue({ conversationId: 'c1', body: 'a', clientMessageId: 'k-a' });
    expect(again.id).toBe(first.id);
    q.resume();
    await settle();
    await deliver(q, calls[0], 1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(1);
  });
});

describe('MessageQueue withdrawal', () => {
  it('takes a message that has not gone out out of memory and storage; one on its way stays', async () => {
    const storage = new MemoryStorage();
    const q = makeQueue(storage);
    await q.enqueue({ conversationId: 'c1', body: 'a', clientMessageId: 'k-a' });
    await q.enqueue({ conversationId: 'c1', body: 'b', clientMessageId: 'k-b' });
    await q.enqueue({ conversationId: 'c2', body: 'x', clientMessageId: 'k-x' });
    expect(q.withdraw('k-b')).toBe(true);
    expect(q.withdraw('k-b')).toBe(false);
    q.resume();
    await settle();
    // In flight: the server may already hold it, so its acknowledgement decides.
    expect(q.withdraw('k-a')).toBe(false);
    await deliver(q, calls[0]);
    await deliver(q, calls[1], 2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls.map((c) => c.record.body)).toEqual(['a', 'x']);
    expect(await storage.getQueuedMessages()).toEqual([]);
  });
});

describe('MessageQueue failure table', () => {
  async function oneMessage(config: Partial<MessageQueueConfig> = {}): Promise<MessageQueue> {
    const q = makeQueue(new MemoryStorage(), config);
    q.resume();
    await q.enqueue({ conversationId: 'c1', body: 'a' });
    await settle();
    return q;
  }

  it('tries a message without acknowledgement three times, 1000 to 1300 and 2000 to 2600 ms apart, then fails it', async () => {
    setRandomSource(() => 0.5);
    const q = await oneMessage();
    calls[0].reject(new Error('ACK_TIMEOUT'));
    await settle();
    await vi.advanceTimersByTimeAsync(1150);
    calls[1].reject(new Error('ACK_TIMEOUT'));
    await settle();
    await vi.advanceTimersByTimeAsync(2299);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    calls[2].reject(new Error('ACK_TIMEOUT'));
    await settle();
    expect(calls.map((c) => c.at)).toEqual([0, 1150, 3450]);
    expect(failed.map((m) => m.error)).toEqual(['ACK timeout']);
    expect(q.getMessages()[0].status).toBe('failed');
  });

  it('waits 5000, 10000, 20000, 40000, 60000, 60000, 60000 ms between rate-limited tries, then fails', async () => {
    await oneMessage();
    const waits = [5000, 10000, 20000, 40000, 60000, 60000, 60000];
    for (const [i, wait] of waits.entries()) {
      calls[i].reject(new Error('RATE_LIMITED'));
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(calls).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toHaveLength(i + 2);
    }
    calls[7].reject(new Error('RATE_LIMITED'));
    await settle();
    expect(failed.map((m) => m.error)).toEqual(['Rate limited (retry budget exhausted)']);
  });

  it('does not count a try refused as an expired session and waits for the next resume', async () => {
    const q = await oneMessage();
    q.pause();
    calls[0].reject(new Error('Session expired'));
    await settle();
    expect(q.getMessages()[0]).toMatchObject({ status: 'pending', retryCount: 0 });
    expect(q.getRetryTimerCount()).toBe(0);
    q.resume();
    await settle();
    expect(calls).toHaveLength(2);
  });

  it('fails at once on a permanent refusal with the code as error', async () => {
    await oneMessage();
    calls[0].reject(new Error('PERMANENT:NOT_MEMBER'));
    await settle();
    expect(failed.map((m) => m.error)).toEqual(['NOT_MEMBER']);
  });

  it('retries any other refusal and fails with its code after the third try', async () => {
    await oneMessage();
    for (let i = 0; i < 3; i++) {
      calls[i].reject(new Error('VALIDATION_FAILED'));
      await vi.advanceTimersByTimeAsync(5000);
    }
    expect(calls).toHaveLength(3);
    expect(failed.map((m) => m.error)).toEqual(['VALIDATION_FAILED']);
  });

  it('unlocks the queue when a send never settles', async () => {
    const q = makeQueue();
    await q.enqueue({ conversationId: 'c1', body: 'a' });
    await q.enqueue({ conversationId: 'c2', body: 'b' });
    q.resume();
    await vi.advanceTimersByTimeAsync(45000);
    expect(out.has('[MessageQueue] Send watchdog tripped for')).toBe(true);
    expect(calls.map((c) => c.record.body)).toEqual(['a', 'b']);
    expect(q.getMessages().find((m) => m.body === 'a')?.error).toBe('Send watchdog timeout');
  });

  it('retries after 30000 ms when the acknowledgement carried no data, failing the third time', async () => {
    const storage = new MemoryStorage();
    const q = makeQueue(storage);
    q.resume();
    const rec = await q.enqueue({ conversationId: 'c1', body: 'a' });
    await settle();
    for (let i = 0; i < 3; i++) {
      calls[i].resolve({ ackReceived: false });
      await vi.advanceTimersByTimeAsync(30000 + 3000);
    }
    expect(calls).toHaveLength(3);
    expect(failed.map((m) => m.error)).toEqual(['ACK timeout']);
    expect(storage.messages.get(rec.id)).toMatchObject({ status: 'failed', error: 'Max retries exceeded' });
  });
});

describe('MessageQueue limits and expiry', () => {
  it('evicts the oldest pending message of a conversation at the 51st', async () => {
    const storage = new MemoryStorage();
    const q = makeQueue(storage);
    const first = await q.enqueue({ conversationId: 'c1', body: '0' });
    for (let i = 1; i < 50; i++) await q.enqueue({ conversationId: 'c1', body: String(i) });
    expect(failed).toEqual([]);
    await q.enqueue({ conversationId: 'c1', body: '50' });
    expect(failed.map((m) => [m.id, m.error])).toEqual([[first.id, 'Per-conversation queue limit exceeded']]);
    expect(q.getMessages().filter((m) => m.status === 'pending')).toHaveLength(50);
    expect(storage.messages.get(first.id)?.status).toBe('failed');
    // Its retry takes its place, in memory and in storage.
    await q.enqueue({ conversationId: 'c1', body: '0', clientMessageId: first.clientMessageId });
    expect(storage.messages.has(first.id)).toBe(false);
  });

  it('refuses the 51st without eviction', async () => {
    const q = makeQueue(new MemoryStorage(), { enableLRUEviction: false });
    for (let i = 0; i < 50; i++) await q.enqueue({ conversationId: 'c1', body: String(i) });
    await expect(q.enqueue({ conversationId: 'c1', body: 'x' })).rejects.toThrow(
      'Message queue full for conversation c1',
    );
  });

  it('evicts the oldest pending message of all at the global limit', async () => {
    const q = makeQueue(new MemoryStorage(), { maxTotalQueueSize: 3 });
    const first = await q.enqueue({ conversationId: 'a', body: '1' });
    await q.enqueue({ conversationId: 'b', body: '2' });
    await q.enqueue({ conversationId: 'c', body: '3' });
    await q.enqueue({ conversationId: 'd', body: '4' });
    expect(failed.map((m) => [m.id, m.error])).toEqual([[first.id, 'Global queue limit exceeded']]);
  });

  it('fails a pending message eight days old at the next sweep', async () => {
    const storage = new MemoryStorage();
    const q = makeQueue(storage);
    await q.initialize();
    const rec = await q.enqueue({ conversationId: 'c1', body: 'old' });
    vi.setSystemTime(Date.now() + 8 * 86400000);
    await vi.advanceTimersByTimeAsync(60000);
    expect(failed.map((m) => m.error)).toEqual(['Message expired (exceeded max age in the outbox)']);
    expect(storage.messages.get(rec.id)?.status).toBe('failed');
    q.destroy();
  });
});

describe('MessageQueue over IndexedDB', () => {
  let n = 0;
  const dbName = () => `outbox-test-${++n}-${Math.random()}`;

  it('loads a record stored as sending as pending, and sends it after resume', async () => {
    const name = dbName();
    const storage = new WebStorageAdapter(name);
    const first = makeQueue(storage);
    const rec = await first.enqueue({ conversationId: 'c1', body: 'hello' });
    await storage.updateMessage(rec.id, { status: 'sending' });
    first.destroy();
    storage.close();

    const reopened = new WebStorageAdapter(name);
    const q = makeQueue(reopened);
    await q.initialize();
    expect(q.getMessages().map((m) => [m.id, m.status])).toEqual([[rec.id, 'pending']]);
    q.resume();
    await settle();
    expect(calls.map((c) => c.record.id)).toEqual([rec.id]);
    await deliver(q, calls[0]);
    expect(await reopened.getQueuedMessages()).toEqual([]);
    q.destroy();
    reopened.close();
  });

  it('quarantines a stored record of an unknown type and keeps failed ones out of the sending', async () => {
    const name = dbName();
    const storage = new WebStorageAdapter(name);
    const base = { conversationId: 'c1', body: 'x', retryCount: 0, maxRetries: 3, lastAttemptAt: null };
    await storage.addMessage({
      ...base,
      id: 'r1',
      clientMessageId: 'k1',
      type: 'sticker',
      status: 'pending',
      createdAt: 1,
    });
    await storage.addMessage({
      ...base,
      id: 'r2',
      clientMessageId: 'k2',
      type: 'text',
      status: 'failed',
      createdAt: 2,
      error: 'NOT_MEMBER',
    });
    await storage.addMessage({
      ...base,
      id: 'r3',
      clientMessageId: 'k3',
      type: 'text',
      status: 'pending',
      createdAt: 3,
    });
    const q = makeQueue(storage);
    await q.initialize();
    expect(failed.map((m) => [m.id, m.error])).toEqual([['r1', 'Unsupported message type: sticker']]);
    expect((await storage.getQueuedMessages()).find((m) => m.id === 'r1')?.status).toBe('failed');
    q.resume();
    await settle();
    expect(calls.map((c) => c.record.id)).toEqual(['r3']);
    expect(await storage.getMessageCountByStatus()).toEqual({ failed: 2, sending: 1 });
    await storage.setSyncCursor('sync:conv:c1', 9);
    await storage.clearAll();
    expect(await storage.getSyncCursor('sync:conv:c1')).toBeNull();
    expect(await storage.getQueuedMessages()).toEqual([]);
    q.destroy();
    storage.close();
  });

  it('sends messages written within one millisecond in writing order after a restart', async () => {
    const name = dbName();
    const storage = new WebStorageAdapter(name);
    const first = makeQueue(storage);
    await Promise.all(Array.from({ length: 12 }, (_, i) => first.enqueue({ conversationId: 'c1', body: `m${i}` })));
    first.destroy();
    storage.close();

    const reopened = new WebStorageAdapter(name);
    const q = makeQueue(reopened);
    await q.initialize();
    q.resume();
    for (let i = 0; i < 12; i++) {
      await settle();
      await deliver(q, calls[i], i + 1);
    }
    expect(calls.map((c) => c.record.body)).toEqual(Array.from({ length: 12 }, (_, i) => `m${i}`));
    q.destroy();
    reopened.close();
  });

  it('reads records stored before they carried a sequence, oldest first and before newer ones', async () => {
    const name = dbName();
    const storage = new WebStorageAdapter(name);
    const base = { conversationId: 'c1', type: 'text', status: 'pending' as const, retryCount: 0, maxRetries: 3 };
    await storage.addMessage({
      ...base,
      id: 'z-old',
      clientMessageId: 'k1',
      body: 'old 1',
      createdAt: 1,
      lastAttemptAt: null,
    });
    await storage.addMessage({
      ...base,
      id: 'a-old',
      clientMessageId: 'k2',
      body: 'old 2',
      createdAt: 2,
      lastAttemptAt: null,
    });
    const q = makeQueue(storage);
    await q.initialize();
    await q.enqueue({ conversationId: 'c1', body: 'new' });
    q.resume();
    for (let i = 0; i < 3; i++) {
      await settle();
      await deliver(q, calls[i], i + 1);
    }
    expect(calls.map((c) => c.record.body)).toEqual(['old 1', 'old 2', 'new']);
    q.destroy();
    storage.close();
  });

  it('keeps the cursors it serves from memory equal to the stored ones', async () => {
    const name = dbName();
    const first = new WebStorageAdapter(name);
    await first.setSyncCursor('sync:conv:c1', 4);
    first.close();

    const storage = new WebStorageAdapter(name);
    // A write that lands while a read is on its way wins over what the read found.
    const reading = storage.getSyncCursor('sync:conv:c1');
    await storage.setSyncCursor('sync:conv:c1', 9);
    expect(await reading).toBe(9);
    expect(await storage.getSyncCursor('sync:conv:c1')).toBe(9);
    expect(await storage.getSyncCursor('sync:conv:none')).toBeNull();
    await storage.setSyncCursor('sync:conv:none', 2);
    expect(await storage.getSyncCursor('sync:conv:none')).toBe(2);
    storage.close();

    const reopened = new WebStorageAdapter(name);
    expect(await reopened.getSyncCursor('sync:conv:c1')).toBe(9);
    expect(await reopened.getSyncCursor('sync:conv:none')).toBe(2);
    await reopened.clearAll();
    expect(await reopened.getSyncCursor('sync:conv:c1')).toBeNull();
    reopened.close();
  });
});
