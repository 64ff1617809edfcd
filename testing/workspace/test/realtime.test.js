import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { connectSocket, emitAck, once, request } from '../lib/testclient.js';
import { setup } from './helpers.js';

describe('realtime', () => {
  let t;
  before(async () => { t = await setup(); });
  after(() => t.close());

  const refusal = async (opts) => {
    const s = await connectSocket(t.host(), { ca: t.server.caPath, ...opts });
    t.sockets.push(s);
    const err = await once(s, 'connect_error');
    return err.data;
  };

  test('the handshake checks token and protocol, and scripted refusals carry their code', async () => {
    const login = await t.api().login('alice@acme.test', 'Parola123!');
    assert.deepEqual(await refusal({ token: 'nonsense' }), { code: 'UNAUTHORIZED' });
    assert.deepEqual(await refusal({ token: login.tokens.accessToken, protocol: 2 }), { code: 'PROTOCOL_UNSUPPORTED' });
    await t.ctl.fault('handshake', { code: 'SERVER_SHUTTING_DOWN' });
    assert.deepEqual(await refusal({ token: login.tokens.accessToken }), { code: 'SERVER_SHUTTING_DOWN' });
    await t.ctl.post('/tokens/expire', { token: login.tokens.accessToken });
    assert.deepEqual(await refusal({ token: login.tokens.accessToken }), { code: 'UNAUTHORIZED' });
  });

  test('conn:ready, then hb answered by hb:ack unless muted', async () => {
    const { socket, ready } = await t.signedInSocket('carol@acme.test');
    assert.equal(ready.protocol, 1);
    assert.ok(ready.sessionId);
    assert.ok(ready.tokenTtl > 800 && ready.tokenTtl <= 900);
    assert.equal(ready.heartbeatMs, 25000);
    const pong = once(socket, 'hb:ack');
    socket.emit('hb', { ts: 12345, act: 'active' });
    assert.equal((await pong).ts, 12345);

    await t.ctl.fault('hb-mute', { socketId: socket.id });
    const mark = await t.ctl.mark();
    let acked = false;
    socket.once('hb:ack', () => { acked = true; });
    socket.emit('hb', { ts: 1 });
    await t.ctl.waitLog({ kind: 'rt', dir: 'hb-muted', since: mark });
    assert.equal(acked, false);
    await t.ctl.del('/faults/hb-mute');
  });

  test('an acknowledged send gets a seq and reaches every socket of the members', async () => {
    const a1 = await t.signedInSocket('alice@acme.test');
    const a2 = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    const echo = once(a1.socket, 'msg:new');
    const atBob = once(b.socket, 'msg:new');
    const atOtherDevice = once(a2.socket, 'msg:new');
    const payload = { convId: 'c-ab', clientMessageId: 'cm-1', type: 'text', body: 'Selam!', replyTo: null, fileRef: null, forwardOf: null, mentions: [] };
    const ack = await emitAck(a1.socket, 'msg:send', payload);
    assert.equal(ack.ok, true);
    assert.equal(ack.data.status, 'delivered');
    assert.equal(ack.data.message.seq, 4);
    const got = await atBob;
    assert.deepEqual(
      { id: got.id, convId: got.convId, seq: got.seq, body: got.body, cm: got.clientMessageId, name: got.extraData.senderName },
      { id: ack.data.message.id, convId: 'c-ab', seq: 4, body: 'Selam!', cm: 'cm-1', name: 'Alice Aksoy' },
    );
    assert.equal((await atOtherDevice).seq, 4);
    assert.equal((await echo).clientMessageId, 'cm-1', 'the sending socket gets its echo');

    const dup = await emitAck(a1.socket, 'msg:send', payload);
    assert.deepEqual(dup.data, { ...ack.data, status: 'duplicate' });

    const refused = await emitAck(a1.socket, 'msg:send', { ...payload, convId: 'c-nope', clientMessageId: 'cm-2' });
    assert.deepEqual(refused, { ok: false, code: 'CONVERSATION_NOT_FOUND', retryable: false });
  });

  test('a withheld seq skips one socket only, and REST repairs the gap', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    const seqs = [];
    b.socket.on('msg:new', (m) => seqs.push(m.seq));
    const head = t.server.ws.conversations.get('c-ab').lastSeq;
    await t.ctl.fault('withhold', { socketId: b.socket.id, convId: 'c-ab', seqs: [head + 1] });
    const second = new Promise((resolve) => b.socket.on('msg:new', (m) => m.seq === head + 2 && resolve()));
    for (const [i, body] of ['bir', 'iki'].entries()) {
      await emitAck(a.socket, 'msg:send', { convId: 'c-ab', clientMessageId: `w-${i}`, type: 'text', body });
    }
    await second;
    assert.deepEqual(seqs, [head + 2]);
    const log = await t.ctl.log({ kind: 'rt', dir: 'withheld' });
    assert.equal(log.at(-1).seq, head + 1);
    const repair = (await b.api.call('GET', '/conversations/c-ab/messages', { query: { afterSeq: head, limit: 100 } })).json();
    assert.deepEqual(repair.items.map((m) => m.seq), [head + 1, head + 2]);
    await t.ctl.del('/faults/withhold');
  });

  test('scripted acknowledgements: refused, dropped, and SESSION_EXPIRED after the token expires', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const send = (cm) => emitAck(a.socket, 'msg:send', { convId: 'c-team', clientMessageId: cm, type: 'text', body: cm }, 1500);
    await t.ctl.fault('ack', { event: 'msg:send', mode: 'refuse', code: 'RATE_LIMITED', retryable: true });
    assert.deepEqual(await send('r-1'), { ok: false, code: 'RATE_LIMITED', retryable: true });
    assert.equal((await send('r-1')).data.status, 'delivered', 'a refused send was not stored');

    await t.ctl.fault('ack', { event: 'msg:send', mode: 'drop' });
    await assert.rejects(send('d-1'));
    assert.equal((await send('d-1')).data.status, 'duplicate', 'a dropped acknowledgement still stored the message');

    await t.ctl.post('/tokens/expire', { userId: 'u-alice' });
    assert.deepEqual(await send('e-1'), { ok: false, code: 'SESSION_EXPIRED', retryable: true });
  });

  test('a scripted refusal limited to a payload text passes the other messages by', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const send = (cm) => emitAck(a.socket, 'msg:send', { convId: 'c-team', clientMessageId: cm, type: 'text', body: cm }, 1500);
    await t.ctl.fault('ack', { event: 'msg:send', mode: 'refuse', code: 'NOT_ALLOWED', payloadIncludes: 'third' });
    assert.equal((await send('first')).data.status, 'delivered');
    assert.deepEqual(await send('third'), { ok: false, code: 'NOT_ALLOWED', retryable: false });
    assert.equal((await send('third')).data.status, 'delivered', 'the fault was one-shot');
  });

  test('the app origin may reach the polling transport and the health probe', async () => {
    const origin = 'varnela-app://localhost';
    const poll = await request(`https://${t.host()}/socket.io/?EIO=4&transport=polling&t=x`, { headers: { Origin: origin }, ca: t.server.caPath });
    assert.equal(poll.status, 200);
    assert.equal(poll.headers['access-control-allow-origin'], origin);
    const health = await request(`https://${t.host()}/api/v1/health`, { method: 'HEAD', headers: { Origin: origin }, ca: t.server.caPath });
    assert.deepEqual([health.status, health.headers['access-control-allow-origin']], [200, origin]);
    const foreign = await request(`https://${t.host()}/api/v1/health`, { headers: { Origin: 'https://evil.test' }, ca: t.server.caPath });
    assert.equal(foreign.headers['access-control-allow-origin'], undefined);
  });

  test('group receipts carry the minimum positions; typing and presence reach the others', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    const presence = await emitAck(a.socket, 'presence:sub', { userIds: ['u-bob', 'u-dave'] });
    assert.deepEqual(presence.data.presence.map((p) => [p.userId, p.online]), [['u-bob', true], ['u-dave', false]]);
    const sent = await emitAck(a.socket, 'msg:send', { convId: 'c-team', clientMessageId: 'g-1', type: 'text', body: 'Herkese' });
    const seq = sent.data.message.seq;
    const typing = once(a.socket, 'typing:update');
    b.socket.emit('typing:start', { convId: 'c-team' });
    assert.deepEqual(await typing, { convId: 'c-team', userId: 'u-bob', isTyping: true });

    const c = await t.signedInSocket('carol@acme.test');
    await emitAck(b.socket, 'msg:read', { convId: 'c-team', upToSeq: seq });
    const both = new Promise((resolve) => a.socket.on('msg:receipt', (r) => r.minReadSeq === seq && resolve(r)));
    await emitAck(c.socket, 'msg:read', { convId: 'c-team', upToSeq: seq + 50 });
    assert.deepEqual(await both, { convId: 'c-team', groupMin: true, minDeliveredSeq: seq, minReadSeq: seq });
    const status = once(a.socket, 'presence:update');
    await b.api.call('PATCH', '/me/status', { body: { status: 'dnd' } });
    assert.deepEqual((({ lastSeen, ...p }) => p)(await status), { userId: 'u-bob', online: true, status: 'dnd', statusMessage: '' });
  });

  test('control closes a transport and pushes any server event', async () => {
    const c = await t.signedInSocket('carol@acme.test');
    const pushed = once(c.socket, 'sys:shutdown');
    await t.ctl.post('/emit', { event: 'sys:shutdown', payload: { reconnectDelayMs: 8000 }, userId: 'u-carol' });
    assert.deepEqual(await pushed, { reconnectDelayMs: 8000 });
    const gone = once(c.socket, 'disconnect');
    const { closed } = await t.ctl.post('/sockets/close', { socketId: c.socket.id, mode: 'transport' });
    assert.equal(closed, 1);
    assert.equal(await gone, 'transport close');
  });

  test('a call: invite, accept, rtc relay between the two parties, end and history', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    const invited = once(b.socket, 'call:invite');
    assert.equal((await emitAck(a.socket, 'call:invite', { callId: 'call-1', convId: 'c-ab', media: 'audio' })).ok, true);
    assert.deepEqual(await invited, { callId: 'call-1', convId: 'c-ab', media: 'audio', fromUserId: 'u-alice', fromName: 'Alice Aksoy' });
    const accepted = once(a.socket, 'call:accept');
    await emitAck(b.socket, 'call:accept', { callId: 'call-1', deviceId: b.login.tokens.deviceId });
    assert.deepEqual(await accepted, { callId: 'call-1', userId: 'u-bob' });

    const offer = once(b.socket, 'rtc:offer');
    await emitAck(a.socket, 'rtc:offer', { callId: 'call-1', sdp: 'v=0 offer' });
    assert.deepEqual(await offer, { callId: 'call-1', sdp: 'v=0 offer' });
    const ice = once(a.socket, 'rtc:ice');
    await emitAck(b.socket, 'rtc:ice', { callId: 'call-1', candidate: { candidate: 'candidate:1', sdpMid: '0' } });
    assert.equal((await ice).candidate.candidate, 'candidate:1');

    assert.deepEqual((await emitAck(b.socket, 'call:sync', {})).data, { active: true, call: { callId: 'call-1', media: 'audio' } });
    const ended = once(b.socket, 'call:end');
    await emitAck(a.socket, 'call:end', { callId: 'call-1' });
    assert.equal((await ended).reason, 'ended');
    assert.deepEqual(await emitAck(b.socket, 'call:hb', { callId: 'call-1' }), { ok: false, code: 'CALL_NOT_FOUND', retryable: false });
    const hist = (await b.api.call('GET', '/calls/history')).json();
    assert.deepEqual([hist.items[0].callId, hist.items[0].direction, hist.items[0].outcome], ['call-1', 'in', 'answered']);
  });
});
