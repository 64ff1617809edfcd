import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { patternBytes } from '../lib/seed.js';
import { emitAck, request } from '../lib/testclient.js';
import { setup } from './helpers.js';

describe('files and the object store', () => {
  let t;
  let api;
  const data = patternBytes(300000, 'rapor');
  let fileId;
  before(async () => {
    t = await setup();
    api = t.api();
    await api.login('alice@acme.test', 'Parola123!');
  });
  after(() => t.close());
  const get = (url, headers = {}) => request(url, { headers, ca: t.server.caPath });

  test('presigned upload, completion, a file message, and a 302 to a presigned download URL', async () => {
    const grant = (await api.call('POST', '/files', { body: { conversationId: 'c-ab', name: 'rapor.bin', sizeBytes: data.length, mime: 'application/octet-stream' } })).json();
    assert.ok(grant.uploadUrl.startsWith(`https://files.store.test:${t.server.port}/`));
    const early = await api.call('POST', `/files/${grant.fileId}/complete`);
    assert.equal(early.json().error.code, 'UPLOAD_MISSING');
    const put = await request(grant.uploadUrl, { method: 'PUT', headers: { ...grant.headers, 'Content-Length': data.length }, body: data, ca: t.server.caPath });
    assert.equal(put.status, 200);
    assert.equal((await api.call('POST', `/files/${grant.fileId}/complete`)).status, 204);
    fileId = grant.fileId;

    const { socket } = await t.signedInSocket('alice@acme.test');
    const ack = await emitAck(socket, 'msg:send', { convId: 'c-ab', clientMessageId: 'file-1', type: 'file', body: '', fileRef: fileId });
    assert.equal(ack.ok, true);
    const page = (await api.call('GET', '/conversations/c-ab/messages', { query: { limit: 1 } })).json();
    assert.deepEqual(page.items[0].file, { fileId, name: 'rapor.bin', sizeBytes: data.length, mime: 'application/octet-stream', width: null, height: null, voice: false });

    const bob = t.api();
    await bob.login('bob@acme.test', 'Parola123!');
    const redirect = await bob.call('GET', `/files/${fileId}/download`);
    assert.equal(redirect.status, 302);
    const location = redirect.headers.location;
    assert.ok(location.startsWith(`https://files.store.test:${t.server.port}/o/`));
    const full = await get(location);
    assert.equal(full.status, 200);
    assert.ok(full.body.equals(data));
    assert.equal(full.headers['accept-ranges'], 'bytes');

    const carol = t.api();
    await carol.login('carol@acme.test', 'Parola123!');
    assert.equal((await carol.call('GET', `/files/${fileId}/download`)).status, 404, 'not a member of the conversation');
  });

  test('ranged GETs answer 206 with Content-Range, 416 past the end; a tampered URL is refused', async () => {
    const url = (await api.call('GET', `/files/${fileId}/download`)).headers.location;
    const cases = [
      { range: 'bytes=0-99', status: 206, cr: `bytes 0-99/${data.length}`, slice: [0, 100] },
      { range: 'bytes=262144-', status: 206, cr: `bytes 262144-${data.length - 1}/${data.length}`, slice: [262144, data.length] },
      { range: 'bytes=299990-400000', status: 206, cr: `bytes 299990-299999/${data.length}`, slice: [299990, 300000] },
      { range: 'bytes=-10', status: 206, cr: `bytes 299990-299999/${data.length}`, slice: [299990, 300000] },
      { range: 'bytes=300000-', status: 416, cr: `bytes */${data.length}` },
    ];
    for (const c of cases) {
      const r = await get(url, { Range: c.range });
      assert.equal(r.status, c.status, c.range);
      assert.equal(r.headers['content-range'], c.cr, c.range);
      if (c.slice) assert.ok(r.body.equals(data.subarray(...c.slice)), c.range);
    }
    const tampered = url.replace(/sig=([0-9a-f])/, (m, ch) => `sig=${ch === '0' ? '1' : '0'}`);
    assert.equal((await get(tampered)).status, 403);
    assert.equal((await request(url, { method: 'PUT', body: 'x', ca: t.server.caPath })).status, 403, 'a download URL does not allow uploads');
  });

  test('scripted misbehaviour: Range ignored, short bodies, a slow answer', async () => {
    const url = (await api.call('GET', `/files/${fileId}/download`)).headers.location;
    await t.ctl.fault('store', { key: fileId, mode: 'ignore-range' });
    const whole = await get(url, { Range: 'bytes=0-99' });
    assert.equal(whole.status, 200);
    assert.equal(whole.body.length, data.length);

    await t.ctl.fault('store', { key: fileId, mode: 'short', bytes: 10 });
    const short = await get(url, { Range: 'bytes=0-99' });
    assert.deepEqual([short.status, short.headers['content-range'], short.body.length], [206, `bytes 0-99/${data.length}`, 10]);

    await t.ctl.fault('store', { key: fileId, mode: 'short', bytes: 10, truncate: true });
    const cut = await get(url, { Range: 'bytes=0-99' }).catch((e) => e);
    assert.ok(cut instanceof Error || cut.complete === false, 'the body breaks off before its announced length');

    await t.ctl.fault('store', { key: fileId, mode: 'slow', chunkBytes: 65536, intervalMs: 5 });
    const slow = await get(url);
    assert.ok(slow.body.equals(data));

    const status = await t.ctl.fault('store', { key: fileId, mode: 'status', status: 503 }).then(() => get(url));
    assert.equal(status.status, 503);
    assert.equal((await get(url)).status, 200, 'faults are one-shot');
  });

  test('a held upload goes on at a release with answer, and is cut at one without', async () => {
    const held = async (release) => {
      const grant = (await api.call('POST', '/files', { body: { conversationId: 'c-ab', name: 'gec.bin', sizeBytes: 3, mime: 'application/octet-stream' } })).json();
      await t.ctl.fault('store', { key: grant.fileId, mode: 'hang' });
      const mark = await t.ctl.mark();
      const put = request(grant.uploadUrl, { method: 'PUT', headers: { ...grant.headers, 'Content-Length': 3 }, body: 'abc', ca: t.server.caPath }).catch((e) => e);
      const asked = await t.ctl.waitLog({ kind: 'http', method: 'PUT', since: mark });
      // The store takes the request once its head is in; until the release nothing is stored.
      while ((await t.ctl.get('/faults')).store.length > 0) await new Promise((r) => setTimeout(r, 10));
      assert.equal((await t.ctl.get(`/state/files/${grant.fileId}`)).stored, null);
      assert.deepEqual(await t.ctl.post('/hung/release', release), { released: 1, requests: [asked.n] });
      return [await put, (await t.ctl.get(`/state/files/${grant.fileId}`)).stored];
    };
    const [answered, stored] = await held({ answer: true });
    assert.deepEqual([answered.status, stored], [200, 3]);
    const [cut, none] = await held({});
    assert.deepEqual([cut instanceof Error, none], [true, null]);
  });

  test('redirect hops and a scripted REST redirect lead to the presigned URL', async () => {
    const target = (await api.call('GET', `/files/${fileId}/download`)).headers.location;
    const hop = `https://cdn.store.test:${t.server.port}/hop?n=2&to=${encodeURIComponent(target)}`;
    await t.ctl.fault('rest', { method: 'GET', path: `/files/${fileId}/download`, status: 307, redirect: hop });
    const first = await api.call('GET', `/files/${fileId}/download`);
    assert.deepEqual([first.status, first.headers.location], [307, hop]);
    const second = await get(hop);
    assert.equal(second.status, 302);
    const third = await get(new URL(second.headers.location, hop).href);
    assert.equal(third.headers.location, target);
  });
});
