import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../session';
import { getState, setState, type ActivityRow } from '../../store';
import type { CoreMessage } from '../../cache';
import { chat, signedInStore } from '../../conversations/testSupport';
import {
  activityTitle,
  applyActivityUpdate,
  loadMoreActivity,
  markActivityRead,
  previewOfCached,
  previewOfView,
  refreshActivity,
  setActivityFilter,
} from './activity';

const row = (id: string, over: Partial<ActivityRow> = {}): ActivityRow => ({
  id,
  verb: 'reaction',
  actorIds: ['u-bob'],
  actorNames: ['Bora Bulut'],
  actorCount: 1,
  convId: 'c1',
  eventAt: '2026-12-16T10:00:00Z',
  readAt: null,
  ...over,
});

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInStore({ chats: [chat()] });
  vi.spyOn(api, 'activityUnreadCount').mockResolvedValue({ count: 0 });
});

describe('marks', () => {
  it('marking three rows where one was read lowers the count by two', async () => {
    setState({
      activityRows: [row('a'), row('b', { readAt: '2026-12-16T09:00:00Z' }), row('c')],
      activityUnread: 5,
    });
    const sent = vi.spyOn(api, 'activityRead').mockResolvedValue(undefined as never);
    await markActivityRead(['a', 'b', 'c']);
    expect(getState().activityUnread).toBe(3);
    expect(getState().activityRows.every((r) => r.readAt)).toBe(true);
    expect(sent).toHaveBeenCalledWith({ ids: ['a', 'b', 'c'] });
  });
});

describe('pages that answer late', () => {
  type Page = Awaited<ReturnType<typeof api.activity>>;
  // Every page request waits until the test answers it, by its index.
  function heldPages() {
    const waiting: Array<(page: Page) => void> = [];
    vi.spyOn(api, 'activity').mockImplementation(() => new Promise<Page>((resolve) => waiting.push(resolve)));
    return (i: number, ids: string[], nextCursor: string | null = null) =>
      waiting[i]({ items: ids.map((id) => row(id)), nextCursor } as Page);
  }
  const ids = () => getState().activityRows.map((r) => r.id);

  it('the first page of a filter left and chosen again lands only as the latest answer', async () => {
    const answer = heldPages();
    const first = refreshActivity();
    setActivityFilter('mentions');
    setActivityFilter('all');
    answer(2, ['new'], 'k-new');
    answer(1, ['mention']);
    answer(0, ['old'], 'k-old');
    await first;
    await vi.waitFor(() => expect(getState().activityLoading).toBe(false));
    expect([ids(), getState().activityCursor]).toEqual([['new'], 'k-new']);
  });

  it('a next page asked before a refresh is not appended to the refreshed rows', async () => {
    setState({ activityRows: [row('a')], activityCursor: 'k1' });
    const answer = heldPages();
    const more = loadMoreActivity();
    const refresh = refreshActivity();
    answer(1, ['fresh'], 'k2');
    await refresh;
    answer(0, ['b'], 'k-old');
    await more;
    expect([ids(), getState().activityCursor]).toEqual([['fresh'], 'k2']);
  });
});

