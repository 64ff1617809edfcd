import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotConnectedError, UnsupportedEventError } from './protocol';
import { setRandomSource, seededRandom } from './random';
import { setIoFactory } from './SocketClient';
import { clientRig, type ClientRig } from './testing/clientRig';
import { captureConsole, type CapturedConsole } from './testing/console';

let out: CapturedConsole;
let r: ClientRig;

beforeEach(async () => {
  vi.useFakeTimers();
  out = captureConsole();
  setRandomSource(seededRandom(7));
  r = await clientRig();
});
afterEach(() => {
  r.client.destroy();
  setIoFactory(null);
  setRandomSource(null);
  vi.useRealTimers();
});

async function connected(): Promise<void> {
  await r.client.connect();
  await r.confirm();
}

describe('connection and handshake', () => {
  it('opens a fresh socket with the handshake auth and connection options', async () => {
    await r.client.connect();
    const s = r.socket();
    expect(s.url).toBe('https://acme.varnela.test');
    expect(s.options).toEqual({
      auth: { token: 'tok1', device: { type: 'desktop', id: 'dev-1' }, protocol: 1 },
      transports: ['websocket', 'polling'],
      upgrade: true,
      tryAllTransports: true,
      rememberUpgrade: false,
      reconnection: false,
      timeout: 20000,
      forceNew: true,
    });
    expect(r.client.getState().state).toBe('connecting');
  });

  it('confirms on conn:ready, reports each status once, and ignores a connect event while confirmed', async () => {
    await connected();
    expect(r.client.getState()).toMatchObject({ state: 'confirmed', sessionId: 's1' });
    r.socket().fire('connect');
    expect(r.client.getState().state).toBe('confirmed');
    r.socket().drop('transport close');
    await r.settle(2000);
    expect(r.statuses).toEqual(['reconnecting', 'connected', 'reconnecting']);
  });

  it('confirms directly on conn:ready before the socket connect event', async () => {
    await r.client.connect();
    r.socket().fire('conn:ready', { sessionId: 's9' });
    expect(r.client.getState().state).toBe('confirmed');
  });

  it('fails an attempt whose conn:ready does not come within 5000 ms and tries again with a new socket', async () => {
    await r.client.connect();
    r.socket().open();
    await r.settle(4999);
    expect(r.client.getState().state).toBe('waiting_for_confirm');
    await r.settle(1);
    expect(r.client.getState().state).toBe('reconnecting');
    expect(r.client.getState().lastError).toMatchObject({ message: 'Confirmation timeout' });
    expect(r.client.getCircuitStats().failedRequests).toBe(0);
    await r.settle(1500);
    expect(r.sockets).toHaveLength(2);
    expect(r.sockets[0].listenerCount('disconnect')).toBe(0);
  });

  it('a late conn:ready still confirms', async () => {
    await r.client.connect();
    r.socket().open();
    await r.settle(3000);
    r.socket().fire('conn:ready', { sessionId: 'late' });
    await r.settle(5000);
    expect(r.client.getState()).toMatchObject({ state: 'confirmed', sessionId: 'late' });
  });
});

