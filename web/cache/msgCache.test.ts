import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackend } from '../platform/native';
import { createTestBackend, type TestBackend } from '../platform/testing/testBackend';
import { createRig, HOST, storeSession, type SessionTestRig } from '../session/testSupport';
import { clearSession } from '../session';
import type { CoreMessage } from '../realtime';
import { buildMatchQuery, cacheLatestPage, cacheRange, openMessageCache, resetCacheStateForTesting, searchCache, searchSnippet, upsertCachedMessages, wipeMessageCache } from './msgCache';
import { backfillGaps, cancelBackfill, startBackfill } from './backfill';

const msg = (seq: number, convId = 'c1'): CoreMessage => ({ id: `m${seq}`, convId, seq, senderId: 'u', type: 'text', body: `b${seq}`, createdAt: 't', extraData: { senderName: 'U' } });

describe('search query', () => {
  it.each([
    ['merhaba dünya', '"merhaba*" "dünya*"'],
    ['  IŞIK  ', '"ışık*"'],
    ['İstanbul', '"istanbul*"'],
    ['a"b OR c*', '"a*" "b*" "or*" "c*"'],
    ['NEAR(x y) ^col: -z', '"near*" "x*" "y*" "col*" "z*"'],
    ['snake_case 42', '"snake_case*" "42*"'],
    ['"); DROP TABLE messages;--', '"drop*" "table*" "messages*"'],
    ['!!! ... ???', null],
    ['', null],
  ])('builds %j as %j', (text, expected) => {
    expect(buildMatchQuery(text)).toBe(expected);
  });

  it('gives no hits for a text without words, without asking the native side', async () => {
    const backend = createTestBackend({ label: 'main', handlers: { msgdb_open: () => null, msgdb_search: () => ({ total: 9, items: [] }) } });
    setBackend(backend);
    resetCacheStateForTesting();
    await openMessageCache('u', 'acme', HOST);
    expect(await searchCache('?!')).toEqual({ total: 0, items: [] });
    expect(backend.callsTo('msgdb_search')).toHaveLength(0);
    await searchCache('rapor', { convId: 'c1' });
    expect(backend.callsTo('msgdb_search')[0].args).toEqual({ matchQ: '"rapor*"', convId: 'c1', limit: 80, offset: 0 });
  });
});

describe('searchSnippet', () => {
  const long = `${'a'.repeat(100)} hedef ${'b'.repeat(200)}`;
  it('cuts around the hit with ellipses on cut ends only', () => {
    const s = searchSnippet(long, 'hedef');
    expect(s.startsWith('…')).toBe(true);
    expect(s.endsWith('…')).toBe(true);
    expect(s).toContain('hedef');
    expect(searchSnippet(`kısa hedef ${'c'.repeat(200)}`, 'hedef').startsWith('…')).toBe(false);
    expect(searchSnippet('yok burada', 'hedef')).toBe('yok burada');
  });
});

describe('cache calls', () => {
  let backend: TestBackend;
  beforeEach(async () => {
    backend = createTestBackend({
      label: 'main',
      handlers: {
        msgdb_open: () => null,
        msgdb_wipe: () => null,
        msgdb_upsert: () => null,
        msgdb_latest_page: () => [JSON.stringify(msg(1)), '{broken'],
        msgdb_range: () => ({ contiguous: false, wires: [] }),
      },
    });
    setBackend(backend);
    resetCacheStateForTesting();
  });

  it('does nothing while closed, and opens once per owner', async () => {
    await upsertCachedMessages([msg(1)]);
    expect(await cacheLatestPage('c1')).toEqual([]);
    expect(backend.calls).toHaveLength(0);
    await openMessageCache('u', 'acme', HOST);
    await openMessageCache('u', 'acme', HOST);
    expect(backend.callsTo('msgdb_open')).toHaveLength(1);
    expect((await cacheLatestPage('c1')).map((m) => m.id)).toEqual(['m1']);
    expect(await cacheRange('c1', 1, 5)).toBeNull();
  });

  it('writes in batches of 200 and stops quietly at the first failure', async () => {
    await openMessageCache('u', 'acme', HOST);
    let n = 0;
    backend.handle('msgdb_upsert', () => {
      n += 1;
      if (n === 2) throw 'disk full';
      return null;
    });
    await expect(upsertCachedMessages(Array.from({ length: 650 }, (_, i) => msg(i + 1)))).resolves.toBeUndefined();
    expect(backend.callsTo('msgdb_upsert').map((c) => (c.args.items as unknown[]).length)).toEqual([200, 200]);
  });

  it('a wipe closes the cache', async () => {
    await openMessageCache('u', 'acme', HOST);
    await wipeMessageCache();
    await upsertCachedMessages([msg(1)]);
    expect(backend.callsTo('msgdb_upsert')).toHaveLength(0);
  });
});

