import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../../i18n';
import { api, ApiError, endSessionScope } from '../../../session';
import { getState, setState, type CallHistoryRow } from '../../../store';
import { signedInStore } from '../../../conversations/testSupport';
import {
  REFRESH_SOON_MS,
  countMissedSince,
  deleteCallEntry,
  isMissedCall,
  loadMoreCallHistory,
  mapCallHistoryItem,
  markCallsSeen,
  refreshCallHistory,
  refreshCallHistorySoon,
} from './history';
import { formatPhoneDisplay } from '../shared/numbers';

type Page = Awaited<ReturnType<typeof api.callHistory>>;

// Noon of 14 December, local time; the call times below are local too.
const NOW = new Date(2026, 11, 14, 12, 0);
const at = (day: number, h: number, m: number) => new Date(2026, 11, day, h, m).toISOString();

const item = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  callId: `k-${id}`,
  direction: 'in',
  outcome: 'answered',
  media: 'audio',
  kind: 'p2p',
  startedAt: at(14, 9, 5),
  durationSeconds: 125,
  peer: { userId: 'u-bob', name: 'Bora Bulut', title: 'Satış' },
  peerNumber: null,
  toLabel: null,
  ...over,
});

// Start times by id, newest first, so that a row's place in the list follows from its time.
const STARTS: Record<string, string> = { n: at(14, 11, 30), a: at(14, 11, 0), b: at(14, 10, 0), c: at(14, 9, 0) };

const page = (ids: string[], nextCursor: string | null = null): Page => ({
  items: ids.map((id) => item(id, STARTS[id] ? { startedAt: STARTS[id] } : {})),
  nextCursor,
});

const ids = () => getState().callHistory.map((r) => r.id);