describe('refused handshakes', () => {
  it.each([
    ['ACCOUNT_DISABLED', undefined],
    ['TENANT_SUSPENDED', 'suspended'],
    ['TENANT_NOT_FOUND', undefined],
    ['PROTOCOL_UNSUPPORTED', undefined],
  ])('%s is terminal: halted, disconnected, reported once', async (code, reason) => {
    await r.client.connect();
    r.socket().refuse({ message: 'refused', data: { code, reason } });
    await r.settle(60000);
    expect(r.terminal).toEqual([{ code, reason, message: 'refused' }]);
    expect(r.client.isTerminallyHalted()).toBe(true);
    expect(r.client.getState().state).toBe('disconnected');
    expect(r.sockets).toHaveLength(1);
    r.network.announce({ online: false });
    r.network.announce({ online: true });
    await r.settle(60000);
    expect(r.sockets).toHaveLength(1);
  });

  it('UNAUTHORIZED refreshes once and retries with a fresh token; a second one backs off and keeps the session', async () => {
    await r.client.connect();
    r.socket().refuse({ message: 'refused', data: { code: 'UNAUTHORIZED' } });
    await r.settle();
    expect(r.refreshCalls).toBe(1);
    expect(r.sockets).toHaveLength(2);
    expect(r.tokenRequests).toEqual([undefined, { forceFresh: true }]);
    r.socket().refuse({ message: 'jwt expired' });
    await r.settle();
    expect(r.refreshCalls).toBe(1);
    expect(r.client.getState().state).toBe('reconnecting');
    expect(r.client.getCircuitStats().consecutiveFailures).toBe(1);
    expect(r.authFailures).toBe(0);
  });

  it('a refresh refused for good ends in an authentication failure', async () => {
    r.refreshResults.push({ success: false, error: 'auth lost: INVALID_REFRESH_TOKEN', retryable: false });
    await r.client.connect();
    r.socket().refuse({ message: 'x', data: { code: 'UNAUTHORIZED' } });
    await r.settle();
    expect(r.authFailures).toBe(1);
    expect(r.client.isTerminallyHalted()).toBe(true);
    expect(r.client.getState().state).toBe('disconnected');
  });

  it.each([
    ['SERVER_SHUTTING_DOWN', 0],
    ['INTERNAL', 1],
  ])('a transient refusal %s counts %i against the breaker and backs off', async (code, counted) => {
    await r.client.connect();
    r.socket().refuse({ message: 'x', data: { code } });
    expect(r.client.getCircuitStats().consecutiveFailures).toBe(counted);
    expect(r.client.getState().state).toBe('reconnecting');
  });

  it('ignores a revocation of another device and fails authentication for its own', async () => {
    await connected();
    r.socket().fire('sys:session_revoked', { did: 'dev-2' });
    expect(r.authFailures).toBe(0);
    r.socket().fire('sys:session_revoked', {});
    expect(r.authFailures).toBe(1);
    expect(r.client.getState().state).toBe('disconnected');
  });
});

describe('emit policies', () => {
  it('refuses unsupported events, msg:send and fail-fast events while offline', async () => {
    await expect(r.client.emit('x:y')).rejects.toBeInstanceOf(UnsupportedEventError);
    await expect(r.client.emitIfSupported('x:y', {})).resolves.toEqual({ ok: false, unsupported: true, event: 'x:y' });
    await expect(r.client.emit('msg:send', {})).rejects.toThrow(
      "Use sendMessage() for 'msg:send' (queue policy), not emit()",
    );
    await expect(r.client.emit('msg:react', {})).rejects.toThrow(
      "Cannot emit 'msg:react': not connected (fail-fast policy)",
    );
    await expect(r.client.emit('hb', { ts: 1 })).rejects.toBeInstanceOf(NotConnectedError);
  });

  it('keeps latest-wins events while offline, the larger upToSeq winning, and sends them in first-added order', async () => {
    expect(await r.client.emit('typing:start', { convId: 'c1' })).toEqual({ ok: true, deferred: true });
    await r.client.emit('msg:read', { convId: 'c7', upToSeq: 40 });
    await r.client.emit('msg:read', { convId: 'c7', upToSeq: 35 });
    await r.client.emit('typing:stop', { convId: 'c1' });
    await connected();
    const sent = r
      .socket()
      .sent.filter((s) => s.event !== 'hb')
      .map((s) => [s.event, s.payload]);
    expect(sent).toEqual([
      ['typing:start', { convId: 'c1' }],
      ['msg:read', { convId: 'c7', upToSeq: 40 }],
      ['typing:stop', { convId: 'c1' }],
    ]);
  });

  it('re-buffers a latest-wins event whose acknowledgement times out and sends it after the next conn:ready', async () => {
    await connected();
    const read = r.client.emit('msg:read', { convId: 'c1', upToSeq: 3 });
    await r.settle(15000);
    expect(await read).toEqual({ ok: true, deferred: true });
    r.socket().drop('transport close');
    await r.settle(1500);
    await r.confirm();
    expect(
      r
        .socket()
        .sentOf('msg:read')
        .map((s) => s.payload),
    ).toEqual([{ convId: 'c1', upToSeq: 3 }]);
  });

  it('rejects a fail-fast event whose acknowledgement times out', async () => {
    await connected();
    const react = r.client.emit('msg:react', { convId: 'c1', messageId: 'm', emoji: 'x', op: 'add' });
    const settled = expect(react).rejects.toThrow('ACK_TIMEOUT:msg:react');
    await r.settle(15000);
    await settled;
  });

  it('resolves SESSION_EXPIRED with the envelope and refreshes and reconnects', async () => {
    await connected();
    const edit = r.client.emit('msg:edit', { convId: 'c1', messageId: 'm', body: 'b' });
    r.socket().answer('msg:edit', { ok: false, code: 'SESSION_EXPIRED', retryable: true });
    expect(await edit).toEqual({ ok: false, code: 'SESSION_EXPIRED', retryable: true });
    await r.settle();
    expect(r.refreshCalls).toBe(1);
    expect(r.sockets).toHaveLength(2);
    expect(r.tokenRequests.at(-1)).toEqual({ forceFresh: true });
  });
});