describe('back-fill', () => {
  let rig: SessionTestRig;
  const pages: string[] = [];
  let times: number[] = [];

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
    rig = createRig({ label: 'main' });
    for (const cmd of ['msgdb_open', 'msgdb_upsert', 'msgdb_set_backfill_done']) rig.backend.handle(cmd, () => null);
    setBackend(rig.backend);
    await clearSession();
    storeSession(rig);
    resetCacheStateForTesting();
    await openMessageCache('u', 'acme', HOST);
    pages.length = 0;
    times = [];
    // A conversation of 120 messages, served 50 at a time, newest first.
    rig.serve((req) => {
      const before = Number(req.query.get('beforeSeq') ?? 121);
      pages.push(`${req.path.split('/')[2]}<${before}`);
      times.push(Date.now());
      const seqs = [];
      for (let s = before - 1; s >= Math.max(1, before - 50); s--) seqs.push(s);
      const convId = req.path.split('/')[2];
      return { json: { items: seqs.map((s) => ({ id: `m${s}`, conversationId: convId, seq: s, senderId: 'u', senderName: 'U', type: 'text', text: 't', sentAt: 't' })), hasMore: seqs.at(-1)! > 1 } };
    });
  });

  afterEach(() => vi.useRealTimers());

  it('pages an empty conversation from its newest page back to seq 1, 350 ms apart, and marks it done', async () => {
    let stats = { minSeq: null as number | null, maxSeq: null, count: 0, backfillDone: false };
    rig.backend.handle('msgdb_conv_stats', () => stats);
    rig.backend.handle('msgdb_gaps', () => []);
    rig.backend.handle('msgdb_upsert', ({ items }) => {
      const seqs = (items as Array<{ seq: number }>).map((r) => r.seq);
      stats = { ...stats, count: stats.count + seqs.length, minSeq: Math.min(stats.minSeq ?? Infinity, ...seqs) };
      return null;
    });
    const run = startBackfill(() => ['c1']);
    await vi.runAllTimersAsync();
    await run;
    expect(pages).toEqual(['c1<121', 'c1<71', 'c1<21']);
    expect(times.slice(1).map((t, i) => t - times[i])).toEqual([350, 350]);
    expect(rig.backend.callsTo('msgdb_set_backfill_done').map((c) => c.args)).toEqual([{ convId: 'c1', done: true }]);
  });

  it('fills a gap from seq 51 to 120 by paging backwards from 121 until it reaches 51', async () => {
    rig.backend.handle('msgdb_gaps', () => [[51, 120]]);
    const run = backfillGaps('c1');
    await vi.runAllTimersAsync();
    await run;
    expect(pages).toEqual(['c1<121', 'c1<71']);
  });

  it('a conversation whose oldest cached seq is 1 is marked done without requests', async () => {
    rig.backend.handle('msgdb_conv_stats', () => ({ minSeq: 1, maxSeq: 9, count: 9, backfillDone: false }));
    rig.backend.handle('msgdb_gaps', () => []);
    const run = startBackfill(() => ['c1']);
    await vi.runAllTimersAsync();
    await run;
    expect(pages).toEqual([]);
    expect(rig.backend.callsTo('msgdb_set_backfill_done')).toHaveLength(1);
  });

  it('a second start stops the first at its next check', async () => {
    rig.backend.handle('msgdb_conv_stats', () => ({ minSeq: null, maxSeq: null, count: 0, backfillDone: false }));
    rig.backend.handle('msgdb_gaps', () => []);
    void startBackfill(() => ['a', 'b', 'c']);
    await vi.advanceTimersByTimeAsync(10);
    cancelBackfill();
    void startBackfill(() => ['z']);
    await vi.runAllTimersAsync();
    expect(pages.filter((p) => p.startsWith('b') || p.startsWith('c'))).toEqual([]);
    expect(pages.some((p) => p.startsWith('z'))).toBe(true);
  });
});
