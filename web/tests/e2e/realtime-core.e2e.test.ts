// The realtime core against the local test workspace server, in Node: the real Socket.IO client
// over HTTPS with the test CA, the REST calls through a native bridge whose `api_fetch` sends
// real requests, and the outbox and cursors in an in-memory IndexedDB. Faults come from the
// server's control channel; every scenario compares what the server stored with what the
// conversation layer was given.
import 'fake-indexeddb/auto';
import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { io } from 'socket.io-client';
import { createRig } from '../../session/testSupport';
import { nativeFetcher, type Control, type WorkspaceServer } from './workspaceSupport';
import type { CoreMessage } from '../../realtime';
import type { OrderedMessages } from '../../realtime/testing/core';
import { recordRealtime, sourcesOf, type RealtimeRecorder } from '../../realtime/testing/recorder';

type Service = typeof import('../../realtime/realtimeService');

const SERVER_URL = new URL('../../../testing/workspace/server.js', import.meta.url).href;
const CLIENT_URL = new URL('../../../testing/workspace/lib/testclient.js', import.meta.url).href;
const PASSWORD = 'Parola123!';

let server: WorkspaceServer;
let control: Control;
let ca: Buffer;
let host: string;
let testclient: { apiClient(host: string, o: { ca: string }): { login(e: string, p: string): Promise<any> } }; // eslint-disable-line @typescript-eslint/no-explicit-any

// ---- the native side ----

interface MainWindow {
  service: Service;
  handlers: RealtimeRecorder;
  secrets: Map<string, string>;
}

let main: MainWindow | null = null;

