import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { emitAck, once } from '../lib/testclient.js';
import { recorder, setup, sleep } from './helpers.js';

describe('telephone bridge', () => {
  let t;
  let n = 0;
  before(async () => { t = await setup(); });
  after(() => t.close());
  beforeEach(async () => {
    await t.ctl.reset();
    await t.ctl.patch('/state/users/u-alice', { pstnEnabled: true, extension: '1001' });
  });

  const dialled = async (script = {}) => {
    await t.ctl.post('/pstn/script', script);
    const a = await t.signedInSocket('alice@acme.test');
    const callId = `tel-${++n}`;
    const seen = recorder(a.socket, ['call:pstn_update', 'rtc:answer', 'rtc:ice']);
    const ack = await emitAck(a.socket, 'call:dial', { callId, toNumber: '+905321234567', media: 'audio' });
    return { a, callId, seen, ack };
  };

  test('telephony status and dialling need a user with telephony', async () => {
    const b = await t.signedInSocket('bob@acme.test');
    assert.deepEqual(await emitAck(b.socket, 'call:dial', { callId: 'x', toNumber: '+905321234567' }), { ok: false, code: 'PSTN_DISABLED', retryable: false });
    assert.equal((await b.api.call('GET', '/pstn/status')).status, 404);
    const a = await t.signedInSocket('alice@acme.test');
    await t.ctl.post('/pstn/script', { status: { trunkState: 'UNREGED' } });
    const status = (await a.api.call('GET', '/pstn/status')).json();
    assert.deepEqual([status.extension, status.trunkState, status.number.e164], ['1001', 'UNREGED', '+902125550100']);
  });

  test('a dial rings back and is answered by script; DTMF and hold are recorded; a hang-up ends it', async () => {
    const { a, callId, seen, ack } = await dialled({ progressMs: 10, answerMs: 10 });
    assert.equal(ack.ok, true);
    await sleep(80);
    assert.deepEqual(seen.map(([, p]) => p.kind), ['progress', 'answered']);
    for (const digit of ['1', '#']) assert.equal((await emitAck(a.socket, 'call:dtmf', { callId, digit })).ok, true);
    assert.equal((await emitAck(a.socket, 'call:dtmf', { callId, digit: '12' })).code, 'VALIDATION_FAILED');
    await emitAck(a.socket, 'call:hold', { callId, on: true });
    await emitAck(a.socket, 'call:hold', { callId, on: false });
    // The realtime server's own reconciliation sees the telephone call.
    assert.deepEqual(await emitAck(a.socket, 'call:sync', {}), { ok: true, data: { active: true, call: { callId, media: 'audio' } } });
    const hangup = once(a.socket, 'call:pstn_update');
    await t.ctl.post(`/pstn/calls/${callId}/update`, { kind: 'remote_hangup' });
    assert.deepEqual(await hangup, { callId, kind: 'remote_hangup' });
    const call = await t.ctl.get(`/pstn/calls/${callId}`);
    assert.deepEqual([call.dtmf, call.holds, call.state, call.number], [['1', '#'], [true, false], 'ended', '+905321234567']);
    assert.equal((await emitAck(a.socket, 'call:dtmf', { callId, digit: '2' })).code, 'CALL_NOT_FOUND');
  });

  test('refusals by script: a code, and USE_INTERNAL with the colleague', async () => {
    let r = await dialled({ dialRefuse: 'LINES_BUSY' });
    assert.equal(r.ack.code, 'LINES_BUSY');
    r = await dialled({ dialRefuse: 'USE_INTERNAL', internalUserId: 'u-bob' });
    assert.deepEqual([r.ack.ok, r.ack.code, r.ack.targetUserId], [false, 'USE_INTERNAL', 'u-bob']);
    assert.deepEqual((await t.ctl.get('/pstn/calls')).items, []);
  });

  test('transfers answer as scripted: refuse, time out, accept blind, accept attended as a hand-over', async () => {
    const { a, callId, seen } = await dialled({ transfer: { blind: 'refuse' } });
    const blind = { callId, targetUserId: 'u-bob', mode: 'blind' };
    assert.equal((await emitAck(a.socket, 'call:transfer', { ...blind, targetUserId: 'u-nobody' })).code, 'VALIDATION_FAILED');
    assert.equal((await emitAck(a.socket, 'call:transfer', blind)).code, 'TRANSFER_TARGET_UNAVAILABLE');
    await t.ctl.post('/pstn/script', { transfer: { blind: 'timeout' } });
    assert.equal((await emitAck(a.socket, 'call:transfer', blind)).ok, true);
    await sleep(100);
    assert.equal(seen.filter(([, p]) => p.kind === 'transferred').length, 0);
    await t.ctl.post('/pstn/script', { transfer: { blind: 'accept' } });
    const done = once(a.socket, 'call:pstn_update');
    await emitAck(a.socket, 'call:transfer', blind);
    assert.equal((await done).kind, 'transferred');
    assert.equal((await t.ctl.get(`/pstn/calls/${callId}`)).transfers.length, 3);

    const second = await dialled();
    const b = await t.signedInSocket('bob@acme.test');
    const handover = once(b.socket, 'call:pstn_handover');
    await emitAck(second.a.socket, 'call:transfer', { callId: second.callId, targetUserId: 'u-bob', mode: 'attended', consultCallId: 'c-1' });
    assert.deepEqual(await handover, { callId: second.callId, fromNumber: '+905321234567', fromUserId: 'u-alice' });
    assert.equal((await t.ctl.get(`/pstn/calls/${second.callId}`)).userId, 'u-bob');
  });

  test("the client's signalling goes to the tests and the far end's back to the client", async () => {
    const { a, callId, seen } = await dialled({ progressMs: null });
    await emitAck(a.socket, 'rtc:offer', { callId, sdp: 'v=0 offer' });
    await emitAck(a.socket, 'rtc:ice', { callId, candidate: { candidate: '' } });
    const { items } = await t.ctl.get(`/pstn/calls/${callId}/signals?after=0`);
    assert.deepEqual(items.map((s) => [s.n, s.kind, s.sdp ?? s.candidate.candidate]), [[1, 'offer', 'v=0 offer'], [2, 'ice', '']]);
    const answered = once(a.socket, 'rtc:answer');
    await t.ctl.post(`/pstn/calls/${callId}/signals`, { kind: 'answer', sdp: 'v=0 answer' });
    assert.deepEqual(await answered, { callId, sdp: 'v=0 answer' });
    assert.equal(seen.length, 1);
    // Waiting for a later signal gives up empty.
    assert.deepEqual((await t.ctl.get(`/pstn/calls/${callId}/signals?after=2&timeoutMs=50`)).items, []);
    // The client's hang-up ends the call on the bridge.
    await emitAck(a.socket, 'call:end', { callId });
    assert.deepEqual([(await t.ctl.get(`/pstn/calls/${callId}`)).state, (await t.ctl.get(`/pstn/calls/${callId}`)).endedByClient], ['ended', 'ended']);
  });

  test('an incoming telephone call rings at the user and is answered there', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const invited = once(a.socket, 'call:pstn_invite');
    const { callId } = await t.ctl.post('/pstn/incoming', { userId: 'u-alice', fromNumber: 'anonymous', toLabel: 'Destek' });
    assert.deepEqual(await invited, { callId, fromNumber: 'anonymous', toLabel: 'Destek' });
    assert.equal((await emitAck(a.socket, 'call:accept', { callId, deviceId: a.login.tokens.deviceId })).ok, true);
    assert.equal((await t.ctl.get(`/pstn/calls/${callId}`)).state, 'active');
  });
});
