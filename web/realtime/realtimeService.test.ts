import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createRig,
  grant,
  storeSession,
  type FakeReply,
  type FakeRequest,
  type SessionTestRig,
} from '../session/testSupport';
import { captureConsole } from './testing/console';
import { fakeIo } from './testing/fakeSocket';
import { recordRealtime, sourcesOf, type RealtimeRecorder } from './testing/recorder';

type Service = typeof import('./realtimeService');

interface World {
  service: Service;
  bus: typeof import('./eventBus');
  // Hears everything this window's core tells, as the conversation and call layers would.
  h: RealtimeRecorder;
  rig: SessionTestRig;
  io: ReturnType<typeof fakeIo>;
  rest: Array<(req: FakeRequest) => FakeReply | undefined>;
}

const HOST = 'acme.varnela.test';
const DB = `varnela-socket-core-${HOST}-acme`;

// A fresh main window: its own module state, the session rig behind the native bridge.
async function openWindow(options: { session?: boolean; profile?: boolean } = {}): Promise<World> {
  vi.resetModules();
  const rig = createRig();
  if (options.session !== false) storeSession(rig);
  if (options.profile !== false) {
    localStorage.setItem(
      'varnela.profile',
      JSON.stringify({ user: { userId: 'u-alice' }, tenant: { slug: 'acme' }, settings: {}, kvkk: {}, host: HOST }),
    );
  }
  const native = await import('../platform/native');
  native.setBackend(rig.backend);
  const io = fakeIo();
  (await import('./SocketClient')).setIoFactory(io.factory);
  const bus = await import('./eventBus');
  const world: World = { service: await import('./realtimeService'), bus, h: recordRealtime(bus), rig, io, rest: [] };
  let n = 1;
  rig.serve((req) => {
    for (const route of world.rest) {
      const reply = route(req);
      if (reply) return reply;
    }
    if (req.path === '/auth/refresh') return { json: grant(++n) };
    if (req.path.endsWith('/messages')) return { json: { items: [], hasMore: false } };
    return { status: 404, json: { error: { code: 'NOT_FOUND' } } };
  });
  return world;
}

let w: World;
let h: RealtimeRecorder;

async function started(sources = sourcesOf([{ id: 'c1', lastSeq: 10 }])): Promise<void> {
  h = w.h;
  await w.service.startRealtime(sources);
}

async function confirm(): Promise<void> {
  const s = w.io.last();
  s.open();
  s.fire('conn:ready', { sessionId: 's', protocol: 1, tokenTtl: 900, heartbeatMs: 25000 });
  await vi.advanceTimersByTimeAsync(0);
}

