import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CoreMessage } from './coreMessage';
import { ConversationCursorStore, DeltaSync, syncCursorKey, type MessagePageResult } from './DeltaSync';
import { MessageOrderManager } from './MessageOrderManager';
import { captureConsole, type CapturedConsole } from './testing/console';
import { MemoryStorage } from './testing/memoryStorage';

let out: CapturedConsole;

function msg(seq: number, convId = 'c', tag = 'rest'): CoreMessage {
  return {
    id: `m${seq}`,
    convId,
    seq,
    senderId: 'u',
    type: 'text',
    body: tag,
    createdAt: '',
    extraData: { senderName: 'U' },
  };
}

interface Rig {
  om: MessageOrderManager;
  delivered: Array<{ convId: string; seqs: number[]; bodies: string[] }>;
  gaps: Array<[string, number, number]>;
}

function rig(watchdogMs?: number): Rig {
  const om = new MessageOrderManager(watchdogMs);
  const r: Rig = { om, delivered: [], gaps: [] };
  om.onMessage((convId, list) =>
    r.delivered.push({ convId, seqs: list.map((m) => m.seq), bodies: list.map((m) => m.body) }),
  );
  om.onGap((c, last, seq) => r.gaps.push([c, last, seq]));
  return r;
}

const seqs = (r: Rig) => r.delivered.map((d) => d.seqs);

