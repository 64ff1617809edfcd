import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { request } from '../lib/testclient.js';
import { setup, sleep } from './helpers.js';

describe('sign-in and token refresh', () => {
  let t;
  before(async () => { t = await setup({ hosts: ['outside.example.test'] }); });
  after(() => t.close());

  test('login gives the session; refresh rotates and refuses a spent token', async () => {
    const api = t.api();
    const login = await api.login('alice@acme.test', 'Parola123!');
    assert.equal(login.user.userId, 'u-alice');
    assert.equal(login.tenant.slug, 'acme');
    assert.equal(typeof login.tenant.policies.tasksEnabled, 'boolean');
    assert.deepEqual(Object.keys(login.tokens).sort(), ['accessExpiresIn', 'accessToken', 'deviceId', 'refreshToken']);
    assert.ok(login.kvkk.texts.some((x) => x.kind === 'aydinlatma'));

    const refresh = (refreshToken) => api.call('POST', '/auth/refresh', { body: { refreshToken } });
    const r1 = await refresh(login.tokens.refreshToken);
    assert.equal(r1.status, 200);
    const next = r1.json();
    assert.equal(next.deviceId, login.tokens.deviceId);
    assert.notEqual(next.refreshToken, login.tokens.refreshToken);
    assert.notEqual(next.accessToken, login.tokens.accessToken);

    const reused = await refresh(login.tokens.refreshToken);
    assert.equal(reused.status, 401);
    assert.equal(reused.json().error.code, 'REFRESH_TOKEN_REUSED');
    assert.equal(reused.json().error.retryable, false);

    // The pair issued before the reuse still works (another window of the installation may hold it).
    assert.equal((await refresh(next.refreshToken)).status, 200);

    // The same device id comes back when the client sends it with the next login.
    const again = await t.api().login('alice@acme.test', 'Parola123!', { id: login.tokens.deviceId, platform: 'windows', deviceName: 'Varnela Desktop', appVersion: '1.5.0', locale: 'tr' });
    assert.equal(again.tokens.deviceId, login.tokens.deviceId);
  });

  test('an expired access token is refused with 401 until refreshed', async () => {
    const api = t.api();
    const login = await api.login('bob@acme.test', 'Parola123!');
    assert.equal((await api.call('GET', '/me')).status, 200);
    await t.ctl.post('/tokens/expire', { userId: 'u-bob' });
    const r = await api.call('GET', '/me');
    assert.equal(r.status, 401);
    assert.equal(r.json().error.code, 'TOKEN_EXPIRED');
    const fresh = (await api.call('POST', '/auth/refresh', { body: { refreshToken: login.tokens.refreshToken } })).json();
    api.setToken(fresh.accessToken);
    assert.equal((await api.call('GET', '/me')).json().user.userId, 'u-bob');
  });

  test('sign-in refusals carry the codes the client tells apart', async () => {
    const cases = [
      { slug: 'acme', email: 'alice@acme.test', password: 'yanlış', status: 401, code: 'INVALID_CREDENTIALS' },
      { slug: 'acme', email: 'dave@acme.test', password: 'Parola123!', status: 403, code: 'ACCOUNT_DISABLED' },
      { slug: 'suspended', email: 'sam@suspended.test', password: 'Parola123!', status: 403, code: 'TENANT_SUSPENDED' },
      { slug: 'beta', email: 'alice@acme.test', password: 'Parola123!', status: 401, code: 'INVALID_CREDENTIALS' },
    ];
    for (const c of cases) {
      const r = await t.api(c.slug).call('POST', '/auth/login', { body: { email: c.email, password: c.password, device: {} } });
      assert.equal(r.status, c.status, c.email);
      assert.equal(r.json().error.code, c.code, c.email);
    }
    const outside = await request(`https://outside.example.test:${t.server.port}/api/v1/auth/login`, {
      method: 'POST', body: { email: 'alice@acme.test', password: 'Parola123!' }, ca: t.server.caPath,
    });
    assert.equal(outside.status, 404);
    assert.equal(outside.json().error.code, 'TENANT_NOT_FOUND');
  });

  test('scripted refresh faults: a status with a code, then a hang', async () => {
    const api = t.api();
    const login = await api.login('carol@acme.test', 'Parola123!');
    await t.ctl.fault('rest', { path: '/auth/refresh', status: 403, code: 'TENANT_SUSPENDED' });
    const r = await api.call('POST', '/auth/refresh', { body: { refreshToken: login.tokens.refreshToken } });
    assert.equal(r.status, 403);
    assert.deepEqual(r.json().error, { code: 'TENANT_SUSPENDED', message: 'Hata', retryable: false });

    await t.ctl.fault('rest', { path: '/auth/refresh', hang: true });
    const mark = await t.ctl.mark();
    const pending = api.call('POST', '/auth/refresh', { body: { refreshToken: login.tokens.refreshToken } }).catch((e) => e);
    await t.ctl.waitLog({ kind: 'http', path: '/api/v1/auth/refresh', since: mark });
    await t.ctl.post('/hung/release', { status: 503 });
    const hung = await pending;
    assert.equal(hung.status, 503);
    // Faults are one-shot: the token was never spent, so it still refreshes.
    assert.equal((await api.call('POST', '/auth/refresh', { body: { refreshToken: login.tokens.refreshToken } })).status, 200);
  });

  test('a held answer is made when the request comes and sent late at a release with answer', async () => {
    const api = t.api();
    await api.login('carol@acme.test', 'Parola123!');
    const late = async (release) => {
      await t.ctl.fault('rest', { path: '/me', holdAnswer: true });
      const mark = await t.ctl.mark();
      const pending = api.call('GET', '/me').catch((e) => e);
      const asked = await t.ctl.waitLog({ kind: 'http', path: '/api/v1/me', since: mark });
      // The fault is taken in the same turn as the answer is made.
      while ((await t.ctl.get('/faults')).rest.length > 0) await sleep(10);
      // The account changes after the answer was made: the late answer still names the old one.
      await t.ctl.patch('/state/users/u-carol', { name: 'Ceren Yeni' });
      // The release names the request it let go by its log entry.
      assert.deepEqual(await t.ctl.post('/hung/release', release), { released: 1, requests: [asked.n] });
      return pending;
    };
    const answered = await late({ answer: true });
    assert.deepEqual([answered.status, answered.json().user.name], [200, 'Ceren Çınar']);
    assert.equal((await late({ status: 503 })).status, 503);
    await t.ctl.patch('/state/users/u-carol', { name: 'Ceren Çınar' });
  });
});
