import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { request } from '../lib/testclient.js';
import { setup } from './helpers.js';

describe('avatar control routes', () => {
  let t;
  before(async () => {
    t = await setup();
  });
  after(() => t.close());

  const png = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
  const put = (grant) => request(grant.uploadUrl, { method: 'PUT', headers: grant.headers, body: png, ca: t.server.caPath });

  test("a user's photo shows with its stored bytes once completed, and is gone after removal", async () => {
    const api = t.api();
    await api.login('alice@acme.test', 'Parola123!');
    assert.deepEqual(await t.ctl.get('/state/avatars/users/u-alice'), { userId: 'u-alice', avatar: null });
    const grant = (await api.call('POST', '/me/avatar', { body: { name: 'ben.png', sizeBytes: png.length, mime: 'image/png', width: 4, height: 3 } })).json();
    assert.equal((await put(grant)).status, 200);
    // Granted and uploaded is not yet the photo: the completion makes it so.
    assert.equal((await t.ctl.get('/state/avatars/users/u-alice')).avatar, null);
    assert.equal((await api.call('POST', '/me/avatar/complete', { body: { fileId: grant.fileId } })).status, 200);
    const { avatar } = await t.ctl.get('/state/avatars/users/u-alice');
    assert.deepEqual(avatar, { fileId: grant.fileId, kind: 'avatar', name: 'ben.png', mime: 'image/png', sizeBytes: png.length, width: 4, height: 3, complete: true, stored: png.length });
    await api.call('DELETE', '/me/avatar');
    assert.equal((await t.ctl.get('/state/avatars/users/u-alice')).avatar, null);
  });

  test("a group's photo, set by an administrator only", async () => {
    const alice = t.api();
    await alice.login('alice@acme.test', 'Parola123!');
    const bob = t.api();
    await bob.login('bob@acme.test', 'Parola123!');
    const refused = await bob.call('POST', '/conversations/c-team/avatar', { body: { name: 'g.png', sizeBytes: png.length, mime: 'image/png' } });
    assert.equal(refused.status, 403);
    const grant = (await alice.call('POST', '/conversations/c-team/avatar', { body: { name: 'g.png', sizeBytes: png.length, mime: 'image/png' } })).json();
    await put(grant);
    await alice.call('POST', '/conversations/c-team/avatar/complete', { body: { fileId: grant.fileId } });
    const state = await t.ctl.get('/state/avatars/conversations/c-team');
    assert.equal(state.avatar.fileId, grant.fileId);
    assert.equal(state.avatar.stored, png.length);
    await assert.rejects(t.ctl.get('/state/avatars/conversations/nope'));
  });
});