describe('presence subscription', () => {
  it('sends nothing for an empty list or the roster already acknowledged, and hands the snapshot on', async () => {
    await connected();
    expect(await r.client.subscribePresence([])).toEqual({ ok: true, deferred: true });
    const sub = r.client.subscribePresence(['u2', 'u1', 'u2', '']);
    r.socket().answer('presence:sub', { ok: true, data: { presence: [{ userId: 'u1', online: true }] } });
    await sub;
    expect(
      r
        .socket()
        .sentOf('presence:sub')
        .map((s) => s.payload),
    ).toEqual([{ userIds: ['u2', 'u1'] }]);
    expect(r.presence).toEqual([[{ userId: 'u1', online: true }]]);
    expect(await r.client.subscribePresence(['u1', 'u2'])).toEqual({ ok: true, deferred: true });
    expect(r.socket().sentOf('presence:sub')).toHaveLength(1);
  });

  it('resubscribes after a reconnect no sooner than 2000 ms after the previous subscription', async () => {
    await connected();
    const sub = r.client.subscribePresence(['u1']);
    r.socket().answer('presence:sub', { ok: true, data: { presence: [] } });
    await sub;
    r.socket().drop('transport close');
    await r.settle(1500);
    await r.confirm();
    expect(r.socket().sentOf('presence:sub')).toHaveLength(0);
    await r.settle(2000);
    expect(
      r
        .socket()
        .sentOf('presence:sub')
        .map((s) => s.payload),
    ).toEqual([{ userIds: ['u1'] }]);
  });

  it('records a subscription made offline and sends it after conn:ready', async () => {
    await r.client.subscribePresence(['u3']);
    await connected();
    await r.settle(2000);
    expect(
      r
        .socket()
        .sentOf('presence:sub')
        .map((s) => s.payload),
    ).toEqual([{ userIds: ['u3'] }]);
  });
});

