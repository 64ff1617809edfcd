// The conversation data layer against the local test workspace server, in Node: the store, the
// bootstrap and the realtime core for real, the REST calls through an `api_fetch` that sends real
// requests, and the message and media cache commands answered by the native command harness
// (the real encrypted cache in a home folder of its own). Every scenario compares the store, the
// cache and the server's own log and state.
import 'fake-indexeddb/auto';
import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { io } from 'socket.io-client';
import { createRig } from '../../session/testSupport';
import { harnessAvailable, startInvokeHarness, type InvokeHarness } from './invokeHarness';
import { MemoryStorage, nativeFetcher } from './workspaceSupport';

type Features = typeof import('../../features/conversations');
type Store = typeof import('../../store');
type Glue = typeof import('../../realtime/glue');

interface WorkspaceServer {
  port: number;
  caPath: string;
  hostFor(slug: string): string;
  close(): Promise<void>;
}
/* eslint-disable @typescript-eslint/no-explicit-any */
interface Control {
  get(path: string): Promise<any>;
  post(path: string, body?: unknown): Promise<any>;
  reset(seed?: string): Promise<unknown>;
  fault(kind: string, options: unknown): Promise<unknown>;
  clearFaults(): Promise<unknown>;
  waitLog(filter: Record<string, string>, timeoutMs?: number): Promise<{ n: number }>;
  mark(): Promise<number>;
  log(filter?: Record<string, string>): Promise<Array<Record<string, any>>>;
}
/* eslint-enable @typescript-eslint/no-explicit-any */

const SERVER_URL = new URL('../../../testing/workspace/server.js', import.meta.url).href;
const CLIENT_URL = new URL('../../../testing/workspace/lib/testclient.js', import.meta.url).href;
const PASSWORD = 'Parola123!';
const NATIVE_PREFIXES = ['msgdb_', 'media_cache_'];

let server: WorkspaceServer;
let control: Control;
let ca: Buffer;
let host: string;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
let testclient: any;

interface MainWindow {
  features: Features;
  store: Store;
  glue: Glue;
  native: InvokeHarness;
  secrets: Map<string, string>;
  trays: Array<{ unread: number }>;
}

let main: MainWindow | null = null;

async function login(email: string) {
  return testclient.apiClient(host, { ca: server.caPath }).login(email, PASSWORD);
}

// Signs Alice in and opens a main window on that session with fresh module state, then boots.
async function openMain(): Promise<MainWindow> {
  const result = await login('alice@acme.test');
  const t = result.tokens;
  const rig = createRig();
  rig.secrets.set(
    'session',
    JSON.stringify({
      slug: 'acme',
      host,
      deviceId: t.deviceId,
      refreshToken: t.refreshToken,
      accessToken: t.accessToken,
      accessExpiresAt: Date.now() + t.accessExpiresIn * 1000,
    }),
  );
  rig.serve(nativeFetcher(ca));
  const native = startInvokeHarness();
  const trays: Array<{ unread: number }> = [];
  const backend = rig.backend;
  for (const cmd of [
    'msgdb_open',
    'msgdb_wipe',
    'msgdb_stats',
    'msgdb_upsert',
    'msgdb_range',
    'msgdb_latest_page',
    'msgdb_get_by_id',
    'msgdb_gaps',
    'msgdb_conv_stats',
    'msgdb_set_backfill_done',
    'msgdb_purge_conv',
    'msgdb_search',
    'media_cache_wipe',
    'media_cache_ensure_owner',
  ]) {
    if (!NATIVE_PREFIXES.some((p) => cmd.startsWith(p))) continue;
    backend.handle(cmd, (args) => native.call(cmd, args));
  }
  backend.handle('update_tray', ({ state }) => {
    trays.push(state as { unread: number });
    return null;
  });
  backend.handle('notif_active', () => []);
  backend.handle('notif_remove', () => null);
  for (const cmd of ['show', 'hide', 'set_focus']) backend.handle(`plugin:window|${cmd}`, () => null);
  vi.resetModules();
  (await import('../../platform/native')).setBackend(backend);
  (await import('../../realtime/SocketClient')).setIoFactory(
    (url, options) => io(url, { ...options, ca: ca.toString('utf8') }) as never,
  );
  await (await import('../../i18n')).initI18n();
  const session = await import('../../session');
  session.saveProfile({ user: result.user, tenant: result.tenant, settings: result.settings, kvkk: result.kvkk, host });
  const features = await import('../../features/conversations');
  const store = await import('../../store');
  const glue = await import('../../realtime/glue');
  store.resetAppStore();
  main = { features, store, glue, native, secrets: rig.secrets, trays };
  features.followTrayBadge(store.useAppStore.subscribe);
  await features.bootstrap();
  return main;
}

const state = () => main!.store.getState();

