import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setup } from './helpers.js';

// The pages of the call history as the calls tab reads them, and deleting only one's own entries.
describe('call history pages', () => {
  let t;
  let alice;
  let bob;
  before(async () => {
    t = await setup();
    const start = Date.parse('2026-12-01T09:00:00Z');
    const entry = (i) => ({ callId: `k${i}`, direction: 'in', outcome: 'missed', media: 'audio', kind: 'p2p', startedAt: new Date(start + i * 60_000).toISOString(), durationSeconds: 0, peer: { userId: 'u-bob', name: 'Bora Bulut', title: '' }, peerNumber: null, toLabel: null });
    await t.ctl.post('/seed', { callHistory: Array.from({ length: 150 }, (_, i) => ({ userId: 'u-alice', entry: entry(i) })) });
    alice = t.api();
    await alice.login('alice@acme.test', 'Parola123!');
    bob = t.api();
    await bob.login('bob@acme.test', 'Parola123!');
  });
  after(() => t.close());

  const get = async (api, query) => {
    const r = await api.call('GET', '/calls/history', { query });
    assert.equal(r.status, 200);
    return r.json();
  };

  test('100 entries a page, newest first, then the rest by the cursor', async () => {
    const first = await get(alice, { limit: 100 });
    assert.equal(first.items.length, 100);
    assert.equal(first.items[0].callId, 'k149');
    assert.ok(first.nextCursor);
    const second = await get(alice, { limit: 100, cursor: first.nextCursor });
    assert.deepEqual([second.items.length, second.items.at(-1).callId, second.nextCursor], [50, 'k0', null]);
    const ids = new Set([...first.items, ...second.items].map((e) => e.id));
    assert.equal(ids.size, 150);
  });

  test("an entry is deleted only by its owner; a second delete is not found", async () => {
    const { items } = await get(alice, { limit: 1 });
    const id = items[0].id;
    assert.equal((await bob.call('DELETE', `/calls/history/${id}`)).status, 404);
    assert.equal((await alice.call('DELETE', `/calls/history/${id}`)).status, 204);
    assert.equal((await alice.call('DELETE', `/calls/history/${id}`)).status, 404);
    assert.ok(!(await get(alice, { limit: 100 })).items.some((e) => e.id === id));
  });
});