describe('heartbeat and transport fallback', () => {
  it('declares the connection lost when hb:ack stays away', async () => {
    await connected();
    expect(r.socket().sentOf('hb')).toHaveLength(1);
    await r.settle(19999);
    expect(r.client.getState().state).toBe('confirmed');
    await r.settle(1);
    expect(out.has('[SocketClient] Heartbeat timeout — connection presumed dead')).toBe(true);
    expect(r.client.getState().state).toBe('reconnecting');
  });

  it('pins the transport to polling after two websocket drops, and un-pins after three polling failures', async () => {
    await connected();
    r.socket().drop('transport close');
    await r.settle(1500);
    await r.confirm();
    r.socket().drop('transport error');
    await r.settle(5000);
    expect(r.client.getTransportState()).toMatchObject({ demotedToPolling: true, consecutiveWsDrops: 2 });
    expect(r.socket().options.transports).toEqual(['polling']);
    for (let i = 0; i < 3; i++) {
      r.socket().refuse({ message: 'xhr poll error' });
      await r.settle(30000);
    }
    expect(r.client.getTransportState()).toMatchObject({ demotedToPolling: false, consecutivePollingFailures: 0 });
    expect(r.socket().options.transports).toEqual(['websocket', 'polling']);
  });

  it('does not count a server disconnect, and forgives drops after 60000 ms of healthy websocket', async () => {
    await connected();
    r.socket().drop('io server disconnect');
    expect(r.client.getTransportState().consecutiveWsDrops).toBe(0);
    await r.settle(1500);
    await r.confirm();
    r.socket().drop('ping timeout');
    await r.settle(1500);
    await r.confirm();
    expect(r.client.getTransportState().consecutiveWsDrops).toBe(1);
    const s = r.socket();
    const answer = setInterval(() => s.fire('hb:ack', { ts: Date.now() }), 1000);
    await r.settle(59000);
    expect(r.client.getTransportState().consecutiveWsDrops).toBe(1);
    await r.settle(1000);
    expect(r.client.getTransportState().consecutiveWsDrops).toBe(0);
    clearInterval(answer);
  });

  it('follows an upgrade to websocket', async () => {
    await r.client.connect();
    r.socket().open('polling');
    r.socket().upgrade('websocket');
    expect(r.client.getTransportState().activeTransport).toBe('websocket');
  });
});

describe('renewal, network and visibility', () => {
  it('schedules the proactive refresh from tokenTtl', async () => {
    await r.client.connect();
    await r.confirm({ sessionId: 's', tokenTtl: 600, heartbeatMs: 25000 });
    // Keep the heartbeat answered while time passes.
    const s = r.socket();
    const answer = setInterval(() => s.fire('hb:ack', { ts: Date.now() }), 1000);
    await r.settle(239000);
    expect(r.refreshCalls).toBe(0);
    await r.settle(121000);
    expect(r.refreshCalls).toBe(1);
    clearInterval(answer);
  });

  it('makes an open breaker half-open and attempts at once when the network comes back', async () => {
    await r.client.connect();
    for (let i = 0; i < 5; i++) {
      r.socket().refuse({ message: 'boom' });
      await r.settle(30000);
    }
    r.network.announce({ online: false });
    const before = r.sockets.length;
    r.network.announce({ online: true });
    await r.settle();
    expect(r.client.getCircuitStats().state).toBe('half_open');
    expect(r.sockets.length).toBe(before + 1);
  });

  it('staggers the return after a long time in the background by up to 3000 ms', async () => {
    await connected();
    r.socket().drop('transport close');
    r.client.disconnect();
    r.lifecycle.set('background');
    await r.settle(300000);
    const before = r.sockets.length;
    r.lifecycle.set('active');
    await r.settle(0);
    expect(r.sockets.length).toBe(before);
    await r.settle(3000);
    expect(r.sockets.length).toBe(before + 1);
  });
});

