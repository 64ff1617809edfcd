import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { emitAck } from '../lib/testclient.js';
import { setup } from './helpers.js';

describe('call reports', () => {
  let t;
  before(async () => { t = await setup(); });
  after(() => t.close());

  test('each report is stored with its sender and its size in bytes, and can be read by call', async () => {
    await t.ctl.reset();
    const a = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    const report = { callId: 'call-r1', role: 'caller', endedReason: 'ended', note: 'çağrı' };
    assert.deepEqual(await emitAck(a.socket, 'call:report', report), { ok: true });
    assert.deepEqual(await emitAck(b.socket, 'call:report', { callId: 'call-r2', role: 'callee' }), { ok: true });
    const { items } = await t.ctl.get('/calls/reports?callId=call-r1');
    assert.equal(items.length, 1);
    assert.equal(items[0].userId, 'u-alice');
    assert.deepEqual(items[0].report, report);
    assert.equal(items[0].bytes, Buffer.byteLength(JSON.stringify(report)));
    assert.equal(items[0].bytes, JSON.stringify(report).length + 3); // ç, ğ and ı take two bytes each
    assert.deepEqual((await t.ctl.get('/calls/reports?userId=u-bob')).items.map((r) => r.report.callId), ['call-r2']);
    assert.equal((await t.ctl.get('/calls/reports')).items.length, 2);
    await t.ctl.reset();
    assert.deepEqual((await t.ctl.get('/calls/reports')).items, []);
  });
});