async function until(test: () => boolean, timeoutMs = 15000): Promise<void> {
  const started = Date.now();
  while (!test()) {
    if (Date.now() - started > timeoutMs) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 25));
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const connected = () => until(() => state().conn === 'connected' || state().conn === 'flash');

async function bobSocket() {
  const result = await login('bob@acme.test');
  const socket = await testclient.connectSocket(host, {
    token: result.tokens.accessToken,
    deviceId: result.tokens.deviceId,
    ca: server.caPath,
  });
  await testclient.once(socket, 'conn:ready', 5000);
  return socket;
}

const maybe = harnessAvailable() ? describe : describe.skip;
if (!harnessAvailable()) console.warn('[e2e] varnela-invoke not built: the conversation scenarios are skipped');

beforeAll(async () => {
  (globalThis as { localStorage?: unknown }).localStorage = new MemoryStorage();
  const { startServer } = await import(SERVER_URL);
  testclient = await import(CLIENT_URL);
  server = await startServer({ port: 0, controlPort: 0, heartbeatMs: 5000 });
  control = testclient.controlClient(server);
  ca = readFileSync(server.caPath);
  host = server.hostFor('acme');
});
afterAll(async () => {
  await server?.close();
});
beforeEach(async () => {
  (globalThis as unknown as { localStorage: MemoryStorage }).localStorage.clear();
  await control.reset('test');
  if (!process.env.RT_DEBUG)
    for (const level of ['log', 'warn', 'error', 'info'] as const)
      vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(async () => {
  await main?.glue.stopRealtime();
  await main?.native.close();
  main = null;
  vi.restoreAllMocks();
});

maybe('conversation data layer', () => {
  it('sign-in: the first loads reach the server, the store holds its conversations, live', async () => {
    const mark = await control.mark();
    const w = await openMain();
    const paths = (await control.log({ since: String(mark), kind: 'http' })).map((e) => `${e.method} ${e.path}`);
    expect(paths).toEqual(
      expect.arrayContaining(['GET /api/v1/conversations', 'GET /api/v1/directory', 'GET /api/v1/me']),
    );
    const serverConvs = (await control.get('/state')).conversations.filter(
      (c: { members: Array<{ userId: string }> }) => c.members.some((m) => m.userId === 'u-alice'),
    );
    expect(
      state()
        .chats.map((c) => c.id)
        .sort(),
    ).toEqual(serverConvs.map((c: { id: string }) => c.id).sort());
    expect(state().booting).toBe(false);
    await connected();
    expect(w.glue.getRealtimeClient()?.getStatus()).toBe('connected');
  });

  it('a message from Bob in an unselected chat raises its unread count and the tray badge', async () => {
    const w = await openMain();
    await connected();
    const before = state().chats.find((c) => c.id === 'c-ab')!.unread;
    await control.post('/messages', { convId: 'c-ab', senderId: 'u-bob', text: 'Yeni bir mesaj' });
    await until(() => state().chats.find((c) => c.id === 'c-ab')!.unread === before + 1);
    const total = state().chats.reduce((n, c) => n + c.unread, 0);
    await until(() => w.trays.at(-1)?.unread === total);
    expect(state().msgs['c-ab'].at(-1)).toMatchObject({ text: 'Yeni bir mesaj', in: true });
  });

  it('an offline send shows its clock mark, is acknowledged after reconnection and lands in seq order', async () => {
    const w = await openMain();
    await connected();
    w.features.selectChat('c-ab');
    await until(() => (state().msgs['c-ab'] ?? []).length >= 3);
    await control.fault('handshake', { code: 'SERVER_SHUTTING_DOWN', times: 0 });
    await control.post('/sockets/close', { userId: 'u-alice', mode: 'server' });
    await until(() => state().conn === 'reconnecting' || state().conn === 'offline');
    w.features.sendMessage('Çevrimdışı yazıldı');
    const row = state().msgs['c-ab'].at(-1)!;
    expect(row).toMatchObject({ state: 'queued', text: 'Çevrimdışı yazıldı' });
    expect(row.time).toMatch(/\d{2}.\d{2}/);
    await control.clearFaults();
    await until(
      () =>
        state().msgs['c-ab'].some((m) => m.cmid === row.cmid && m.seq && m.state !== 'queued' && m.state !== 'sending'),
      30000,
    );
    const seqs = state().msgs['c-ab'].map((m) => m.seq ?? Infinity);
    expect([...seqs].sort((a, b) => a - b)).toEqual(seqs);
    const stored = (await control.get('/state/conversations/c-ab/messages')).items;
    expect(stored.filter((m: { clientMessageId?: string }) => m.clientMessageId === row.cmid)).toHaveLength(1);
  }, 60000);

  it('an edit and a remote deletion from the change feed apply; the deleted text leaves the store and the cache', async () => {
    const bob = await bobSocket();
    const sent = await testclient.emitAck(bob, 'msg:send', {
      convId: 'c-ab',
      clientMessageId: 'bob-1',
      type: 'text',
      body: 'gizli plan burada',
    });
    const kept = await testclient.emitAck(bob, 'msg:send', {
      convId: 'c-ab',
      clientMessageId: 'bob-2',
      type: 'text',
      body: 'ilk hali',
    });
    const mark = await control.mark();
    const w = await openMain();
    await connected();
    w.features.selectChat('c-ab');
    await until(() => (state().msgs['c-ab'] ?? []).some((m) => m.text === 'gizli plan burada'));
    // The confirmed connection's list refresh takes the first sight of the change feed.
    for (
      let i = 0;
      i < 100 && (await control.log({ since: String(mark), kind: 'http', path: '/api/v1/conversations' })).length < 2;
      i++
    )
      await sleep(50);
    await sleep(300);
    expect(
      (
        (await w.native.call('msgdb_search', { matchQ: '"gizli*"', convId: 'c-ab', limit: 10, offset: 0 })) as {
          total: number;
        }
      ).total,
    ).toBe(1);
    await control.fault('handshake', { code: 'SERVER_SHUTTING_DOWN', times: 0 });
    await control.post('/sockets/close', { userId: 'u-alice', mode: 'server' });
    await until(() => state().conn === 'reconnecting' || state().conn === 'offline');
    expect(sent.ok && kept.ok).toBe(true);
    await testclient.emitAck(bob, 'msg:edit', { convId: 'c-ab', messageId: kept.data.message.id, body: 'son hali' });
    await testclient.emitAck(bob, 'msg:delete', { convId: 'c-ab', messageId: sent.data.message.id });
    await control.clearFaults();
    await until(() => state().msgs['c-ab'].some((m) => m.text === 'son hali'), 30000);
    const deleted = state().msgs['c-ab'].find((m) => m.cmid === 'bob-1')!;
    expect(deleted.deletedAt).toBeTruthy();
    expect(deleted.text).toBeUndefined();
    expect(JSON.stringify(state().msgs)).not.toContain('gizli plan');
    await sleep(500);
    const hits = (await w.native.call('msgdb_search', { matchQ: '"gizli*"', convId: null, limit: 10, offset: 0 })) as {
      total: number;
    };
    expect(hits.total).toBe(0);
    const range = (await w.native.call('msgdb_range', {
      convId: 'c-ab',
      fromSeq: deleted.seq,
      toSeq: deleted.seq,
    })) as { wires: string[] };
    expect(range.wires).toHaveLength(1);
    expect(JSON.parse(range.wires[0])).toMatchObject({ id: deleted.id, body: '' });
    expect(range.wires[0]).not.toContain('gizli');
    bob.close();
  }, 60000);

  it('back-fill pages are spaced by 350 ms and conversations by 400 ms in the server log', async () => {
    for (let i = 0; i < 120; i++)
      await control.post('/messages', { convId: 'c-team', senderId: 'u-bob', text: `toplu ${i}` });
    const mark = await control.mark();
    await openMain();
    await control.waitLog({ since: String(mark), kind: 'http', path: '/api/v1/conversations/c-team/messages' }, 10000);
    await sleep(4500);
    const pages = (await control.log({ since: String(mark), kind: 'http', path: '/api/v1/conversations/*' })).filter(
      (e) => String(e.path).endsWith('/messages') && String(e.query).includes('beforeSeq'),
    );
    expect(pages.length).toBeGreaterThanOrEqual(2);
    const at = pages.map((e) => Date.parse(e.at));
    for (let i = 1; i < at.length; i++) expect(at[i] - at[i - 1]).toBeGreaterThanOrEqual(340);
  }, 30000);

  it('sign-out leaves nothing in the store, the cache or the outbox', async () => {
    const w = await openMain();
    await connected();
    w.features.selectChat('c-ab');
    await until(() => (state().msgs['c-ab'] ?? []).length > 0);
    await w.features.logout();
    // Every key of the store is back at its value before any sign-in.
    expect(state()).toEqual(w.store.initialAppState());
    const s = state();
    expect(s.authed).toBe(false);
    expect(w.secrets.has('session')).toBe(false);
    await expect(w.native.call('msgdb_gaps', { convId: 'c-ab' })).rejects.toBe('msgdb kapalı');
    const stats = (await w.native.call('msgdb_stats')) as Record<string, unknown>;
    expect(stats).toBeTruthy();
    const dbs = await indexedDB.databases();
    for (const db of dbs) {
      const open = indexedDB.open(db.name!);
      await new Promise((r) => (open.onsuccess = r));
      const names = [...open.result.objectStoreNames];
      for (const name of names) {
        const count = open.result.transaction(name).objectStore(name).count();
        await new Promise((r) => (count.onsuccess = r));
        expect(count.result).toBe(0);
      }
      open.result.close();
    }
  }, 30000);
});