// Signs Alice in over REST and opens a main window with that session: fresh module state.
async function openMain(
  heads: Array<{ id: string; lastSeq: number }> = [{ id: 'c-ab', lastSeq: 3 }],
): Promise<MainWindow> {
  const login = await testclient.apiClient(host, { ca: server.caPath }).login('alice@acme.test', PASSWORD);
  const t = login.tokens;
  const rig = createRig();
  const secrets = rig.secrets;
  secrets.set(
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
  vi.resetModules();
  (await import('../../platform/native')).setBackend(rig.backend);
  const core = await import('../../realtime/testing/core');
  core.setIoFactory((url, options) => io(url, { ...options, ca: ca.toString('utf8') }) as never);
  const service = core.realtimeService;
  const handlers = recordRealtime(core.eventBus);
  main = { service, handlers, secrets };
  await service.startRealtime(sourcesOf(heads));
  return main;
}

function status(w: MainWindow): string | undefined {
  return w.service.getRealtimeClient()?.getStatus();
}

// Resolves once the status reads `want` (now or later).
async function statusIs(w: MainWindow, want: string): Promise<void> {
  if (status(w) === want) return;
  await w.handlers.waitFor('status', (s) => s === want);
}

async function storedMessages(
  convId: string,
): Promise<Array<{ seq: number; clientMessageId?: string; text?: string }>> {
  return (await control.get(`/state/conversations/${convId}/messages`)).items;
}

const bodies = (list: CoreMessage[]) => list.map((m) => m.body);

beforeAll(async () => {
  const { startServer } = await import(SERVER_URL);
  testclient = await import(CLIENT_URL);
  server = await startServer({ port: 0, controlPort: 0, heartbeatMs: 5000 });
  control = (await import(CLIENT_URL)).controlClient(server);
  ca = readFileSync(server.caPath);
  host = server.hostFor('acme');
});
afterAll(async () => {
  await server?.close();
});
beforeEach(async () => {
  await control.reset('test');
  if (!process.env.RT_DEBUG)
    for (const level of ['log', 'warn', 'error', 'info'] as const)
      vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(async () => {
  await main?.service.stopRealtime();
  main = null;
  vi.restoreAllMocks();
});

describe('handshake', () => {
  it.each([
    ['ACCOUNT_DISABLED', 'sys:account_disabled'],
    ['TENANT_SUSPENDED', 'sys:tenant_suspended'],
    ['PROTOCOL_UNSUPPORTED', 'protocol-unsupported'],
  ])('a refusal %s halts the client and reaches %s', async (code, event) => {
    await control.fault('handshake', { code, reason: 'why', userId: 'u-alice' });
    const w = await openMain();
    await w.handlers.waitFor(event);
    expect(w.service.getRealtimeClient()!.isTerminallyHalted()).toBe(true);
    expect(status(w)).toBe('offline');
    if (event !== 'protocol-unsupported') expect(w.handlers.callsTo(event)).toEqual([{ reason: 'why' }]);
    expect((await control.log({ kind: 'rt', dir: 'refused' })).length).toBe(1);
  });

  it('a refusal TENANT_NOT_FOUND renews the session instead of signing out', async () => {
    const mark = await control.mark();
    await control.fault('handshake', { code: 'TENANT_NOT_FOUND', userId: 'u-alice' });
    const w = await openMain();
    await control.waitLog({ since: String(mark), kind: 'http', path: '/api/v1/auth/refresh' });
    expect(w.secrets.has('session')).toBe(true);
  });

  it('waits for a late conn:ready', async () => {
    await control.fault('handshake', { readyDelayMs: 2000 });
    const w = await openMain();
    await statusIs(w, 'connected');
    expect((await control.log({ kind: 'rt', dir: 'handshake' })).length).toBe(1);
  });

  it('gives up on a missing conn:ready after 5000 ms and connects with a new socket', async () => {
    await control.fault('handshake', { skipReady: true });
    const started = Date.now();
    const w = await openMain();
    await statusIs(w, 'connected');
    expect(Date.now() - started).toBeGreaterThanOrEqual(5000);
    expect((await control.log({ kind: 'rt', dir: 'handshake' })).length).toBe(2);
  });
});

describe('connection health', () => {
  it('detects a muted hb:ack and reconnects once the server answers again', async () => {
    const w = await openMain();
    await statusIs(w, 'connected');
    await control.fault('hb-mute', { userId: 'u-alice' });
    await w.handlers.waitFor('status', (s) => s === 'reconnecting');
    await control.del('/faults/hb-mute');
    await statusIs(w, 'connected');
  }, 60000);

  it('pins the transport to polling after two transport closes', async () => {
    const w = await openMain();
    await statusIs(w, 'connected');
    for (let i = 0; i < 2; i++) {
      await control.post('/sockets/close', { userId: 'u-alice', mode: 'transport' });
      await statusIs(w, 'reconnecting');
      await statusIs(w, 'connected');
    }
    expect(w.service.getRealtimeClient()!.getTransportState()).toMatchObject({
      demotedToPolling: true,
      activeTransport: 'polling',
    });
    const sockets = (await control.get('/sockets')).items ?? (await control.get('/sockets'));
    expect(sockets.map((s: { transport: string }) => s.transport)).toEqual(['polling']);
  });
});

describe('messages', () => {
  it('repairs a withheld seq over REST and delivers it in order, once', async () => {
    const w = await openMain();
    await statusIs(w, 'connected');
    await control.fault('withhold', { userId: 'u-alice', convId: 'c-ab', seqs: [4] });
    await control.post('/messages', { convId: 'c-ab', senderId: 'u-bob', text: 'dört' });
    await control.post('/messages', { convId: 'c-ab', senderId: 'u-bob', text: 'beş' });
    await w.handlers.waitFor('messages', (batch) => (batch as OrderedMessages).messages.some((m) => m.seq === 5));
    const stored = (await storedMessages('c-ab')).filter((m) => m.seq > 3);
    expect(stored.map((m) => m.text)).toEqual(['dört', 'beş']);
    expect(bodies(w.handlers.conversation('c-ab'))).toEqual(['dört', 'beş']);
    expect(w.handlers.deliveries.filter((d) => d.convId === 'c-ab').map((d) => d.seqs)).toEqual([[4, 5]]);
    expect(
      (await control.log({ kind: 'http', path: '/api/v1/conversations/c-ab/messages' })).length,
    ).toBeGreaterThanOrEqual(2);
  });

  it('refreshes an expired token once and sends the message over the restored connection', async () => {
    const w = await openMain();
    await w.handlers.waitFor('sync-settled');
    await control.post('/tokens/expire', { userId: 'u-alice' });
    const record = await w.service.sendRealtimeMessage({ conversationId: 'c-ab', body: 'süresi dolmuş' });
    await w.handlers.waitFor(
      'message-ack',
      (ack) => (ack as { clientMessageId: string }).clientMessageId === record.clientMessageId,
    );
    expect((await control.log({ kind: 'http', path: '/api/v1/auth/refresh' })).length).toBe(1);
    expect(status(w)).toBe('connected');
    const stored = await storedMessages('c-ab');
    expect(stored.filter((m) => m.clientMessageId === record.clientMessageId)).toHaveLength(1);
    const handshakes = await control.log({ kind: 'rt', dir: 'handshake' });
    const tokens = handshakes.map((e) => (e.auth as { token: string }).token);
    expect(handshakes).toHaveLength(2);
    expect(tokens[0]).not.toEqual(tokens[1]);
  });

  it('sends the messages written while the server was unreachable once, in order, after it returns', async () => {
    const w = await openMain();
    await statusIs(w, 'connected');
    const mark = await control.mark();
    await control.fault('handshake', { code: 'SERVER_SHUTTING_DOWN', times: 0 });
    await control.post('/sockets/close', { userId: 'u-alice', mode: 'server' });
    await statusIs(w, 'reconnecting');
    const texts = ['bir', 'iki', 'üç'];
    const records = [];
    for (const body of texts) records.push(await w.service.sendRealtimeMessage({ conversationId: 'c-ab', body }));
    await control.waitLog({ since: String(mark), kind: 'rt', dir: 'refused' });
    expect((await storedMessages('c-ab')).length).toBe(3);
    await control.clearFaults();
    const last = records[2].clientMessageId;
    await w.handlers.waitFor('messages', (batch) =>
      (batch as OrderedMessages).messages.some((m) => m.clientMessageId === last),
    );
    const stored = (await storedMessages('c-ab')).slice(3);
    expect(stored.map((m) => [m.text, m.clientMessageId])).toEqual(
      records.map((r, i) => [texts[i], r.clientMessageId]),
    );
    expect(bodies(w.handlers.conversation('c-ab')).slice(-3)).toEqual(texts);
    expect(w.handlers.callsTo('message-failed')).toEqual([]);
    expect(w.service.getRealtimeClient()!.getPendingMessageCount()).toBe(0);
  }, 60000);
});