describe('realtime updates', () => {
  it('an upsert keeps the server names of actors who are not in the directory', () => {
    setState({ directory: [{ userId: 'u-bob', name: 'Bora B.' }] });
    applyActivityUpdate({
      op: 'upsert',
      row: row('n', { actorIds: ['u-bob', 'u-gone'], actorNames: ['Bora', 'Eski Üye'], actorCount: 2 }),
    });
    expect(getState().activityRows[0].actorNames).toEqual(['Bora B.', 'Eski Üye']);
  });

  it('rows stay newest first, ties by id; a repeated id replaces its row', () => {
    setState({ activityRows: [row('b', { eventAt: '2026-12-16T11:00:00Z' }), row('c')] });
    applyActivityUpdate({ op: 'upsert', row: row('a') });
    applyActivityUpdate({ op: 'upsert', row: row('c', { emoji: '👍' }) });
    expect(getState().activityRows.map((r) => r.id)).toEqual(['b', 'a', 'c']);
    expect(getState().activityRows[2].emoji).toBe('👍');
  });

  it('with the mentions filter a reaction row is not added', () => {
    setState({ activityFilter: 'mentions' });
    applyActivityUpdate({ op: 'upsert', row: row('r') });
    applyActivityUpdate({ op: 'upsert', row: row('m', { verb: 'mention' }) });
    expect(getState().activityRows.map((r) => r.id)).toEqual(['m']);
  });

  it.each([
    [{ op: 'read', ids: ['a'], at: '2026-12-16T12:00:00Z' }, ['2026-12-16T12:00:00Z', null]],
    [{ op: 'read', at: '2026-12-16T12:00:00Z' }, ['2026-12-16T12:00:00Z', '2026-12-16T12:00:00Z']],
    [{ nop: true }, [null, null]],
  ])('%o', (event, readAts) => {
    setState({ activityRows: [row('a'), row('b')] });
    applyActivityUpdate(event);
    expect(getState().activityRows.map((r) => r.readAt)).toEqual(readAts);
  });
});

describe('row texts', () => {
  it.each([
    [row('x'), 'Bora Bulut iletinize tepki verdi'],
    [row('x', { actorIds: ['u1'], actorNames: [''] }), 'Bilinmeyen üye iletinize tepki verdi'],
    [
      row('x', { verb: 'mention', actorIds: ['u1', 'u2'], actorNames: ['Ali Veli', 'Can Su'], actorCount: 2 }),
      'Ali ve Can sizden bahsetti',
    ],
    [
      row('x', { verb: 'member_added', actorIds: ['u1', 'u2'], actorNames: ['Ali Veli', 'Can Su'], actorCount: 3 }),
      'Ali ve 2 kişi sizi gruba ekledi',
    ],
    [row('x', { verb: 'something_new' }), 'Bora Bulut bir etkinlik gerçekleştirdi'],
  ])('%#: %s', (r, title) => {
    expect(activityTitle(r, [])).toBe(title);
  });
  it.each([
    [{ deletedAt: '2026-12-16T00:00:00Z', text: 'x' }, 'Silinmiş mesaj'],
    [{ img: { color: '#000' } }, '🖼 Görsel'],
    [{ file: { name: 'a.png', size: '1', mime: 'image/png' } }, '🖼 Görsel'],
    [{ file: { name: 'ses', size: '1', voice: true as const } }, '🎤 Sesli mesaj'],
    [{ file: { name: 'rapor.pdf', size: '1' } }, '📄 rapor.pdf'],
    [{ text: '  ' }, 'Bir mesaj'],
  ])('preview %#', (m, text) => {
    expect(previewOfView({ id: 'm', in: true, senderId: 'u', time: '', sentAt: '', ...m })).toBe(text);
  });
  it.each([
    [
      { type: 'file', extraData: { file: { fileId: 'f', name: 'Sesli mesaj.m4a', mime: 'audio/mp4', voice: true } } },
      '🎤 Sesli mesaj',
    ],
    [{ type: 'file', extraData: { file: { fileId: 'f', name: 'a.jpg', mime: 'image/jpeg' } } }, '🖼 Görsel'],
    [
      { type: 'file', extraData: { file: { fileId: 'f', name: 'rapor.pdf', mime: 'application/pdf' } } },
      '📄 rapor.pdf',
    ],
    [{ type: 'text', body: ' merhaba ' }, 'merhaba'],
  ])('cached preview %#', (m, text) => {
    // An older cache row may lack fields the record has today.
    const cached = { id: 'm', convId: 'c1', seq: 1, senderId: 'u', body: '', createdAt: '', ...m } as CoreMessage;
    expect(previewOfCached(cached)).toBe(text);
  });
});
