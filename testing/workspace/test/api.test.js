import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ROUTES } from '../lib/rest.js';
import { emitAck, request } from '../lib/testclient.js';
import { setup } from './helpers.js';

// Walks every method of the REST table through the flows that use it.
describe('REST table', () => {
  let t;
  let alice;
  let bob;
  const ok = async (client, method, path, opts, status = 200) => {
    const r = await client.call(method, path, opts);
    assert.equal(r.status, status, `${method} ${path}: ${r.text()}`);
    return r.body.length ? r.json() : undefined;
  };
  const fails = async (client, method, path, opts, status, code) => {
    const r = await client.call(method, path, opts);
    assert.equal(r.status, status, `${method} ${path}: ${r.text()}`);
    assert.equal(r.json().error.code, code, `${method} ${path}`);
  };
  before(async () => {
    t = await setup();
    alice = t.api();
    await alice.login('alice@acme.test', 'Parola123!');
    bob = t.api();
    await bob.login('bob@acme.test', 'Parola123!');
  });
  after(async () => {
    const errors = (await t.ctl.log({ kind: 'http' })).filter((e) => e.status === 500);
    await t.close();
    assert.deepEqual(errors.map((e) => `${e.method} ${e.path}`), [], 'no request ended in a server error');
  });

  test('unauthenticated: version, privacy texts, password reset, invitations', async () => {
    const anon = t.api();
    assert.deepEqual(await ok(anon, 'GET', '/app/version-check'), { latestVersion: '1.5.0', forceUpdate: false });
    const texts = await ok(anon, 'GET', '/kvkk/texts');
    assert.deepEqual(texts.map((d) => d.kind), ['aydinlatma', 'kullanim_kosullari', 'acik_riza']);

    await ok(anon, 'POST', '/auth/reset/request', { body: { email: 'carol@acme.test' } }, 204);
    const { items } = await t.ctl.get('/state/reset-codes');
    const code = items.find((x) => x.email === 'carol@acme.test').code;
    await fails(anon, 'POST', '/auth/reset/verify', { body: { email: 'carol@acme.test', code: '000000' === code ? '111111' : '000000' } }, 400, 'RESET_CODE_INVALID');
    const { resetTicket } = await ok(anon, 'POST', '/auth/reset/verify', { body: { email: 'carol@acme.test', code } });
    await fails(anon, 'POST', '/auth/reset/complete', { body: { resetTicket, newPassword: 'kısa' } }, 400, 'PASSWORD_POLICY');
    await ok(anon, 'POST', '/auth/reset/complete', { body: { resetTicket, newPassword: 'YeniParola9' } }, 204);
    await ok(anon, 'POST', '/auth/login', { body: { email: 'carol@acme.test', password: 'YeniParola9', device: {} } });
    await t.ctl.patch('/state/tenants/beta', { policies: { passwordResetMode: 'admin' } });
    await fails(t.api('beta'), 'POST', '/auth/reset/request', { body: { email: 'erin@beta.test' } }, 403, 'RESET_ADMIN_MODE');

    assert.deepEqual(await ok(anon, 'GET', '/invites/inv-acme-new'), { tenantName: 'Acme A.Ş.', invitee: { name: 'Yeni Kişi', email: 'new@acme.test' } });
    await fails(anon, 'GET', '/invites/inv-acme-used', {}, 410, 'INVITE_USED');
    await fails(anon, 'GET', '/invites/inv-acme-expired', {}, 410, 'INVITE_EXPIRED');
    await fails(anon, 'GET', `/invites/${encodeURIComponent('a/b?c')}`, {}, 404, 'INVITE_NOT_FOUND');
    await fails(anon, 'POST', '/invites/inv-acme-new/complete', { body: { password: 'Yeni1234', kvkkVersion: 0, device: {} } }, 409, 'KVKK_VERSION_STALE');
    const joined = await ok(anon, 'POST', '/invites/inv-acme-new/complete', { body: { password: 'Yeni1234', kvkkVersion: 1, consents: [{ kind: 'acik_riza', version: 1, source: 'invite' }], device: { platform: 'windows' } } });
    assert.equal(joined.user.email, 'new@acme.test');
    assert.ok(joined.kvkk.texts.find((x) => x.kind === 'acik_riza').accepted);
    assert.ok(joined.tokens.accessToken);
  });

  test('profile, settings, directory, devices', async () => {
    const me = await ok(alice, 'GET', '/me');
    assert.deepEqual(Object.keys(me).sort(), ['kvkk', 'settings', 'tenant', 'user']);
    await ok(alice, 'POST', '/kvkk/accept', { body: { version: 1, kind: 'acik_riza', source: 'settings' } }, 204);
    await ok(alice, 'PATCH', '/me/status-message', { body: { statusMessage: 'Toplantıda', clearAfter: '1h' } }, 204);
    await fails(alice, 'PATCH', '/me/status-message', { body: { statusMessage: 'x'.repeat(61) } }, 400, 'VALIDATION_FAILED');
    await ok(alice, 'PATCH', '/me/status', { body: { status: 'busy' } }, 204);
    await ok(alice, 'PUT', '/me/settings', { body: { readReceipts: true, showOnline: true, notifSound: false, showMessagePreview: true } }, 204);
    const settings = await ok(alice, 'GET', '/me/settings');
    assert.deepEqual([settings.notifSound, settings.presenceStatus], [false, 'busy']);
    const dir = await ok(alice, 'GET', '/directory', { query: { q: 'bora' } });
    assert.deepEqual(dir.items.map((p) => p.userId), ['u-bob']);
    assert.equal(dir.nextCursor, null);
    assert.equal((await ok(alice, 'GET', '/users/u-bob')).name, 'Bora Bulut');
    await fails(alice, 'GET', '/users/u-erin', {}, 404, 'USER_NOT_FOUND');
    await ok(alice, 'PUT', '/devices/me/push-tokens', { body: { locale: 'en', appVersion: '1.5.1' } }, 204);
    await ok(alice, 'PUT', '/devices/me/push-tokens', { body: { appVersion: '1.5.2' } }, 204);

    const other = t.api();
    const second = await other.login('alice@acme.test', 'Parola123!');
    const devices = (await ok(alice, 'GET', '/me/devices')).items;
    const current = devices.find((d) => d.current);
    assert.equal(current.appVersion, '1.5.2');
    await ok(alice, 'POST', `/me/devices/${second.tokens.deviceId}/revoke`, {}, 204);
    await fails(other, 'POST', '/auth/refresh', { body: { refreshToken: second.tokens.refreshToken } }, 401, 'SESSION_REVOKED');
    await fails(other, 'GET', '/me', {}, 401, 'UNAUTHORIZED');

    const third = t.api();
    const l3 = await third.login('alice@acme.test', 'Parola123!');
    await ok(third, 'POST', '/auth/logout', {}, 204);
    await fails(third, 'POST', '/auth/refresh', { body: { refreshToken: l3.tokens.refreshToken } }, 401, 'SESSION_REVOKED');
  });

  test('conversations: create, patch, members, admins, leave, delete and sync', async () => {
    await fails(alice, 'POST', '/conversations', { body: { type: 'direct', peerUserId: 'u-alice' } }, 400, 'SELF_DM');
    const direct = await ok(alice, 'POST', '/conversations', { body: { type: 'direct', peerUserId: 'u-bob' } });
    assert.equal(direct.id, 'c-ab', 'the existing direct conversation is returned');
    assert.equal(direct.peer.userId, 'u-bob');
    const group = await ok(alice, 'POST', '/conversations', { body: { type: 'group', name: 'Yeni Grup', memberIds: ['u-bob'] } });
    assert.deepEqual([group.group.myRole, group.members.length, group.lastSeq], ['admin', 2, 1]);
    const id = group.id;

    const flags = await ok(alice, 'PATCH', `/conversations/${id}`, { body: { mutedUntil: new Date(Date.now() + 8 * 3600e3).toISOString() } });
    assert.equal(flags.muted, true);
    assert.equal((await ok(alice, 'PATCH', `/conversations/${id}`, { body: { muted: false, mutedUntil: null } })).mutedUntil, null);
    assert.equal((await ok(alice, 'PATCH', `/conversations/${id}`, { body: { name: 'Adı Değişti' } })).group.name, 'Adı Değişti');
    for (const body of [{ pinned: true }, { favorite: true }, { archived: true }, { markedUnread: true }]) {
      assert.equal((await ok(alice, 'PATCH', `/conversations/${id}`, { body }))[Object.keys(body)[0]] ?? true, true);
    }
    await fails(bob, 'PATCH', `/conversations/${id}`, { body: { name: 'x' } }, 403, 'NOT_ADMIN');

    await ok(alice, 'POST', `/conversations/${id}/members`, { body: { memberIds: ['u-carol'], history: 'none' } });
    await ok(alice, 'POST', `/conversations/${id}/admins/u-bob`, {});
    await ok(alice, 'DELETE', `/conversations/${id}/admins/u-bob`);
    await fails(alice, 'DELETE', `/conversations/${id}/admins/u-alice`, {}, 409, 'LAST_ADMIN');
    const { members } = await ok(alice, 'DELETE', `/conversations/${id}/members/u-carol`);
    assert.deepEqual(members.map((m) => m.userId).sort(), ['u-alice', 'u-bob']);
    const kinds = (await ok(alice, 'GET', `/conversations/${id}/messages`)).items.map((m) => m.system && m.system.kind);
    assert.deepEqual(kinds, ['group_created', 'group_renamed', 'member_added', 'admin_granted', 'admin_revoked', 'member_removed']);

    const { syncCursor } = await ok(bob, 'GET', '/sync', { query: { since: 1 } });
    await ok(bob, 'POST', `/conversations/${id}/leave`, {}, 204);
    assert.deepEqual((await ok(bob, 'GET', '/sync', { query: { since: syncCursor } })).removedConversationIds, [id]);
    await fails(bob, 'GET', `/conversations/${id}`, {}, 403, 'NOT_MEMBER');
    await ok(alice, 'POST', `/conversations/${id}/delete`, {}, 204);
    assert.ok(!(await ok(alice, 'GET', '/conversations')).items.some((c) => c.id === id));
  });

  test('message receipts, reactions and the change feed', async () => {
    const a = await t.signedInSocket('alice@acme.test');
    const b = await t.signedInSocket('bob@acme.test');
    const sent = await emitAck(a.socket, 'msg:send', { convId: 'c-ab', clientMessageId: 'rx-1', type: 'text', body: 'Okundu mu?' });
    const { id: mid, seq } = sent.data.message;
    const receipt = new Promise((resolve) => a.socket.on('msg:receipt', (r) => r.kind === 'read' && resolve(r)));
    assert.equal((await emitAck(b.socket, 'msg:read', { convId: 'c-ab', upToSeq: seq })).ok, true);
    assert.deepEqual((({ at, ...r }) => r)(await receipt), { convId: 'c-ab', userId: 'u-bob', upToSeq: seq, kind: 'read' });
    const rc = await ok(alice, 'GET', `/conversations/c-ab/messages/${mid}/receipts`);
    assert.deepEqual([rc.readBy.map((x) => x.userId), rc.deliveredTo.map((x) => x.userId)], [['u-bob'], ['u-bob']]);

    const before = (await ok(alice, 'GET', '/conversations/c-ab')).lastUpdateSeq;
    const reaction = new Promise((resolve) => a.socket.on('msg:reaction', resolve));
    await emitAck(b.socket, 'msg:react', { convId: 'c-ab', messageId: mid, emoji: '👍', op: 'add' });
    assert.equal((await reaction).updateSeq, before + 1);
    assert.deepEqual((await ok(alice, 'GET', `/conversations/c-ab/messages/${mid}/reactions`)).items, [{ emoji: '👍', userId: 'u-bob', name: 'Bora Bulut' }]);
    const update = new Promise((resolve) => b.socket.on('msg:update', resolve));
    await emitAck(a.socket, 'msg:edit', { convId: 'c-ab', messageId: mid, body: 'Okundu mu? (düzeltildi)', mentions: [] });
    const upd = await update;
    assert.deepEqual([upd.body, upd.updatedSeq, !!upd.editedAt], ['Okundu mu? (düzeltildi)', before + 2, true]);
    assert.deepEqual(await emitAck(b.socket, 'msg:delete', { convId: 'c-ab', messageId: mid }), { ok: false, code: 'NOT_OWN_MESSAGE', retryable: false });
    assert.equal((await emitAck(a.socket, 'msg:delete', { convId: 'c-ab', messageId: mid })).ok, true);
    const again = await emitAck(a.socket, 'msg:delete', { convId: 'c-ab', messageId: mid });
    assert.equal(again.code, 'ALREADY_DELETED');
    const old = t.server.ws.conversations.get('c-ab').messages[0];
    assert.equal((await emitAck(a.socket, 'msg:edit', { convId: 'c-ab', messageId: old.id, body: 'geç' })).code, 'EDIT_WINDOW_EXPIRED');
    const changes = await ok(bob, 'GET', '/conversations/c-ab/changes', { query: { afterUpdateSeq: before, limit: 200 } });
    assert.deepEqual([changes.items.length, changes.lastUpdateSeq, changes.items[0].text, !!changes.items[0].deletedAt, changes.items[0].reactions], [1, before + 3, null, true, null]);

    // Read receipts switched off: the read arrives as a delivery and the read minimum stays.
    await t.ctl.patch('/state/users/u-bob', { settings: { readReceipts: false } });
    const next = (await emitAck(a.socket, 'msg:send', { convId: 'c-ab', clientMessageId: 'rx-2', type: 'text', body: 'Ya bu?' })).data.message.seq;
    const hidden = new Promise((resolve) => a.socket.on('msg:receipt', (r) => r.upToSeq === next && resolve(r)));
    await emitAck(b.socket, 'msg:read', { convId: 'c-ab', upToSeq: next });
    assert.equal((await hidden).kind, 'delivered');
    const conv = await ok(alice, 'GET', '/conversations/c-ab');
    assert.deepEqual([conv.minDeliveredSeq, conv.minReadSeq], [next, 0]);
    await t.ctl.patch('/state/users/u-bob', { settings: { readReceipts: true } });
  });

  test('avatars, gallery, thumbnails, office preview and my files', async () => {
    const png = Buffer.from('89504e470d0a1a0a', 'hex');
    const upload = async (grant, data) => {
      const r = await request(grant.uploadUrl, { method: 'PUT', headers: grant.headers, body: data, ca: t.server.caPath });
      assert.equal(r.status, 200);
    };
    const g1 = await ok(alice, 'POST', '/me/avatar', { body: { name: 'ben.png', sizeBytes: png.length, mime: 'image/png', width: 1, height: 1 } });
    await upload(g1, png);
    const av = await ok(alice, 'POST', '/me/avatar/complete', { body: { fileId: g1.fileId } });
    assert.equal(av.avatarFileId, g1.fileId);
    assert.equal((await request(av.avatarUrl, { ca: t.server.caPath })).status, 200);
    assert.deepEqual(await ok(alice, 'DELETE', '/me/avatar'), { avatarUrl: null, avatarFileId: null });
    await fails(alice, 'POST', '/me/avatar', { body: { name: 'x', sizeBytes: 11 * 1024 * 1024, mime: 'image/png' } }, 413, 'FILE_TOO_LARGE');

    const g2 = await ok(alice, 'POST', '/conversations/c-team/avatar', { body: { name: 'grup.png', sizeBytes: png.length, mime: 'image/png' } });
    await upload(g2, png);
    assert.ok((await ok(alice, 'POST', '/conversations/c-team/avatar/complete', { body: { fileId: g2.fileId } })).avatarUrl);
    assert.deepEqual(await ok(alice, 'DELETE', '/conversations/c-team/avatar'), { avatarUrl: null });

    const { socket } = await t.signedInSocket('alice@acme.test');
    const share = async (name, mime, data) => {
      const g = await ok(alice, 'POST', '/files', { body: { conversationId: 'c-team', name, sizeBytes: data.length, mime } });
      await upload(g, data);
      await ok(alice, 'POST', `/files/${g.fileId}/complete`, {}, 204);
      assert.equal((await emitAck(socket, 'msg:send', { convId: 'c-team', clientMessageId: `share-${name}`, type: 'file', body: '', fileRef: g.fileId })).ok, true);
      return g.fileId;
    };
    const img = await share('foto.png', 'image/png', png);
    const doc = await share('rapor.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', Buffer.from('docx'));
    const pdf = await share('belge.pdf', 'application/pdf', Buffer.from('%PDF-1.4'));
    assert.deepEqual((await ok(bob, 'GET', '/conversations/c-team/files', { query: { type: 'media', limit: 50 } })).items.map((f) => f.fileId), [img]);
    assert.deepEqual((await ok(bob, 'GET', '/conversations/c-team/files', { query: { type: 'file' } })).items.map((f) => f.fileId), [pdf, doc]);
    const mine = await ok(bob, 'GET', '/me/files', { query: { type: 'all', q: 'rapor' } });
    assert.deepEqual([mine.items[0].fileId, mine.items[0].conversationName, !!mine.items[0].messageId], [doc, 'Proje Ekibi', true]);
    assert.equal((await bob.call('GET', `/files/${img}/thumbnail`)).status, 302);
    await fails(bob, 'GET', `/files/${doc}/thumbnail`, {}, 404, 'NO_THUMBNAIL');
    await fails(bob, 'GET', `/files/${doc}/office-pdf`, {}, 503, 'PREVIEW_UNAVAILABLE');
    assert.equal((await bob.call('GET', `/files/${pdf}/office-pdf`)).status, 302);
  });

  test('activity from mentions and reactions', async () => {
    const b = await t.signedInSocket('bob@acme.test');
    await emitAck(b.socket, 'msg:send', { convId: 'c-team', clientMessageId: 'men-1', type: 'text', body: '@Alice bakar mısın?', mentions: [{ userId: 'u-alice', offset: 0, length: 6 }] });
    const rows = (await ok(alice, 'GET', '/me/activity', { query: { filter: 'mentions', limit: 30 } })).items;
    assert.deepEqual([rows[0].verb, rows[0].actorIds, rows[0].convId, rows[0].readAt], ['mention', ['u-bob'], 'c-team', null]);
    const { count } = await ok(alice, 'GET', '/me/activity/unread-count');
    assert.ok(count >= 1);
    await ok(alice, 'POST', '/me/activity/read', { body: { ids: [rows[0].id] } }, 204);
    await ok(alice, 'POST', '/me/activity/read', { body: { all: true } }, 204);
    await ok(alice, 'POST', '/me/activity/seen', {}, 204);
    assert.deepEqual(await ok(alice, 'GET', '/me/activity/unread-count'), { count: 0 });
    assert.equal((await ok(alice, 'GET', '/me/activity', { query: { filter: 'unread' } })).items.length, 0);
    const conv = (await ok(alice, 'GET', '/conversations')).items.find((c) => c.id === 'c-team');
    assert.equal(conv.unreadMention, true);
  });

  test('tasks', async () => {
    const clientTaskId = 'task-client-1';
    const task = await ok(alice, 'POST', '/conversations/c-team/tasks', { body: { clientTaskId, title: 'Sunumu hazırla', dueDate: '2027-01-15', assigneeUserId: 'u-bob', originSeq: 2 } });
    assert.deepEqual([task.status, task.assignee.userId, task.createdBy, task.dueDate, task.originSeq], ['open', 'u-bob', 'u-alice', '2027-01-15', 2]);
    assert.equal((await ok(alice, 'POST', '/conversations/c-team/tasks', { body: { clientTaskId, title: 'Sunumu hazırla' } })).id, task.id, 'the client task id makes a retried create idempotent');
    await fails(alice, 'POST', '/conversations/c-team/tasks', { body: { clientTaskId: 'x', title: '' } }, 400, 'VALIDATION_FAILED');
    assert.equal((await ok(bob, 'GET', `/tasks/${task.id}`)).title, 'Sunumu hazırla');
    assert.equal((await ok(bob, 'PATCH', `/tasks/${task.id}`, { body: { description: 'Slaytlar' } })).description, 'Slaytlar');
    assert.equal((await ok(bob, 'PATCH', `/tasks/${task.id}`, { body: { dueDate: null } })).dueDate, null);
    await fails(bob, 'PATCH', `/tasks/${task.id}`, { body: { dueDate: '15.01.2027' } }, 400, 'VALIDATION_FAILED');
    assert.equal((await ok(bob, 'PATCH', `/tasks/${task.id}`, { body: { assigneeUserId: null } })).assignee, null);
    assert.equal((await ok(bob, 'PATCH', `/tasks/${task.id}`, { body: { title: 'Sunum' } })).title, 'Sunum');
    const done = await ok(bob, 'POST', `/tasks/${task.id}/status`, { body: { to: 'done' } });
    assert.ok(done.completedAt);
    assert.deepEqual((await ok(alice, 'GET', '/conversations/c-team/tasks', { query: { status: 'done', limit: 50 } })).items.map((x) => x.id), [task.id]);
    await ok(alice, 'POST', `/tasks/${task.id}/status`, { body: { to: 'open' } });
    assert.equal((await ok(alice, 'GET', '/me/tasks', { query: { role: 'creator', status: 'open' } })).items[0].id, task.id);
    const counts = await ok(alice, 'GET', '/me/tasks/counts', { query: { since: new Date(Date.now() - 60000).toISOString() } });
    assert.deepEqual([counts.createdOpen, counts.changedSince, typeof counts.serverTime], [1, 1, 'string']);
    await fails(bob, 'DELETE', `/tasks/${task.id}`, {}, 403, 'TASK_FORBIDDEN');
    await ok(alice, 'DELETE', `/tasks/${task.id}`, {}, 204);
    await fails(alice, 'GET', `/tasks/${task.id}`, {}, 404, 'TASK_NOT_FOUND');
    assert.equal((await ok(alice, 'POST', `/tasks/${task.id}/restore`, {})).id, task.id);
    await t.ctl.patch('/state/tenants/acme', { policies: { tasksEnabled: false } });
    await fails(alice, 'GET', '/me/tasks', {}, 403, 'TASKS_DISABLED');
    await t.ctl.patch('/state/tenants/acme', { policies: { tasksEnabled: true } });
  });

  test('calls: ICE configuration, telephony status, history entries', async () => {
    assert.deepEqual(await ok(alice, 'GET', '/rtc/ice-config'), { iceServers: [] });
    await t.ctl.patch('/state/tenants/acme', { rtcConfigured: false });
    await fails(alice, 'GET', '/rtc/ice-config', {}, 503, 'RTC_NOT_CONFIGURED');
    await fails(alice, 'GET', '/pstn/status', {}, 404, 'PSTN_NOT_CONFIGURED');
    await t.ctl.post('/seed', { callHistory: [{ userId: 'u-alice', entry: { callId: 'k1', direction: 'in', outcome: 'missed', media: 'audio', kind: 'p2p', startedAt: new Date().toISOString(), durationSeconds: 0, peer: { userId: 'u-bob', name: 'Bora Bulut', title: '' } } }] });
    const hist = await ok(alice, 'GET', '/calls/history', { query: { limit: 100 } });
    const entry = hist.items.find((x) => x.callId === 'k1');
    await ok(alice, 'DELETE', `/calls/history/${entry.id}`, {}, 204);
    assert.ok(!(await ok(alice, 'GET', '/calls/history')).items.some((x) => x.callId === 'k1'));
  });

  test('malformed bodies and queries are refused, never a server error', async () => {
    const fuzz = t.api();
    await fuzz.login('carol@acme.test', 'YeniParola9'); // reset by the first test
    const bodies = ['null', '"x"', '[]', '{"conversationId":"c-team","memberIds":"u-bob","name":5,"to":7,"title":{},"dueDate":3,"fileId":null,"ids":"x","peerUserId":[]}'];
    const query = { limit: '0', cursor: '', since: 'x', afterSeq: 'x', type: 'zzz', filter: 'x', role: 'x', status: 'x' };
    const seg = { ':id': 'c-team', ':mid': 'm-none', ':uid': 'u-bob', ':token': 'inv-none' };
    for (const r of ROUTES.filter((x) => x.pattern !== '/auth/logout')) {
      const path = `/${r.parts.map((p) => seg[p] ?? p).join('/')}`;
      for (const b of bodies) {
        const res = await fuzz.call(r.method, path, { body: r.method === 'GET' ? undefined : Buffer.from(b), query, headers: { 'Content-Type': 'application/json' } });
        assert.ok(res.status < 500 || res.status === 503, `${r.method} ${path} ${b}: ${res.status}`);
      }
    }
  });
});
