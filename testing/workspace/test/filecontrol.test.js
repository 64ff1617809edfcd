import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { once, request } from '../lib/testclient.js';
import { setup } from './helpers.js';

describe('file control routes and the upload limit', () => {
  let t;
  before(async () => {
    t = await setup();
  });
  after(() => t.close());

  test('a seeded file reaches the other member as a file message and downloads with ranges', async () => {
    const { api, socket } = await t.signedInSocket('alice@acme.test');
    const arrived = once(socket, 'msg:new');
    const seeded = await t.ctl.post('/files/seed', { senderId: 'u-bob', convId: 'c-ab', name: 'klip.webm', mime: 'video/webm', size: 5 * 1024 * 1024 });
    assert.equal(seeded.sizeBytes, 5 * 1024 * 1024);
    const msg = await arrived;
    assert.equal(JSON.stringify(msg).includes(seeded.fileId), true);
    const state = await t.ctl.get(`/state/files/${seeded.fileId}`);
    assert.equal(state.complete, true);
    assert.equal(state.stored, 5 * 1024 * 1024);
    const redirect = await api.call('GET', `/files/${seeded.fileId}/download`);
    assert.equal(redirect.status, 302);
    const tail = await request(redirect.headers.location, { headers: { Range: 'bytes=4194304-4194313' }, ca: t.server.caPath });
    assert.equal(tail.status, 206);
    assert.equal(tail.headers['content-range'], `bytes 4194304-4194313/${5 * 1024 * 1024}`);
    const thumb = await api.call('GET', `/files/${seeded.fileId}/thumbnail`);
    assert.equal(thumb.json().error.code, 'NO_THUMBNAIL');
  });

  test('uploads are listed with their start and end times', async () => {
    const api = t.api();
    await api.login('alice@acme.test', 'Parola123!');
    const since = await t.ctl.mark();
    for (const name of ['a.bin', 'b.bin']) {
      const grant = (await api.call('POST', '/files', { body: { conversationId: 'c-ab', name, sizeBytes: 3, mime: 'application/octet-stream' } })).json();
      await request(grant.uploadUrl, { method: 'PUT', headers: { ...grant.headers, 'Content-Length': 3 }, body: Buffer.from('abc'), ca: t.server.caPath });
    }
    const { items } = await t.ctl.get(`/state/store/uploads?since=${since}`);
    assert.equal(items.length, 2);
    for (const u of items) {
      assert.equal(u.status, 200);
      assert.ok(Date.parse(u.doneAt) >= Date.parse(u.at));
    }
    assert.ok(Date.parse(items[1].at) >= Date.parse(items[0].doneAt));
  });

  test('the tenant policy sets the file limit, which profiles carry', async () => {
    const api = t.api();
    const login = await api.login('alice@acme.test', 'Parola123!');
    assert.equal(login.tenant.policies.maxUploadBytes, 100 * 1024 * 1024);
    await t.ctl.patch('/state/tenants/acme', { policies: { maxUploadBytes: 2 * 1024 * 1024 } });
    const refused = await api.call('POST', '/files', { body: { conversationId: 'c-ab', name: 'big', sizeBytes: 3 * 1024 * 1024 } });
    assert.equal(refused.status, 413);
    assert.deepEqual([refused.json().error.code, refused.json().error.message], ['FILE_TOO_LARGE', 'Dosya 2 MB sınırını aşıyor.']);
    const ok = await api.call('POST', '/files', { body: { conversationId: 'c-ab', name: 'small', sizeBytes: 1024 } });
    assert.equal(ok.status, 200);
  });
});
