import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { emitAck, once } from '../lib/testclient.js';
import { recorder, setup, sleep } from './helpers.js';

describe('call routing', () => {
  let t;
  let n = 0;
  before(async () => { t = await setup(); });
  after(() => t.close());
  beforeEach(async () => {
    await t.ctl.reset();
    await t.ctl.patch('/state/settings', { ringTimeoutMs: 45000 });
  });

  // Alice calls Bob; Bob's socket that answers is the callee's media endpoint.
  const answered = async (media = 'audio') => {
    const a = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    const callId = `call-${++n}`;
    const invited = once(b.socket, 'call:invite');
    assert.equal((await emitAck(a.socket, 'call:invite', { callId, convId: 'c-ab', media })).ok, true);
    await invited;
    const accepted = once(a.socket, 'call:accept');
    assert.equal((await emitAck(b.socket, 'call:accept', { callId, deviceId: b.login.tokens.deviceId })).ok, true);
    await accepted;
    return { a, b, callId };
  };

  test('ringing reaches the caller; decline ends the call for the caller and the callee\'s other devices', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const b1 = await t.signedInSocket('bob@acme.test');
    const b2 = await t.signedInSocket('bob@acme.test');
    const invited = Promise.all([once(b1.socket, 'call:invite'), once(b2.socket, 'call:invite')]);
    await emitAck(a.socket, 'call:invite', { callId: 'ring-1', convId: 'c-ab', media: 'video' });
    await invited;
    const ringing = once(a.socket, 'call:ringing');
    await emitAck(b1.socket, 'call:ringing', { callId: 'ring-1' });
    assert.deepEqual(await ringing, { callId: 'ring-1' });
    const atCaller = once(a.socket, 'call:decline');
    const atOther = once(b2.socket, 'call:decline');
    await emitAck(b1.socket, 'call:decline', { callId: 'ring-1', deviceId: b1.login.tokens.deviceId, reason: 'user' });
    assert.deepEqual(await atCaller, { callId: 'ring-1', userId: 'u-bob', reason: 'user' });
    assert.equal((await atOther).userId, 'u-bob');
    const call = (await t.ctl.get('/state/calls')).items.find((c) => c.callId === 'ring-1');
    assert.deepEqual([call.state, call.outcome], ['ended', 'declined']);
  });

  test('cancel reaches the callee; an unanswered call is missed after the ring time on both sides', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    let invited = once(b.socket, 'call:invite');
    await emitAck(a.socket, 'call:invite', { callId: 'cancel-1', convId: 'c-ab', media: 'audio' });
    await invited;
    const cancelled = once(b.socket, 'call:cancel');
    await emitAck(a.socket, 'call:cancel', { callId: 'cancel-1', deviceId: a.login.tokens.deviceId });
    assert.deepEqual(await cancelled, { callId: 'cancel-1' });

    await t.ctl.patch('/state/settings', { ringTimeoutMs: 300 });
    invited = once(b.socket, 'call:invite');
    await emitAck(a.socket, 'call:invite', { callId: 'missed-1', convId: 'c-ab', media: 'audio' });
    await invited;
    const [atA, atB] = await Promise.all([once(a.socket, 'call:missed'), once(b.socket, 'call:missed')]);
    assert.deepEqual([atA, atB], [{ callId: 'missed-1' }, { callId: 'missed-1' }]);
    const hist = (await b.api.call('GET', '/calls/history')).json();
    assert.equal(hist.items.find((e) => e.callId === 'missed-1').outcome, 'missed');
  });

  test('rtc signals go only between the two media endpoints of a known call', async () => {
    const { a, b, callId } = await answered();
    const bOther = await t.signedInSocket('bob@acme.test');
    const aOther = await t.signedInSocket('alice@acme.test');
    const strays = [...recorder(bOther.socket, ['rtc:offer', 'rtc:ice']), ...recorder(aOther.socket, ['rtc:answer', 'rtc:ice'])];
    const offer = once(b.socket, 'rtc:offer');
    assert.equal((await emitAck(a.socket, 'rtc:offer', { callId, sdp: 'v=0 offer' })).ok, true);
    assert.deepEqual(await offer, { callId, sdp: 'v=0 offer' });
    const ice = once(a.socket, 'rtc:ice');
    await emitAck(b.socket, 'rtc:ice', { callId, candidate: { candidate: 'candidate:1' } });
    assert.deepEqual(await ice, { callId, candidate: { candidate: 'candidate:1' } });
    // Another device of either party is no media endpoint; a stranger is not in the call.
    assert.equal((await emitAck(bOther.socket, 'rtc:answer', { callId, sdp: 'x' })).code, 'NOT_MEDIA_ENDPOINT');
    assert.equal((await emitAck(aOther.socket, 'rtc:ice', { callId, candidate: {} })).code, 'NOT_MEDIA_ENDPOINT');
    const carol = await t.signedInSocket('carol@acme.test');
    assert.equal((await emitAck(carol.socket, 'rtc:offer', { callId, sdp: 'x' })).code, 'NOT_IN_CALL');
    assert.equal((await emitAck(a.socket, 'rtc:offer', { callId: 'nope', sdp: 'x' })).code, 'CALL_NOT_FOUND');
    await sleep(100);
    assert.deepEqual(strays, []);
  });

  test('a media endpoint that reconnects from its device keeps its place; another device does not take it', async () => {
    const { a, b, callId } = await answered();
    const aOther = await t.signedInSocket('alice@acme.test');
    const dropped = once(a.socket, 'disconnect');
    await t.ctl.post('/sockets/close', { userId: 'u-alice', deviceId: a.login.tokens.deviceId });
    await dropped;
    // While the caller is away another of its devices is still no endpoint, and nothing reaches it.
    assert.equal((await emitAck(aOther.socket, 'rtc:offer', { callId, sdp: 'x' })).code, 'NOT_MEDIA_ENDPOINT');
    assert.equal((await emitAck(b.socket, 'rtc:answer', { callId, sdp: 'lost' })).code, 'PEER_NOT_CONNECTED');
    const back = once(a.socket, 'conn:ready', 5000);
    a.socket.connect();
    await back;
    const offer = once(b.socket, 'rtc:offer');
    assert.equal((await emitAck(a.socket, 'rtc:offer', { callId, sdp: 'again' })).ok, true);
    assert.deepEqual(await offer, { callId, sdp: 'again' });
    const answer = once(a.socket, 'rtc:answer');
    assert.equal((await emitAck(b.socket, 'rtc:answer', { callId, sdp: 'v=0 answer' })).ok, true);
    assert.deepEqual(await answer, { callId, sdp: 'v=0 answer' });
  });

  test('before an answer there is no callee endpoint to relay to', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    const got = recorder(b.socket, ['rtc:offer']);
    await emitAck(a.socket, 'call:invite', { callId: 'early-1', convId: 'c-ab', media: 'audio' });
    assert.equal((await emitAck(a.socket, 'rtc:offer', { callId: 'early-1', sdp: 'x' })).code, 'PEER_NOT_CONNECTED');
    await sleep(100);
    assert.deepEqual(got, []);
  });

  test('upgrade request and confirmation, media state, heartbeat and sync', async () => {
    const { a, b, callId } = await answered();
    const request = once(b.socket, 'call:upgrade');
    assert.equal((await emitAck(a.socket, 'call:upgrade', { callId, source: 'screen' })).ok, true);
    assert.deepEqual(await request, { callId, phase: 'request', source: 'screen', fromUserId: 'u-alice' });
    assert.deepEqual((await emitAck(b.socket, 'call:sync', {})).data, { active: true, call: { callId, media: 'audio', upgradePendingFrom: 'u-alice' } });
    const [atA, atB] = [once(a.socket, 'call:upgrade'), once(b.socket, 'call:upgrade')];
    await emitAck(b.socket, 'call:upgrade', { callId, accept: true });
    const confirmed = { callId, phase: 'confirmed', source: 'screen', fromUserId: 'u-bob' };
    assert.deepEqual([await atA, await atB], [confirmed, confirmed]);
    assert.equal((await emitAck(a.socket, 'call:upgrade', { callId })).code, 'ALREADY_VIDEO');

    const media = once(b.socket, 'call:media');
    await emitAck(a.socket, 'call:media', { callId, muted: true, stray: 'dropped' });
    assert.deepEqual(await media, { callId, fromUserId: 'u-alice', muted: true });
    assert.deepEqual(await emitAck(a.socket, 'call:hb', { callId }), { ok: true });
    assert.deepEqual((await emitAck(a.socket, 'call:sync', {})).data, { active: true, call: { callId, media: 'video' } });
  });

  test('glare: the second invitation gets GLARE_LOST and the first one is delivered once; the winner rings until answered', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    const atAlice = recorder(a.socket, ['call:invite']);
    const atBob = recorder(b.socket, ['call:invite']);
    const first = once(b.socket, 'call:invite');
    await emitAck(a.socket, 'call:invite', { callId: 'glare-a', convId: 'c-ab', media: 'audio' });
    await first;
    const ack = await emitAck(b.socket, 'call:invite', { callId: 'glare-b', convId: 'c-ab', media: 'audio' });
    assert.equal(ack.code, 'GLARE_LOST');
    await sleep(100);
    assert.deepEqual([atAlice, atBob.map(([, p]) => p.callId)], [[], ['glare-a']]);
    const accepted = once(a.socket, 'call:accept');
    assert.equal((await emitAck(b.socket, 'call:accept', { callId: 'glare-a', deviceId: b.login.tokens.deviceId })).ok, true);
    await accepted;
    const calls = (await t.ctl.get('/state/calls')).items.map((c) => [c.callId, c.state]);
    assert.deepEqual(calls, [['glare-a', 'active']]);
  });

  test("a busy decline of the winner's invitation ends the winner's call like any decline", async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    const first = once(b.socket, 'call:invite');
    await emitAck(a.socket, 'call:invite', { callId: 'glare-c', convId: 'c-ab', media: 'audio' });
    await first;
    assert.equal((await emitAck(b.socket, 'call:invite', { callId: 'glare-d', convId: 'c-ab', media: 'audio' })).code, 'GLARE_LOST');
    const declined = once(a.socket, 'call:decline');
    await emitAck(b.socket, 'call:decline', { callId: 'glare-c', deviceId: b.login.tokens.deviceId, reason: 'auto' });
    assert.equal((await declined).callId, 'glare-c');
  });

  test('the ICE configuration endpoint answers until calls are switched off for the tenant', async () => {
    const api = t.api();
    await api.login('alice@acme.test', 'Parola123!');
    assert.deepEqual((await api.call('GET', '/rtc/ice-config')).json(), { iceServers: [] });
    await t.ctl.patch('/state/tenants/acme', { rtcConfigured: false });
    const r = await api.call('GET', '/rtc/ice-config');
    assert.equal(r.status, 503);
    assert.equal(r.json().error.code, 'RTC_NOT_CONFIGURED');
  });

  test('faults: an overridden or delayed acknowledgement, a forgotten call, a dropped user kept out for a while', async () => {
    const { a, b, callId } = await answered();
    await t.ctl.fault('ack', { event: 'call:hb', mode: 'refuse', code: 'CALL_NOT_FOUND' });
    assert.equal((await emitAck(a.socket, 'call:hb', { callId })).code, 'CALL_NOT_FOUND');
    await t.ctl.fault('ack', { event: 'call:hb', mode: 'delay', delayMs: 300 });
    const started = Date.now();
    assert.equal((await emitAck(a.socket, 'call:hb', { callId })).ok, true);
    assert.ok(Date.now() - started >= 280);

    assert.deepEqual(await t.ctl.post('/calls/forget', { callId }), { forgotten: true });
    assert.equal((await emitAck(b.socket, 'call:hb', { callId })).code, 'CALL_NOT_FOUND');
    assert.deepEqual((await emitAck(b.socket, 'call:sync', {})).data, { active: false });

    const dropped = once(b.socket, 'disconnect');
    assert.equal((await t.ctl.post('/calls/drop-user', { userId: 'u-bob', refuseMs: 400 })).closed, 1);
    await dropped;
    const refused = once(b.socket, 'connect_error', 3000);
    b.socket.connect();
    assert.equal((await refused).data.code, 'SERVER_SHUTTING_DOWN');
    await sleep(450);
    const back = once(b.socket, 'conn:ready', 5000);
    b.socket.connect();
    assert.ok((await back).sessionId);
  });
});