// A promise the test settles by hand.
function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(async () => {
  vi.restoreAllMocks();
  await signedInStore();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('mapCallHistoryItem', () => {
  it.each([
    // The interface's clock everywhere: twelve hours in English, as in the chat list and the bubbles.
    ['en', at(14, 9, 5), 'Today 09:05 AM'],
    ['en', at(13, 23, 59), 'Yesterday 11:59 PM'],
    ['tr', at(14, 9, 5), 'Bugün 09:05'],
    ['tr', at(13, 23, 59), 'Dün 23:59'],
    ['en', at(11, 9, 5), '11.12 09:05 AM'],
    ['tr', at(11, 9, 5), '11.12 09:05'],
    ['fr', at(11, 9, 5), '11.12 09:05'],
    ['ru', at(11, 9, 5), '11.12 09:05'],
  ])('in %s a call started at %s reads "%s"', async (lang, startedAt, when) => {
    await i18n.changeLanguage(lang);
    expect(mapCallHistoryItem(item('a', { startedAt }), NOW).when).toBe(when);
  });

  it.each<[string, Record<string, unknown>, Partial<CallHistoryRow>, boolean]>([
    ['an answered incoming call', {}, { dir: 'in', dur: '02:05', pstn: false, peerName: 'Bora Bulut' }, false],
    // The user's own call is never a missed one, whoever did not answer it.
    [
      'an outgoing call nobody answered',
      { direction: 'out', outcome: 'no_answer', durationSeconds: 0 },
      { dir: 'out' },
      false,
    ],
    ['an incoming call declined', { outcome: 'declined' }, { dir: 'missed' }, true],
    ['an incoming call missed', { outcome: 'missed', durationSeconds: null }, { dir: 'missed', dur: undefined }, true],
    ['an outgoing call declined by the peer', { direction: 'out', outcome: 'declined' }, { dir: 'out' }, false],
    [
      'a hidden telephone number',
      { kind: 'pstn_in', peer: { userId: null, name: '  ', title: '' }, peerNumber: 'anonymous' },
      { pstn: true, peerName: 'Gizli numara', peerNumber: undefined, peerUserId: null },
      false,
    ],
    [
      'a telephone number without a name',
      { kind: 'p2p', peer: { userId: null, name: '', title: '' }, peerNumber: '+902125550101', toLabel: 'Destek' },
      { pstn: true, peerName: formatPhoneDisplay('+902125550101'), peerNumber: '+902125550101', toLabel: 'Destek' },
      false,
    ],
    [
      'a telephone call with a name',
      { kind: 'pstn_out', peer: { userId: null, name: ' Kargo ', title: '' }, peerNumber: '+902125550102' },
      { pstn: true, peerName: 'Kargo' },
      false,
    ],
  ])('%s', async (_name, over, expected, missed) => {
    await i18n.changeLanguage('tr');
    const row = mapCallHistoryItem(item('a', over), NOW);
    for (const [key, value] of Object.entries(expected)) expect(row[key as keyof CallHistoryRow]).toEqual(value);
    expect(isMissedCall(row)).toBe(missed);
  });

  it('counts the missed rows started after the seen time, never an own call nobody answered', () => {
    const rows = [
      mapCallHistoryItem(item('a', { outcome: 'missed', startedAt: at(14, 9, 5) }), NOW),
      mapCallHistoryItem(item('b', { direction: 'out', outcome: 'no_answer', startedAt: at(14, 8, 0) }), NOW),
      mapCallHistoryItem(item('c', { outcome: 'missed', startedAt: at(13, 8, 0) }), NOW),
      mapCallHistoryItem(item('d', { startedAt: at(14, 10, 0) }), NOW),
    ];
    expect(countMissedSince(rows, new Date(2026, 11, 14, 0, 0).getTime())).toBe(1);
    expect(countMissedSince(rows, 0)).toBe(2);
  });
});

describe('loading', () => {
  it('loading more appends only the rows the list does not hold yet', async () => {
    const fetch = vi.spyOn(api, 'callHistory');
    fetch.mockResolvedValueOnce(page(['a', 'b'], 'k1'));
    await refreshCallHistory();
    // A new call moved the server's offsets: the next page repeats b.
    fetch.mockResolvedValueOnce(page(['b', 'c'], null));
    await loadMoreCallHistory();
    expect(ids()).toEqual(['a', 'b', 'c']);
    expect(getState().callCursor).toBeNull();
    expect(fetch).toHaveBeenLastCalledWith('k1', 100);
  });

  it('one load-more at a time; a failure shows the toast and keeps the cursor', async () => {
    setState({ callHistory: [], callCursor: 'k1' });
    const answer = later<Page>();
    const fetch = vi.spyOn(api, 'callHistory').mockReturnValue(answer.promise);
    const first = loadMoreCallHistory();
    void loadMoreCallHistory();
    answer.reject(new Error('offline'));
    await first;
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(getState().toast).toBe('Arama geçmişi yüklenemedi — yeniden deneyin');
    expect(getState().callCursor).toBe('k1');
  });

  it('the latest issued refresh wins over an older answer that arrives late', async () => {
    const older = later<Page>();
    const newer = later<Page>();
    vi.spyOn(api, 'callHistory').mockReturnValueOnce(older.promise).mockReturnValueOnce(newer.promise);
    const a = refreshCallHistory();
    const b = refreshCallHistory();
    newer.resolve(page(['new'], null));
    await b;
    older.resolve(page(['old'], 'k-old'));
    await a;
    expect(ids()).toEqual(['new']);
    expect(getState().callCursor).toBeNull();
  });

  it('an answer that arrives after the sign-out stays out of the next session', async () => {
    const answer = later<Page>();
    vi.spyOn(api, 'callHistory').mockReturnValue(answer.promise);
    const pending = refreshCallHistory();
    endSessionScope();
    answer.resolve(page(['old-user']));
    await pending;
    expect(ids()).toEqual([]);
  });

  it('requests while a refresh is pending join it', async () => {
    vi.useFakeTimers();
    const fetch = vi.spyOn(api, 'callHistory').mockResolvedValue(page(['a']));
    refreshCallHistorySoon();
    vi.advanceTimersByTime(REFRESH_SOON_MS - 100);
    refreshCallHistorySoon();
    refreshCallHistorySoon();
    vi.advanceTimersByTime(100);
    expect(fetch).toHaveBeenCalledTimes(1);
    refreshCallHistorySoon();
    vi.advanceTimersByTime(REFRESH_SOON_MS);
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});

describe('deleting', () => {
  it('a delete that fails offline removes the row at once and brings back exactly that row', async () => {
    vi.spyOn(api, 'callHistory').mockResolvedValueOnce(page(['a', 'b', 'c']));
    await refreshCallHistory();
    const gone = later<void>();
    vi.spyOn(api, 'deleteCallEntry').mockReturnValue(gone.promise as never);
    const pending = deleteCallEntry('b');
    expect(ids()).toEqual(['a', 'c']);
    // A refresh read before the server heard of the delete still lists b: it stays away.
    vi.spyOn(api, 'callHistory').mockResolvedValueOnce(page(['n', 'a', 'b', 'c']));
    await refreshCallHistory();
    expect(ids()).toEqual(['n', 'a', 'c']);
    gone.reject(new Error('offline'));
    await pending;
    expect(ids()).toEqual(['n', 'a', 'b', 'c']);
  });

  it('two failed deletes bring back both rows in their places, once each', async () => {
    vi.spyOn(api, 'callHistory').mockResolvedValueOnce(page(['a', 'b', 'c']));
    await refreshCallHistory();
    const first = later<void>();
    const second = later<void>();
    vi.spyOn(api, 'deleteCallEntry')
      .mockReturnValueOnce(first.promise as never)
      .mockReturnValueOnce(second.promise as never);
    const one = deleteCallEntry('a');
    const two = deleteCallEntry('b');
    expect(ids()).toEqual(['c']);
    first.reject(new Error('offline'));
    await one;
    second.reject(new Error('offline'));
    await two;
    expect(ids()).toEqual(['a', 'b', 'c']);
  });

  it('a row the server no longer has stays deleted', async () => {
    setState({ callHistory: [mapCallHistoryItem(item('a'), NOW)] });
    vi.spyOn(api, 'deleteCallEntry').mockRejectedValue(new ApiError(404, 'CALL_ENTRY_NOT_FOUND', 'yok'));
    await deleteCallEntry('a');
    expect(ids()).toEqual([]);
  });
});

describe('seen marker', () => {
  it('stores the seen time as decimal text and reads back odd values as 0', async () => {
    markCallsSeen(1_765_000_000_000);
    expect(getState().callsSeenAt).toBe(1_765_000_000_000);
    expect(localStorage.getItem('varnela.callsSeenAt')).toBe('1765000000000');
    const { readCallsSeenAt } = await import('../../../store');
    for (const bad of ['abc', '-5', '0', ''])
      expect((localStorage.setItem('varnela.callsSeenAt', bad), readCallsSeenAt())).toBe(0);
  });
});
