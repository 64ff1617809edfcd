import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackend } from '../platform/native';
import { createRig, HOST, storeSession, type SessionTestRig } from '../session/testSupport';
import { api, clearSession } from '../session';
import { openMessageCache, resetCacheStateForTesting } from '../cache';
import { backfillGaps, cancelBackfill, startBackfill } from './backfill';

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
      return {
        json: {
          items: seqs.map((s) => ({
            id: `m${s}`,
            conversationId: convId,
            seq: s,
            senderId: 'u',
            senderName: 'U',
            type: 'text',
            text: 't',
            sentAt: 't',
          })),
          hasMore: seqs.at(-1)! > 1,
        },
      };
    });
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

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
    expect(rig.backend.callsTo('msgdb_set_backfill_done').map((c) => c.args)).toEqual([
      { convId: 'c1', done: true, owner: `${HOST}|acme:u` },
    ]);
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

  it.each([
    ['a first page', () => startBackfill(() => ['c1']), { minSeq: null, maxSeq: null, count: 0, backfillDone: false }],
    ['a gap page', () => backfillGaps('c1'), null],
  ])('%s that answers after the run was cancelled is not written', async (_name, run, stats) => {
    if (stats) rig.backend.handle('msgdb_conv_stats', () => stats);
    rig.backend.handle('msgdb_gaps', () => (stats ? [] : [[51, 120]]));
    let answer!: (v: unknown) => void;
    vi.spyOn(api, 'messages').mockReturnValue(new Promise((r) => (answer = r as never)) as never);
    const running = run();
    await vi.advanceTimersByTimeAsync(10);
    expect(api.messages).toHaveBeenCalled();
    cancelBackfill();
    answer({
      items: [{ id: 'm9', conversationId: 'c1', seq: 9, senderId: 'u', type: 'text', text: 't', sentAt: 't' }],
      hasMore: true,
    });
    await vi.runAllTimersAsync();
    await running;
    expect(rig.backend.callsTo('msgdb_upsert')).toEqual([]);
    expect(rig.backend.callsTo('msgdb_set_backfill_done')).toEqual([]);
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