describe('server-directed delay and network kicks', () => {
  it('waits at least the 5000 ms a shutting-down server asks for when it names none', async () => {
    await connected();
    r.socket().fire('sys:shutdown', {});
    r.socket().drop('transport close');
    await r.settle(4999);
    expect(r.sockets).toHaveLength(1);
    await r.settle(2500);
    expect(r.sockets).toHaveLength(2);
  });

  it('abandons a connecting attempt when the network comes back and starts afresh', async () => {
    r.network.announce({ online: false });
    await r.client.connect();
    const first = r.socket();
    r.network.announce({ online: true });
    await r.settle();
    expect(first.disconnectCalls).toBe(1);
    expect(r.sockets).toHaveLength(2);
    expect(out.has('[ReconnectController] Network-online kick — aborting in-flight attempt, starting fresh')).toBe(
      true,
    );
  });

  it('forgives the websocket drops when the connection type changes', async () => {
    // A network report offers a client at rest a fresh attempt.
    r.network.announce({ connectionType: 'wifi' });
    await r.settle();
    expect(r.sockets).toHaveLength(1);
    await r.confirm();
    r.socket().drop('transport close');
    await r.settle(1500);
    await r.confirm();
    expect(r.client.getTransportState().consecutiveWsDrops).toBe(1);
    r.network.announce({ connectionType: 'ethernet' });
    expect(r.client.getTransportState().consecutiveWsDrops).toBe(0);
  });

  it.each([
    ['a disconnect', false],
    ['a disconnect and a new confirmed connection', true],
  ])('a token renewal that answers after %s opens no socket and closes none', async (_name, reconnect) => {
    r.client.destroy();
    let release: () => void = () => {};
    r = await clientRig({
      refreshToken: () =>
        new Promise(
          (resolve) => (release = () => resolve({ success: true, accessToken: 'late', expiresInMs: 900000 })),
        ),
    });
    await connected();
    r.socket().fire('sys:reauth_required', { graceMs: 30000 });
    await r.settle();
    r.client.disconnect();
    if (reconnect) await connected();
    const opened = r.sockets.length;
    release();
    await r.settle();
    expect(r.sockets).toHaveLength(opened);
    expect(r.client.getState().state).toBe(reconnect ? 'confirmed' : 'disconnected');
    if (reconnect) expect(r.socket().connected).toBe(true);
  });

  it('refuses to connect after destroy', async () => {
    r.client.destroy();
    await expect(r.client.connect()).rejects.toThrow('SocketClient is destroyed');
  });
});

describe('outbox transport', () => {
  it('delivers a message, deletes its record and reports the acknowledgement', async () => {
    const acks: unknown[] = [];
    r.client.onMessageAck((a) => acks.push(a));
    const rec = await r.client.sendMessage({ conversationId: 'c1', body: 'hi', clientMessageId: 'k1' });
    await connected();
    const sent = r.socket().sentOf('msg:send');
    expect(sent.map((s) => s.payload)).toEqual([
      {
        convId: 'c1',
        clientMessageId: 'k1',
        type: 'text',
        body: 'hi',
        replyTo: undefined,
        fileRef: undefined,
        forwardOf: undefined,
        mentions: undefined,
      },
    ]);
    r.socket().answer('msg:send', {
      ok: true,
      data: { message: { id: 'm9', seq: 4, createdAt: 'now' }, status: 'delivered' },
    });
    await r.settle();
    expect(acks).toEqual([
      { clientMessageId: 'k1', serverMessageId: 'm9', serverSeq: 4, status: 'delivered', timestamp: 'now' },
    ]);
    expect(r.storage.messages.has(rec.id)).toBe(false);
  });

  it('fails a message at once on a refusal marked not retryable, with the code', async () => {
    const failed: Array<string | undefined> = [];
    r.client.onMessageFailed((m) => failed.push(m.error));
    await r.client.sendMessage({ conversationId: 'c1', body: 'hi' });
    await connected();
    r.socket().answer('msg:send', { ok: false, code: 'NOT_MEMBER', retryable: false });
    await r.settle();
    expect(failed).toEqual(['NOT_MEMBER']);
  });

  it('a send refused as expired refreshes, reconnects and sends the message again', async () => {
    await r.client.sendMessage({ conversationId: 'c1', body: 'hi', clientMessageId: 'k1' });
    await connected();
    r.socket().answer('msg:send', { ok: false, code: 'SESSION_EXPIRED', retryable: true });
    await r.settle();
    expect(r.refreshCalls).toBe(1);
    await r.confirm();
    expect(
      r
        .socket()
        .sentOf('msg:send')
        .map((s) => (s.payload as { clientMessageId: string }).clientMessageId),
    ).toEqual(['k1']);
    expect(r.client.getPendingMessageCount()).toBe(1);
  });
});