beforeEach(() => {
  vi.useFakeTimers();
  out = captureConsole();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('MessageOrderManager', () => {
  it('delivers a first message with seq 1 to an unseeded conversation and seeds it', () => {
    const r = rig();
    r.om.handleRealtimeMessage(msg(1));
    expect(seqs(r)).toEqual([[1]]);
    expect(r.om.isSeeded('c')).toBe(true);
  });

  it('holds a first message past 1, reports the gap with -1 and delivers 1 to 5 after the repair', () => {
    const r = rig();
    r.om.handleRealtimeMessage(msg(5, 'c', 'push'));
    expect(r.gaps).toEqual([['c', -1, 5]]);
    expect(r.om.isSyncing('c')).toBe(true);
    r.om.completeSync(
      'c',
      [1, 2, 3, 4, 5].map((s) => msg(s)),
    );
    expect(seqs(r)).toEqual([[1, 2, 3, 4, 5]]);
    expect(r.delivered[0].bodies[4]).toBe('push');
    expect(r.om.getLastDeliveredSeq('c')).toBe(5);
  });

  it('drops old seqs, holds behind a gap, and merges pushed and fetched copies into one each', () => {
    const r = rig();
    r.om.seedLastSeq('c', 10);
    r.om.handleRealtimeMessage(msg(10, 'c', 'push'));
    r.om.handleRealtimeMessage(msg(9, 'c', 'push'));
    r.om.handleRealtimeMessage(msg(11, 'c', 'push'));
    r.om.handleRealtimeMessage(msg(13, 'c', 'push'));
    r.om.handleRealtimeMessage(msg(12, 'c', 'push'));
    expect(seqs(r)).toEqual([[11]]);
    expect(r.gaps).toEqual([['c', 11, 13]]);
    r.om.completeSync('c', [msg(12), msg(13)]);
    expect(seqs(r)).toEqual([[11], [12, 13]]);
    expect(r.delivered[1].bodies).toEqual(['push', 'push']);
    expect(r.om.getStats()).toMatchObject({ duplicatesRemoved: 4, gapsDetected: 1 });
  });

  it('holds a message that continues the sequence while its conversation is being repaired', () => {
    const r = rig();
    r.om.seedLastSeq('c', 3);
    r.om.startSync('c');
    r.om.handleRealtimeMessage(msg(4));
    expect(seqs(r)).toEqual([]);
    expect(r.om.getBufferedCount('c')).toBe(1);
  });

  it('a failed repair delivers the held run up to the first hole and discards the rest', () => {
    const r = rig();
    r.om.seedLastSeq('c', 11);
    r.om.startSync('c');
    for (const s of [12, 13, 15]) r.om.handleRealtimeMessage(msg(s));
    r.om.cancelSync('c');
    expect(seqs(r)).toEqual([[12, 13]]);
    expect(r.om.getLastDeliveredSeq('c')).toBe(13);
    expect(out.has('held 1 behind a hole (watermark pinned at 13)')).toBe(true);
  });

  it('the watchdog delivers past the hole without moving the watermark; the late repair fills it', () => {
    const r = rig();
    r.om.seedLastSeq('c', 11);
    r.om.startSync('c');
    for (const s of [12, 13, 15]) r.om.handleRealtimeMessage(msg(s));
    vi.advanceTimersByTime(30000);
    expect(seqs(r)).toEqual([[12, 13, 15]]);
    expect(r.om.getLastDeliveredSeq('c')).toBe(13);
    r.om.completeSync(
      'c',
      [12, 13, 14, 15].map((s) => msg(s)),
    );
    expect(seqs(r)).toEqual([
      [12, 13, 15],
      [14, 15],
    ]);
    expect(r.om.getLastDeliveredSeq('c')).toBe(15);
  });

  it('a merge does not move the watermark past a hole it did not fill, and asks for another repair', () => {
    const r = rig();
    r.om.seedLastSeq('c', 11);
    r.om.handleRealtimeMessage(msg(13, 'c', 'push'));
    r.om.handleRealtimeMessage(msg(15, 'c', 'push'));
    r.gaps = [];
    // The repair found 12 and 13 only: 14 is still missing, 15 was pushed.
    r.om.completeSync('c', [msg(12), msg(13)]);
    expect(seqs(r)).toEqual([[12, 13, 15]]);
    expect(r.om.getLastDeliveredSeq('c')).toBe(13);
    expect(r.gaps).toEqual([['c', 13, 15]]);
    // The missing message pushed later is delivered, not dropped as already seen.
    r.om.handleRealtimeMessage(msg(14, 'c', 'push'));
    expect(seqs(r).at(-1)).toEqual([14]);
  });

  it.each([[1.5], [Number.NaN], ['7' as unknown as number], [undefined as unknown as number]])(
    'drops a message whose seq is %s and keeps ordering on',
    (bad) => {
      const r = rig();
      r.om.seedLastSeq('c', 3);
      r.om.handleRealtimeMessage({ ...msg(0), seq: bad });
      r.om.handleRealtimeMessage(msg(4));
      r.om.handleRealtimeMessage(msg(6));
      expect(seqs(r)).toEqual([[4]]);
      expect(r.gaps).toEqual([['c', 4, 6]]);
      expect(out.has('is not an integer')).toBe(true);
    },
  );
});

describe('DeltaSync', () => {
  interface SyncRig extends Rig {
    storage: MemoryStorage;
    ds: DeltaSync;
    requests: Array<[string, number, number]>;
    pages: (convId: string, after: number) => Promise<MessagePageResult>;
  }

  function syncRig(server: Record<string, number[]>, ids: string[] = Object.keys(server)): SyncRig {
    const base = rig();
    const storage = new MemoryStorage();
    const r = base as SyncRig;
    r.storage = storage;
    r.requests = [];
    r.pages = async (convId, after) => {
      const all = (server[convId] ?? []).filter((s) => s > after);
      const page = all.slice(0, 100);
      return { messages: page.map((s) => msg(s, convId)), hasMore: all.length > 100 };
    };
    r.ds = new DeltaSync({
      storage,
      orderManager: base.om,
      api: {
        fetchMessagesAfterSeq: (convId, after, limit) => {
          r.requests.push([convId, after, limit]);
          return r.pages(convId, after);
        },
      },
      getActiveConversationIds: async () => ids,
    });
    base.om.onGap((convId) => void r.ds.syncConversation(convId));
    return r;
  }

  it('repairs a gap after the stored cursor when it is larger, pages by 100 and advances the cursor', async () => {
    const server = { c: Array.from({ length: 250 }, (_, i) => i + 1) };
    const r = syncRig(server);
    r.om.seedLastSeq('c', 11);
    await r.storage.setSyncCursor(syncCursorKey('c'), 20);
    expect(await r.ds.syncConversation('c')).toBe(230);
    expect(r.requests).toEqual([
      ['c', 20, 100],
      ['c', 120, 100],
      ['c', 220, 100],
    ]);
    expect(await r.storage.getSyncCursor(syncCursorKey('c'))).toBe(250);
    expect(r.om.getLastDeliveredSeq('c')).toBe(250);
  });

  it('gives up after four failed tries 1000, 2000 and 4000 ms apart, leaving the cursor alone', async () => {
    const r = syncRig({});
    const times: number[] = [];
    const t0 = Date.now();
    r.pages = async () => {
      times.push(Date.now() - t0);
      throw new Error('HTTP 500');
    };
    r.om.seedLastSeq('c', 11);
    r.om.startSync('c');
    for (const s of [12, 13, 15]) r.om.handleRealtimeMessage(msg(s));
    const done = r.ds.syncConversation('c');
    await vi.advanceTimersByTimeAsync(7000);
    expect(await done).toBe(0);
    expect(times).toEqual([0, 1000, 3000, 7000]);
    expect(seqs(r)).toEqual([[12, 13]]);
    expect(await r.storage.getSyncCursor(syncCursorKey('c'))).toBeNull();
  });

  it('fails a page request that never answers after 30000 ms', async () => {
    const r = syncRig({});
    r.pages = () => new Promise(() => {});
    const done = r.ds.syncConversation('c');
    await vi.advanceTimersByTimeAsync(4 * 30000 + 7000);
    expect(await done).toBe(0);
    expect(out.has('Sync timeout')).toBe(true);
  });

  it('runs exactly one follow-up for two gap reports during a repair', async () => {
    const server = { c: [1, 2, 3, 4, 5, 6, 7, 8] };
    const r = syncRig(server);
    let release: () => void = () => {};
    const realPages = r.pages;
    r.pages = (convId, after) => new Promise((res) => (release = () => res(realPages(convId, after))));
    r.om.seedLastSeq('c', 2);
    r.om.handleRealtimeMessage(msg(4));
    await vi.advanceTimersByTimeAsync(0);
    void r.ds.syncConversation('c');
    void r.ds.syncConversation('c');
    release();
    await vi.advanceTimersByTimeAsync(0);
    r.pages = realPages;
    await vi.advanceTimersByTimeAsync(0);
    expect(r.requests.map((q) => q[1])).toEqual([2, 8]);
    expect(out.lines.filter((l) => l.includes('Running queued follow-up sync for c'))).toHaveLength(1);
  });

  it('repairs every conversation three at a time and ignores a second sync of all meanwhile', async () => {
    const server = { a: [1], b: [1], c: [1], d: [1], e: [1] };
    const r = syncRig(server);
    const running = new Set<string>();
    let peak = 0;
    const realPages = r.pages;
    r.pages = async (convId, after) => {
      running.add(convId);
      peak = Math.max(peak, running.size);
      await new Promise((res) => setTimeout(res, 10));
      running.delete(convId);
      return realPages(convId, after);
    };
    const all = r.ds.syncAllConversations();
    expect((await r.ds.syncAllConversations()).size).toBe(0);
    await vi.advanceTimersByTimeAsync(100);
    const results = await all;
    expect(peak).toBe(3);
    expect([...results.entries()]).toEqual(
      ['a', 'b', 'c', 'd', 'e'].map((id) => [id, { success: true, messageCount: 1 }]),
    );
    expect(out.has('[DeltaSync] Sync already in progress')).toBe(true);
  });

  it('leaves a cursor that was raised past its pages during the repair where it is', async () => {
    const r = syncRig({ c: Array.from({ length: 20 }, (_, i) => i + 1) });
    await r.storage.setSyncCursor(syncCursorKey('c'), 10);
    let release: () => void = () => {};
    const realPages = r.pages;
    r.pages = (convId, after) => new Promise((res) => (release = () => res(realPages(convId, after))));
    const done = r.ds.syncConversation('c');
    await vi.advanceTimersByTimeAsync(0);
    await new ConversationCursorStore(r.storage).noteCursor('c', 30);
    release();
    expect(await done).toBe(10);
    expect(await r.storage.getSyncCursor(syncCursorKey('c'))).toBe(30);
  });

  it('cancel aborts a running repair without touching the cursor', async () => {
    const r = syncRig({ c: [1, 2] });
    let release: () => void = () => {};
    const realPages = r.pages;
    r.pages = (convId, after) => new Promise((res) => (release = () => res(realPages(convId, after))));
    const done = r.ds.syncConversation('c');
    await vi.advanceTimersByTimeAsync(0);
    r.ds.cancel();
    release();
    expect(await done).toBe(0);
    expect(await r.storage.getSyncCursor(syncCursorKey('c'))).toBeNull();
  });
});

describe('ConversationCursorStore', () => {
  it('only raises a cursor and seeds the order manager from stored ones', async () => {
    const storage = new MemoryStorage();
    const cs = new ConversationCursorStore(storage);
    expect(await cs.noteCursor('a', 5)).toBe(5);
    expect(await cs.noteCursor('a', 3)).toBe(5);
    const om = new MessageOrderManager();
    expect(await cs.seedOrderManager(om, ['a', 'b'])).toBe(1);
    expect(om.getLastDeliveredSeq('a')).toBe(5);
  });

  it('two raises on their way at once leave the higher one', async () => {
    const storage = new MemoryStorage();
    const cs = new ConversationCursorStore(storage);
    await cs.noteCursor('a', 3);
    const answers = await Promise.all([cs.noteCursor('a', 10), cs.noteCursor('a', 5)]);
    expect([await cs.getCursor('a'), answers]).toEqual([10, [10, 10]]);
  });
});
