import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackend } from '../platform/native';
import { createTestBackend, type TestBackend } from '../platform/testing/testBackend';
import type { CoreMessage } from './message';
import { mediaCacheGet, mediaCachePut } from './media';
import {
  bindMediaCache,
  buildMatchQuery,
  cacheConvStats,
  cacheGaps,
  cacheGetById,
  cacheLatestPage,
  cacheOwnerKey,
  cacheRange,
  markBackfillDone,
  openMessageCache,
  purgeCachedConversation,
  resetCacheStateForTesting,
  searchCache,
  cacheStats,
  searchSnippet,
  upsertCachedMessages,
  wipeMediaCache,
  wipeMessageCache,
} from './msgCache';

const HOST = 'acme.varnela.test';
const msg = (seq: number, convId = 'c1'): CoreMessage => ({
  id: `m${seq}`,
  convId,
  seq,
  senderId: 'u',
  type: 'text',
  body: `b${seq}`,
  createdAt: 't',
  extraData: { senderName: 'U' },
});

describe('search query', () => {
  it.each([
    ['merhaba dünya', '"merhaba"* "dünya"*'],
    ['  IŞIK  ', '"ışık"*'],
    ['İstanbul', '"istanbul"*'],
    ['a"b OR c*', '"a"* "b"* "or"* "c"*'],
    ['NEAR(x y) ^col: -z', '"near"* "x"* "y"* "col"* "z"*'],
    ['snake_case 42', '"snake_case"* "42"*'],
    ['"); DROP TABLE messages;--', '"drop"* "table"* "messages"*'],
    ['!!! ... ???', null],
    ['', null],
  ])('builds %j as %j', (text, expected) => {
    expect(buildMatchQuery(text)).toBe(expected);
  });

  it('gives no hits for a text without words, without asking the native side', async () => {
    const backend = createTestBackend({
      label: 'main',
      handlers: { msgdb_open: () => null, msgdb_search: () => ({ total: 9, items: [] }) },
    });
    setBackend(backend);
    resetCacheStateForTesting();
    await openMessageCache('u', 'acme', HOST);
    expect(await searchCache('?!')).toEqual({ total: 0, items: [] });
    expect(backend.callsTo('msgdb_search')).toHaveLength(0);
    await searchCache('rapor', { convId: 'c1' });
    expect(backend.callsTo('msgdb_search')[0].args).toEqual({
      matchQ: '"rapor"*',
      convId: 'c1',
      limit: 80,
      offset: 0,
      owner: cacheOwnerKey(HOST, 'acme', 'u'),
    });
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

  it('reads a long range in stretches the native side takes, and none of a broken one', async () => {
    await openMessageCache('u', 'acme', HOST);
    const held = new Set(Array.from({ length: 2600 }, (_, i) => i + 1));
    backend.handle('msgdb_range', (args) => {
      const { fromSeq, toSeq } = args as { fromSeq: number; toSeq: number };
      if (toSeq - fromSeq + 1 > 1000) throw 'bir aralık en çok 1000 sıra numarası kapsar';
      const seqs = Array.from({ length: toSeq - fromSeq + 1 }, (_, i) => fromSeq + i);
      if (!seqs.every((s) => held.has(s))) return { contiguous: false, wires: [] };
      return { contiguous: true, wires: seqs.map((s) => JSON.stringify(msg(s))) };
    });
    const all = await cacheRange('c1', 1, 2600);
    expect(all?.map((m) => m.seq)).toEqual([...held]);
    expect(backend.callsTo('msgdb_range').map((c) => [c.args.fromSeq, c.args.toSeq])).toEqual([
      [1, 1000],
      [1001, 2000],
      [2001, 2600],
    ]);
    held.delete(1500);
    expect(await cacheRange('c1', 1, 2600)).toBeNull();
    expect(await cacheRange('c1', 3, 2)).toEqual([]);
  });

  it.each([
    ['a wipe', async () => wipeMessageCache()],
    [
      'a wipe and an open for the next user',
      async () => {
        await wipeMessageCache();
        await openMessageCache('u-next', 'acme', HOST);
      },
    ],
  ])('a long write stops at %s: no later batch reaches the cache', async (_name, between) => {
    await openMessageCache('u', 'acme', HOST);
    let release: () => void = () => {};
    backend.handle('msgdb_upsert', () => new Promise<null>((r) => (release = () => r(null))));
    const writing = upsertCachedMessages(Array.from({ length: 450 }, (_, i) => msg(i + 1)));
    await vi.waitFor(() => expect(backend.callsTo('msgdb_upsert')).toHaveLength(1));
    await between();
    backend.handle('msgdb_upsert', () => null);
    release();
    await writing;
    expect(backend.callsTo('msgdb_upsert')).toHaveLength(1);
  });

  it('names the owner it opened the cache with on every write, and sends none for an owner that has gone', async () => {
    backend.handle('msgdb_purge_conv', () => null);
    backend.handle('msgdb_set_backfill_done', () => null);
    const [a, b] = [cacheOwnerKey(HOST, 'acme', 'a'), cacheOwnerKey(HOST, 'acme', 'b')];
    const writes = () =>
      backend.calls.filter((c) => c.cmd !== 'msgdb_open' && c.cmd !== 'msgdb_wipe').map((c) => [c.cmd, c.args.owner]);
    await openMessageCache('a', 'acme', HOST);
    await upsertCachedMessages([msg(1)]);
    await purgeCachedConversation('c1');
    await markBackfillDone('c1');
    expect(writes()).toEqual([
      ['msgdb_upsert', a],
      ['msgdb_purge_conv', a],
      ['msgdb_set_backfill_done', a],
    ]);

    // A signs out and B signs in while the first batch of A's write is on its way: the rest of it
    // is not sent, nor are writes made for A later; B's writes name B.
    backend.calls.length = 0;
    backend.handle('msgdb_upsert', async () => {
      if (backend.callsTo('msgdb_upsert').length === 1) {
        await wipeMessageCache();
        await openMessageCache('b', 'acme', HOST);
      }
      return null;
    });
    await upsertCachedMessages(Array.from({ length: 400 }, (_, i) => msg(i + 1)));
    await upsertCachedMessages([msg(1)], a);
    await purgeCachedConversation('c1', a);
    await markBackfillDone('c1', a);
    await upsertCachedMessages([msg(2)]);
    expect(writes()).toEqual([
      ['msgdb_upsert', a],
      ['msgdb_upsert', b],
    ]);
  });

  it('names the owner it opened the cache with on every read, also on one that answers after a sign-out', async () => {
    for (const cmd of ['msgdb_get_by_id', 'msgdb_stats', 'msgdb_conv_stats', 'msgdb_gaps', 'msgdb_search'])
      backend.handle(cmd, () => (cmd === 'msgdb_gaps' ? [] : cmd === 'msgdb_search' ? { total: 0, items: [] } : null));
    const [a, b] = [cacheOwnerKey(HOST, 'acme', 'a'), cacheOwnerKey(HOST, 'acme', 'b')];
    const reads = () =>
      backend.calls.filter((c) => !['msgdb_open', 'msgdb_wipe'].includes(c.cmd)).map((c) => [c.cmd, c.args.owner]);
    await openMessageCache('a', 'acme', HOST);
    await cacheLatestPage('c1');
    await cacheRange('c1', 1, 2);
    await cacheGetById('m1');
    await cacheStats();
    await cacheConvStats('c1');
    await cacheGaps('c1');
    await searchCache('rapor');
    expect(reads()).toEqual(
      [
        'msgdb_latest_page',
        'msgdb_range',
        'msgdb_get_by_id',
        'msgdb_stats',
        'msgdb_conv_stats',
        'msgdb_gaps',
        'msgdb_search',
      ].map((cmd) => [cmd, a]),
    );

    // A read of A's that is on its way while A signs out and B signs in still names A, so the
    // native side refuses it rather than answer from B's cache.
    backend.calls.length = 0;
    let answer: () => void = () => {};
    backend.handle('msgdb_latest_page', () => new Promise<string[]>((r) => (answer = () => r([]))));
    const held = cacheLatestPage('c1');
    await vi.waitFor(() => expect(backend.callsTo('msgdb_latest_page')).toHaveLength(1));
    await wipeMessageCache();
    await openMessageCache('b', 'acme', HOST);
    answer();
    await held;
    await cacheGetById('m1');
    expect(reads()).toEqual([
      ['msgdb_latest_page', a],
      ['msgdb_get_by_id', b],
    ]);
  });

  it('names the media cache owner on every put and read; none is sent while no owner is bound', async () => {
    backend.handle('media_cache_ensure_owner', () => null);
    backend.handle('media_cache_wipe', () => null);
    backend.handle('media_cache_put', () => null);
    backend.handle('media_cache_get', () => new Uint8Array([1, 2]).buffer);
    const [a, b] = [cacheOwnerKey(HOST, 'acme', 'a'), cacheOwnerKey(HOST, 'acme', 'b')];
    const media = () =>
      backend.calls
        .filter((c) => c.cmd === 'media_cache_put' || c.cmd === 'media_cache_get')
        .map((c) => [c.cmd, c.raw ? c.raw.headers.owner : c.args.owner]);
    const blob = new Blob([new Uint8Array([7])]);
    expect(await mediaCacheGet('f1')).toBeNull();
    await mediaCachePut('f1', blob);
    expect(media()).toEqual([]);

    await bindMediaCache(a);
    expect(await mediaCacheGet('f1')).not.toBeNull();
    await mediaCachePut('f1', blob);
    // A put asked for while A was signed in goes on its way naming A, whatever happens meanwhile.
    let release: () => void = () => {};
    backend.handle('media_cache_ensure_owner', () => new Promise<null>((r) => (release = () => r(null))));
    const late = mediaCachePut('f2', blob);
    await wipeMediaCache();
    expect(await mediaCacheGet('f1')).toBeNull();
    await mediaCachePut('f1', blob);
    const binding = bindMediaCache(b);
    await mediaCachePut('f3', blob);
    release();
    await Promise.all([late, binding]);
    expect(media()).toEqual([
      ['media_cache_get', a],
      ['media_cache_put', a],
      ['media_cache_put', a],
      ['media_cache_put', b],
    ]);
  });

  it('an open that answers after a wipe leaves the cache closed, and the same owner opens it again', async () => {
    let answer: () => void = () => {};
    backend.handle('msgdb_open', () => new Promise<null>((r) => (answer = () => r(null))));
    const opened = openMessageCache('u', 'acme', HOST);
    await vi.waitFor(() => expect(backend.callsTo('msgdb_open')).toHaveLength(1));
    await wipeMessageCache();
    answer();
    await opened;
    await upsertCachedMessages([msg(1)]);
    expect(backend.callsTo('msgdb_upsert')).toHaveLength(0);
    backend.handle('msgdb_open', () => null);
    await openMessageCache('u', 'acme', HOST);
    expect(backend.callsTo('msgdb_open')).toHaveLength(2);
  });

  it('a wipe closes the cache', async () => {
    await openMessageCache('u', 'acme', HOST);
    await wipeMessageCache();
    await upsertCachedMessages([msg(1)]);
    expect(backend.callsTo('msgdb_upsert')).toHaveLength(0);
  });
});
