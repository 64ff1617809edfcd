import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setup } from './helpers.js';

describe('conversations and paged history', () => {
  let t;
  let api;
  before(async () => {
    t = await setup();
    await t.ctl.post('/seed', {
      conversations: [{ id: 'c-long', tenant: 'acme', type: 'group', name: 'Uzun', memberIds: ['u-alice', 'u-bob'] }],
      messages: [{ convId: 'c-long', senderId: 'u-bob', text: 'Geçmiş', count: 120 }],
    });
    api = t.api();
    await api.login('alice@acme.test', 'Parola123!');
  });
  after(() => t.close());

  const page = async (query) => {
    const r = await api.call('GET', '/conversations/c-long/messages', { query });
    assert.equal(r.status, 200);
    const body = r.json();
    return { seqs: body.items.map((m) => m.seq), hasMore: body.hasMore, items: body.items };
  };

  test('history pages: newest first page, older pages by beforeSeq, repair by afterSeq', async () => {
    const latest = await page({});
    assert.deepEqual([latest.seqs[0], latest.seqs.at(-1), latest.seqs.length, latest.hasMore], [71, 120, 50, true]);
    const older = await page({ beforeSeq: 71, limit: 50 });
    assert.deepEqual([older.seqs[0], older.seqs.at(-1), older.hasMore], [21, 70, true]);
    const oldest = await page({ beforeSeq: 21, limit: 50 });
    assert.deepEqual([oldest.seqs[0], oldest.seqs.at(-1), oldest.hasMore], [1, 20, false]);
    const repair = await page({ afterSeq: 100, limit: 100 });
    assert.deepEqual([repair.seqs[0], repair.seqs.at(-1), repair.hasMore], [101, 120, false]);
    const window = await page({ afterSeq: 10, limit: 5 });
    assert.deepEqual([window.seqs, window.hasMore], [[11, 12, 13, 14, 15], true]);

    const m = latest.items[0];
    assert.equal(m.conversationId, 'c-long');
    assert.equal(m.senderName, 'Bora Bulut');
    for (const k of ['replyTo', 'file', 'editedAt', 'deletedAt', 'forwardOf', 'reactions', 'system', 'mentions']) assert.equal(m[k], null, k);
  });

  test('the conversation list shows heads and unread counts; a non-member is refused', async () => {
    const list = (await api.call('GET', '/conversations')).json();
    const long = list.items.find((c) => c.id === 'c-long');
    assert.equal(long.lastSeq, 120);
    assert.equal(long.unreadCount, 120);
    assert.equal(long.group.memberCount, 2);
    assert.equal(list.items[0].id, 'c-long', 'most recent activity first');
    const carol = t.api();
    await carol.login('carol@acme.test', 'Parola123!');
    const r = await carol.call('GET', '/conversations/c-long/messages');
    assert.equal(r.status, 403);
    assert.equal(r.json().error.code, 'NOT_MEMBER');
  });

  test('historyFromSeq is absent when nothing is withheld and the first visible seq when it is', async () => {
    const list = (await api.call('GET', '/conversations')).json();
    const long = list.items.find((c) => c.id === 'c-long');
    assert.equal('historyFromSeq' in long, false);
    assert.equal('historyFromSeq' in (await api.call('GET', '/conversations/c-long')).json(), false);
    await api.call('POST', '/conversations/c-long/members', { body: { memberIds: ['u-carol'], history: 'none' } });
    const carol = t.api();
    await carol.login('carol@acme.test', 'Parola123!');
    const seen = (await carol.call('GET', '/conversations/c-long')).json();
    assert.equal(seen.historyFromSeq, 121);
  });

  test('bad query values are refused with the envelope', async () => {
    for (const query of [{ limit: 'abc' }, { beforeSeq: '-3' }, { cursor: 'zzz' }]) {
      const path = query.cursor ? '/conversations' : '/conversations/c-long/messages';
      const r = await api.call('GET', path, { query });
      assert.equal(r.status, 400, JSON.stringify(query));
      assert.equal(r.json().error.code, 'VALIDATION_FAILED');
    }
  });

  test('directory pages with a cursor until nextCursor is null', async () => {
    const names = [];
    let cursor;
    for (let i = 0; i < 10; i++) {
      const body = (await api.call('GET', '/directory', { query: { cursor, limit: 2 } })).json();
      names.push(...body.items.map((p) => p.userId));
      cursor = body.nextCursor;
      if (!cursor) break;
    }
    assert.deepEqual(names.sort(), ['u-alice', 'u-bob', 'u-carol']);
  });
});