async function databases(): Promise<string[]> {
  return (await indexedDB.databases()).map((d) => d.name ?? '');
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  captureConsole();
  localStorage.clear();
});
afterEach(async () => {
  await w?.service.stopRealtime();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('startRealtime', () => {
  it('refuses without a session and builds nothing', async () => {
    w = await openWindow({ session: false });
    await expect(w.service.startRealtime(sourcesOf())).rejects.toThrow('startRealtime: oturum yok');
    expect(w.service.getRealtimeClient()).toBeNull();
    expect(w.io.sockets).toHaveLength(0);
  });

  it('names the database after host, slug and user, "nouser" without a profile, and drops the old ones', async () => {
    w = await openWindow({ profile: false });
    const old = indexedDB.open('varnela-socket-core');
    await new Promise((res) => (old.onsuccess = res));
    old.result.close();
    await started();
    expect(await databases()).toContain(`${DB}-nouser`);
    expect(await databases()).not.toContain('varnela-socket-core');
    expect(w.io.last().url).toBe(`https://${HOST}`);
    expect(w.io.last().options.auth).toEqual({ token: 'a1', device: { type: 'desktop', id: 'dev-1' }, protocol: 1 });
  });

  it('starts once; a second call while running does nothing', async () => {
    w = await openWindow();
    await Promise.all([started(), w.service.startRealtime(sourcesOf())]);
    await w.service.startRealtime(sourcesOf());
    expect(w.io.sockets).toHaveLength(1);
  });

  it('seeds from the conversation heads, asks for the catch-up on conn:ready and syncs every conversation', async () => {
    w = await openWindow();
    await started();
    await confirm();
    expect(h.callsTo('conn:ready')).toHaveLength(1);
    const pages = w.rig.requests.filter((r) => r.path.endsWith('/messages'));
    expect(pages.map((r) => [r.path, r.query.get('afterSeq'), r.query.get('limit')])).toEqual([
      ['/conversations/c1/messages', '10', '100'],
    ]);
    w.io.last().fire('msg:new', {
      id: 'm11',
      convId: 'c1',
      seq: 11,
      senderId: 'u',
      type: 'text',
      body: 'x',
      createdAt: '',
      extraData: {},
    });
    expect(h.deliveries).toEqual([{ convId: 'c1', seqs: [11], syncing: false }]);
    expect(await w.service.getRealtimeClient()!.getCursor('c1')).toBe(10);
  });

  it('repairs a gap over REST and delivers in order, flagged as syncing', async () => {
    w = await openWindow();
    const rest = (seq: number) => ({
      id: `m${seq}`,
      conversationId: 'c1',
      seq,
      senderId: 'u',
      type: 'text',
      text: `t${seq}`,
      sentAt: '',
      senderName: 'U',
    });
    w.rest.push((req) =>
      req.path === '/conversations/c1/messages' && req.query.get('afterSeq') === '10' && h.deliveries.length > 0
        ? { json: { items: [rest(11), rest(12), rest(13)], hasMore: false } }
        : undefined,
    );
    await started();
    await confirm();
    await vi.advanceTimersByTimeAsync(0);
    w.io.last().fire('msg:new', {
      id: 'm13',
      convId: 'c1',
      seq: 13,
      senderId: 'u',
      type: 'text',
      body: 't13',
      createdAt: '',
      extraData: {},
    });
    // Not yet: the first delivery makes the REST route answer the repair.
    expect(h.deliveries).toEqual([]);
    h.deliveries.push({ convId: 'x', seqs: [], syncing: false });
    await vi.advanceTimersByTimeAsync(10);
    expect(h.deliveries.slice(1)).toEqual([{ convId: 'c1', seqs: [11, 12, 13], syncing: true }]);
    expect(h.callsTo('sync-settled')).toContain('c1');
  });

  it('hands each server event to its subscribers, an empty object for a missing payload', async () => {
    w = await openWindow();
    await started();
    await confirm();
    const heard = h.calls.length;
    const s = w.io.last();
    s.fire('call:end');
    s.fire('call:pstn_update', { callId: 'p' });
    s.fire('rtc:ice', { callId: 'c', candidate: 'x' });
    s.fire('settings:sync');
    s.fire('sys:tenant_suspended', { reason: 'billing' });
    s.fire('presence:update', { userId: 'u2', online: true });
    expect(h.calls.slice(heard)).toEqual([
      { event: 'call:end', payload: {} },
      { event: 'call:pstn_update', payload: { callId: 'p' } },
      { event: 'rtc:ice', payload: { callId: 'c', candidate: 'x' } },
      { event: 'settings:sync', payload: {} },
      { event: 'sys:tenant_suspended', payload: { reason: 'billing' } },
      { event: 'presence:update', payload: { userId: 'u2', online: true } },
    ]);
  });

  it('passes a revocation of another device by; its own runs the failure steps, then onSessionRevoked', async () => {
    w = await openWindow();
    await started();
    await confirm();
    w.io.last().fire('sys:session_revoked', { did: 'dev-2' });
    expect(h.callsTo('sys:session_revoked')).toHaveLength(0);
    expect(w.service.getRealtimeClient()!.isTerminallyHalted()).toBe(false);
    w.io.last().fire('sys:session_revoked', { did: 'dev-1' });
    expect(h.callsTo('sys:session_revoked')).toHaveLength(1);
    expect(w.service.getRealtimeClient()!.getStatus()).toBe('offline');
  });

  it('hands each entry of a snapshot to onPresence when there is no snapshot handler', async () => {
    w = await openWindow();
    await started();
    await confirm();
    const sub = w.service.getRealtimeClient()!.subscribePresence(['a', 'b', 'c']);
    w.io.last().answer('presence:sub', {
      ok: true,
      data: { presence: ['a', 'b', 'c'].map((userId) => ({ userId, online: true })) },
    });
    await sub;
    expect(h.callsTo('presence:update').map((p) => (p as { userId: string }).userId)).toEqual(['a', 'b', 'c']);
  });
});

describe('the outbox after a restart', () => {
  it("hands an earlier run's records to the conversation layer, in writing order, before anything is sent", async () => {
    w = await openWindow();
    await started();
    const sc = w.service.getRealtimeClient()!;
    for (const body of ['a', 'b', 'c'])
      await w.service.sendRealtimeMessage({ conversationId: 'c1', body, shown: { body } });
    // The window is killed: nothing is torn down or emptied.
    sc.destroy();

    w = await openWindow();
    await started();
    const restored = h.callsTo('outbox-restored');
    expect(restored).toHaveLength(1);
    const records = restored[0] as Array<{ body: string; status: string; shown: unknown }>;
    expect(records.map((m) => [m.body, m.status, m.shown])).toEqual([
      ['a', 'pending', { body: 'a' }],
      ['b', 'pending', { body: 'b' }],
      ['c', 'pending', { body: 'c' }],
    ]);
    expect(w.io.sockets.flatMap((s) => s.sent).filter((e) => e.event === 'msg:send')).toEqual([]);
  });
});

describe('recovery after TENANT_NOT_FOUND', () => {
  it('refreshes the session, then kicks the client 15, 30, 60 s apart until connected', async () => {
    w = await openWindow();
    await started();
    w.io.last().refuse({ message: 'x', data: { code: 'TENANT_NOT_FOUND' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(w.rig.requests.filter((r) => r.path === '/auth/refresh')).toHaveLength(1);
    const kicks: number[] = [];
    const t0 = Date.now();
    for (const step of [15000, 30000, 60000]) {
      await vi.advanceTimersByTimeAsync(step);
      kicks.push(Date.now() - t0);
      expect(w.io.sockets).toHaveLength(kicks.length + 1);
      w.io.last().refuse({ message: 'x', data: { code: 'TENANT_NOT_FOUND' } });
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(kicks).toEqual([15000, 45000, 105000]);
  });

  it('stops kicking once connected', async () => {
    w = await openWindow();
    await started();
    w.io.last().refuse({ message: 'x', data: { code: 'TENANT_NOT_FOUND' } });
    await vi.advanceTimersByTimeAsync(15000);
    await confirm();
    const s = w.io.last();
    const answer = setInterval(() => s.fire('hb:ack', { ts: Date.now() }), 1000);
    const count = w.io.sockets.length;
    await vi.advanceTimersByTimeAsync(600000);
    clearInterval(answer);
    expect(w.io.sockets.length).toBe(count);
    expect(w.service.getRealtimeClient()!.getStatus()).toBe('connected');
  });
});

describe('operations', () => {
  it('answers the operations without a client', async () => {
    w = await openWindow();
    await expect(w.service.sendRealtimeMessage({ conversationId: 'c', body: 'x' })).rejects.toThrow('realtime kapalı');
    await expect(
      w.service.realtimeEmit('msg:react', { convId: 'c', messageId: 'm', emoji: '👍', op: 'add' }),
    ).rejects.toThrow("Cannot emit 'msg:react'");
    expect(await w.service.emitCallMedia({ callId: 'c', muted: true })).toEqual({ ok: false });
    expect(await w.service.seedCursorIfEmpty('c', 5)).toBe(false);
  });

  it('deletes a message: NOT_CONNECTED offline, FAILED on a missing acknowledgement, the envelope otherwise', async () => {
    w = await openWindow();
    await started();
    expect(await w.service.deleteMessageRealtime('c1', 'm1')).toEqual({ ok: false, code: 'NOT_CONNECTED' });
    await confirm();
    const timedOut = w.service.deleteMessageRealtime('c1', 'm1');
    await vi.advanceTimersByTimeAsync(15000);
    expect(await timedOut).toEqual({ ok: false, code: 'FAILED' });
    const refused = w.service.deleteMessageRealtime('c1', 'm2');
    w.io.last().answer('msg:delete', { ok: false, code: 'NOT_OWN_MESSAGE', retryable: false });
    expect(await refused).toEqual({ ok: false, code: 'NOT_OWN_MESSAGE', data: undefined });
    const media = w.service.emitCallMedia({ callId: 'c' });
    await vi.advanceTimersByTimeAsync(15000);
    expect(await media).toEqual({ ok: false });
  });

  it('keeps the cursor rules', async () => {
    w = await openWindow();
    await started(sourcesOf());
    const client = w.service.getRealtimeClient()!;
    expect(await w.service.seedCursorIfEmpty('c', 10)).toBe(true);
    expect(await w.service.seedCursorIfEmpty('c', 12)).toBe(false);
    await w.service.noteContiguousSeqs('c', [11, 12, 14], 14);
    expect(await client.getCursor('c')).toBe(10);
    await w.service.noteContiguousSeqs('c', [11, 12, 13, 14], 14);
    expect(await client.getCursor('c')).toBe(14);
    await w.service.notePageCursor('c', 16, 30);
    expect(await client.getCursor('c')).toBe(14);
    await w.service.notePageCursor('c', 15, 30);
    expect(await client.getCursor('c')).toBe(30);
    await w.service.noteUpdateCursor('c', 5);
    await w.service.noteUpdateCursor('c', 3);
    expect(await w.service.getUpdateCursor('c')).toBe(5);
  });

  it('leaves the higher cursor when two raises are on their way at once', async () => {
    w = await openWindow();
    await started(sourcesOf());
    const client = w.service.getRealtimeClient()!;
    await w.service.seedCursorIfEmpty('c', 3);
    await Promise.all([w.service.notePageCursor('c', 4, 10), w.service.noteContiguousSeqs('c', [4, 5], 5)]);
    await w.service.noteUpdateCursor('c', 3);
    await Promise.all([w.service.noteUpdateCursor('c', 10), w.service.noteUpdateCursor('c', 5)]);
    expect([await client.getCursor('c'), await w.service.getUpdateCursor('c')]).toEqual([10, 10]);
  });

  it('stopRealtime empties the database and turns the operations off', async () => {
    w = await openWindow();
    await started();
    await w.service.seedCursorIfEmpty('c9', 4);
    await w.service.sendRealtimeMessage({ conversationId: 'c1', body: 'x' });
    await w.service.stopRealtime();
    expect(w.service.getRealtimeClient()).toBeNull();
    await expect(w.service.sendRealtimeMessage({ conversationId: 'c1', body: 'x' })).rejects.toThrow('realtime kapalı');
    const { WebStorageAdapter } = await import('./WebStorageAdapter');
    const store = new WebStorageAdapter(`${DB}-u-alice`);
    expect(await store.getQueuedMessages()).toEqual([]);
    expect(await store.getSyncCursor('sync:conv:c9')).toBeNull();
    store.close();
  });
});

describe('stopRealtime during a start', () => {
  // A gate that holds one step of the build until the test opens it.
  function gate() {
    let open: () => void = () => {};
    const opened = new Promise<void>((resolve) => (open = resolve));
    return { opened, open };
  }

  // Counts the health probes of the network adapter.
  function probes() {
    const spy = vi.spyOn(globalThis, 'fetch').mockImplementation(async () => new Response(null, { status: 204 }));
    return () => spy.mock.calls.filter(([url]) => String(url).endsWith('/health')).length;
  }

  it.each([
    [
      'while it reads the session',
      (world: World, held: Promise<void>) => {
        const secrets = world.rig.secrets;
        world.rig.backend.handle('secret_get', async ({ key }) => {
          await held;
          return secrets.get(String(key)) ?? null;
        });
      },
    ],
    [
      'while it fetches the token to connect with',
      (world: World, held: Promise<void>) => {
        storeSession(world.rig, { accessExpiresAt: Date.now() - 1000 });
        world.rig.serve(async (req) => {
          if (req.path === '/auth/refresh') {
            await held;
            return { json: grant(7) };
          }
          return { json: { items: [], hasMore: false } };
        });
      },
    ],
  ])('a stop %s leaves no socket and no probe; the next start connects with the new session', async (_when, hold) => {
    w = await openWindow();
    const probeCount = probes();
    const held = gate();
    hold(w, held.opened);
    const first = w.service.startRealtime(sourcesOf());
    await vi.advanceTimersByTimeAsync(0);
    await w.service.stopRealtime();
    held.open();
    await expect(first).resolves.toBeUndefined();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(w.io.sockets).toHaveLength(0);
    expect(w.service.getRealtimeClient()).toBeNull();
    const probesAfterStop = probeCount();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(probeCount()).toBe(probesAfterStop);

    // Another sign-in: the next start builds afresh with its session.
    w.rig.backend.handle('secret_get', ({ key }) => w.rig.secrets.get(String(key)) ?? null);
    w.rig.serve(() => ({ json: { items: [], hasMore: false } }));
    storeSession(w.rig, { accessToken: 'b1', deviceId: 'dev-2' });
    await started();
    expect(w.io.sockets).toHaveLength(1);
    expect(w.io.last().options.auth).toEqual({ token: 'b1', device: { type: 'desktop', id: 'dev-2' }, protocol: 1 });
    // The counter does see the probes of a running core.
    expect(probeCount()).toBeGreaterThan(probesAfterStop);
  });
});

describe('cursor writes of a session that ended', () => {
  const page = (seqs: number[]) => ({
    json: {
      items: seqs.map((seq) => ({
        id: `m${seq}`,
        conversationId: 'c7',
        seq,
        senderId: 'u',
        type: 'text',
        text: `t${seq}`,
        sentAt: '',
        senderName: 'U',
      })),
      hasMore: false,
    },
  });

  // Each write of a cursor, started in the first session; its read of the stored cursor is held.
  const WRITES: Array<[string, (world: World) => Promise<unknown> | void]> = [
    ['a contiguous run of messages', (world) => world.service.noteContiguousSeqs('c7', [1, 2, 3], 3)],
    ['a page of history', (world) => world.service.notePageCursor('c7', 1, 30)],
    ['a seed from the chat list', (world) => world.service.seedCursorIfEmpty('c7', 30)],
    ['an update cursor', (world) => world.service.noteUpdateCursor('c7', 30)],
    ['a repair after a sync hint', (world) => world.io.last().fire('sync:hint', { convId: 'c7' })],
  ];

  it.each(WRITES)(
    '%s answered after the sign-out lands neither in the database nor in the next session',
    async (_kind, write) => {
      w = await openWindow();
      w.rest.push((req) => (req.path === '/conversations/c7/messages' ? page([1, 2, 3]) : undefined));
      await started(sourcesOf());
      const { WebStorageAdapter } = await import('./WebStorageAdapter');
      const read = WebStorageAdapter.prototype.getSyncCursor;
      let release: () => void = () => {};
      const held = new Promise<void>((resolve) => (release = resolve));
      let reached = false;
      vi.spyOn(WebStorageAdapter.prototype, 'getSyncCursor').mockImplementation(async function (
        this: InstanceType<typeof WebStorageAdapter>,
        key: string,
      ) {
        if (!reached && key.endsWith(':c7')) {
          reached = true;
          await held;
        }
        return read.call(this, key);
      });
      const late = Promise.resolve(write(w)).catch(() => {});
      await vi.waitFor(() => expect(reached).toBe(true));

      // The sign-out as the session layer runs it: the session ends, then realtime stops; then
      // the same account signs in again, so its database has the same name.
      (await import('../session')).endSessionScope();
      await w.service.stopRealtime();
      await started(sourcesOf());
      release();
      await late;
      await vi.advanceTimersByTimeAsync(100);

      const client = w.service.getRealtimeClient()!;
      expect([await client.getCursor('c7'), await w.service.getUpdateCursor('c7')]).toEqual([null, null]);
      const stored = new WebStorageAdapter(`${DB}-u-alice`);
      expect([await stored.getSyncCursor('sync:conv:c7'), await stored.getSyncCursor('upd:conv:c7')]).toEqual([
        null,
        null,
      ]);
      stored.close();
    },
  );
});

describe('the end of the session', () => {
  const endSession = async () => (await import('../session')).endSessionScope();

  it('keeps its connection for the sign-out’s last words only, and the stop closes and empties it', async () => {
    w = await openWindow();
    await started();
    await confirm();
    await w.service.seedCursorIfEmpty('c9', 4);
    await endSession();
    // What the connection hears now reaches nobody.
    const s = w.io.last();
    s.fire('msg:new', { id: 'm11', convId: 'c1', seq: 11, senderId: 'u', type: 'text', body: 'x', createdAt: '' });
    s.fire('presence:update', { userId: 'u2', online: true });
    s.fire('sys:tenant_suspended', { reason: 'billing' });
    expect([h.deliveries, h.callsTo('presence:update'), h.callsTo('sys:tenant_suspended')]).toEqual([[], [], []]);
    // A call's hang-up still reaches the server; the next session is offered no client.
    const told = w.service.realtimeEmit('call:end', { callId: 'k1' });
    w.io.last().answer('call:end', { ok: true });
    expect(await told).toMatchObject({ ok: true });
    expect(w.service.getRealtimeClient()).toBeNull();
    await expect(w.service.sendRealtimeMessage({ conversationId: 'c1', body: 'x' })).rejects.toThrow('realtime kapalı');
    expect(await w.service.seedCursorIfEmpty('c9', 8)).toBe(false);
    await w.service.stopRealtime();
    expect(w.io.last().disconnectCalls).toBeGreaterThan(0);
    await expect(w.service.realtimeEmit('call:end', { callId: 'k1' })).rejects.toThrow("Cannot emit 'call:end'");
    const { WebStorageAdapter } = await import('./WebStorageAdapter');
    const store = new WebStorageAdapter(`${DB}-u-alice`);
    expect(await store.getSyncCursor('sync:conv:c9')).toBeNull();
    store.close();
  });

  it('stops the recovery: no kick, no token and no refresh for the ended session’s connection', async () => {
    w = await openWindow();
    await started();
    w.io.last().refuse({ message: 'x', data: { code: 'TENANT_NOT_FOUND' } });
    await vi.advanceTimersByTimeAsync(0);
    const refreshes = w.rig.requests.filter((r) => r.path === '/auth/refresh').length;
    const sockets = w.io.sockets.length;
    await endSession();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(w.io.sockets).toHaveLength(sockets);
    expect(w.rig.requests.filter((r) => r.path === '/auth/refresh')).toHaveLength(refreshes);
  });
});
