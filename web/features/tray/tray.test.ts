import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { setBackend } from '../../platform/native';
import { createTestBackend, type TestBackend } from '../../platform/testing/testBackend';
import { getState, resetAppStore, setState, useAppStore, type ChatItem } from '../../store';
import {
  SNOOZE_FOREVER,
  armSnoozeExpiry,
  buildTrayRecord,
  followTray,
  missedCallCount,
  railSnoozeLabel,
  setSnooze,
  snoozeChoiceOfMenuId,
  snoozeRemaining,
  snoozeUntilFor,
  trayCallLabel,
  trayInputOf,
  traySnoozeLabel,
} from '.';

const at = (h: number, m: number, s = 0, ms = 0) => new Date(2026, 11, 16, h, m, s, ms).getTime();
const MIN = 60_000;

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

let backend: TestBackend;
beforeEach(() => {
  localStorage.clear();
  backend = createTestBackend({ label: 'main', handlers: { update_tray: () => null } });
  setBackend(backend);
  resetAppStore();
});
afterEach(() => vi.useRealTimers());

describe('snooze', () => {
  it.each([
    ['30', at(10, 0), at(10, 30)],
    ['60', at(10, 0), at(11, 0)],
    ['today', at(22, 59, 59, 999), at(23, 59, 59, 999)],
    ['today', at(23, 30), at(23, 30) + 60 * MIN],
    ['today', at(9, 0), at(23, 59, 59, 999)],
    ['forever', at(9, 0), SNOOZE_FOREVER],
    ['off', at(9, 0), null],
  ] as const)('%s at %s ends at %s', (choice, now, end) => expect(snoozeUntilFor(choice, now)).toBe(end));

  it.each([
    [null, null, null, null],
    [SNOOZE_FOREVER, { unit: 'forever' }, 'Tekrar açana kadar', '∞'],
    [89.5 * MIN, { unit: 'hours', count: 2 }, '2 sa kaldı', '2 sa'],
    [95 * MIN, { unit: 'hours', count: 2 }, '2 sa kaldı', '2 sa'],
    [89 * MIN, { unit: 'minutes', count: 89 }, '89 dk kaldı', '89 dk'],
    [20_000, { unit: 'minutes', count: 1 }, '1 dk kaldı', '1 dk'],
    [-1, null, null, null],
  ])('%s ms left: %j', (left, remaining, tray, rail) => {
    const now = at(12, 0);
    const end = left === null ? null : left === SNOOZE_FOREVER ? SNOOZE_FOREVER : now + left;
    expect(snoozeRemaining(end, now)).toEqual(remaining);
    expect(traySnoozeLabel(end, now)).toBe(tray);
    expect(railSnoozeLabel(end, now)).toBe(rail);
  });

  it('is stored as decimal text, drops the legacy label, and "off" removes the key', () => {
    localStorage.setItem('varnela.snoozeLabel', 'eski');
    setSnooze('60', at(10, 0));
    expect(localStorage.getItem('varnela.snoozeUntil')).toBe(String(at(11, 0)));
    expect(localStorage.getItem('varnela.snoozeLabel')).toBeNull();
    expect(getState().snoozeUntil).toBe(at(11, 0));
    setSnooze('off');
    expect(localStorage.getItem('varnela.snoozeUntil')).toBeNull();
    expect(getState().snoozeUntil).toBeNull();
  });

  it.each([
    ['garbage', null],
    ['-5', null],
    ['1700000000000', 1_700_000_000_000],
  ])('a stored %s reads as %s', (text, end) => {
    localStorage.setItem('varnela.snoozeUntil', text);
    resetAppStore();
    expect(getState().snoozeUntil).toBe(end);
  });

  it('expires 500 ms after its end, at once when past, never for "forever"', () => {
    vi.useFakeTimers();
    const now = Date.now();
    setState({ snoozeUntil: now + 1000 });
    armSnoozeExpiry(now + 1000, now);
    vi.advanceTimersByTime(1499);
    expect(getState().snoozeUntil).toBe(now + 1000);
    vi.advanceTimersByTime(1);
    expect(getState().snoozeUntil).toBeNull();

    setState({ snoozeUntil: now - 1 });
    armSnoozeExpiry(now - 1, now);
    expect(getState().snoozeUntil).toBeNull();

    setState({ snoozeUntil: SNOOZE_FOREVER });
    armSnoozeExpiry(SNOOZE_FOREVER, now);
    vi.advanceTimersByTime(365 * 24 * 60 * MIN);
    expect(getState().snoozeUntil).toBe(SNOOZE_FOREVER);
  });

  it.each([
    ['snooze:30', '30'],
    ['snooze:forever', 'forever'],
    ['snooze:off:x', 'off'],
    ['snooze:15', null],
    ['snooze:', null],
    ['snoozed:30', null],
    ['open', null],
  ])('menu id %s names %s', (id, choice) => expect(snoozeChoiceOfMenuId(id)).toBe(choice));
});

const chat = (id: string, unread: number): ChatItem =>
  ({
    id,
    type: 'direct',
    name: id,
    initials: 'X',
    avatarUrl: null,
    unread,
    last: '',
    time: '',
    lastSeq: 9,
    myLastReadSeq: 0,
    minDeliveredSeq: 0,
    minReadSeq: 0,
  }) as ChatItem;

describe('tray state', () => {
  it('3 unread and 2 missed calls make 5 on the badge and the open entry', () => {
    const record = buildTrayRecord({ unread: 3, missed: 2, snoozeLabel: null, callLabel: null });
    expect(record.unread).toBe(5);
    expect(record.labels?.open).toBe("Varnela'yı aç · 5");
    expect(record.labels?.snooze_title).toBe('Bildirimleri duraklat');
    const idle = buildTrayRecord({ unread: 0, missed: 0, snoozeLabel: '2 sa kaldı', callLabel: null });
    expect(idle.labels?.open).toBe("Varnela'yı aç");
    expect(idle.labels?.snooze_title).toBe('Bildirimler duraklatıldı · 2 sa kaldı');
  });

  it('derives the input from the store: unread sum, missed since last seen, pause, call', () => {
    const now = at(12, 0);
    setState({ chats: [chat('a', 2), chat('b', 1), chat('c', -1)], snoozeUntil: now + 30 * MIN });
    setState({
      callHistory: [
        { dir: 'missed', startedAtMs: now - 1000 },
        { dir: 'out', outcome: 'no_answer', startedAtMs: now - 2000 },
        { dir: 'missed', startedAtMs: now - 10 * MIN },
        { dir: 'in', outcome: 'answered', startedAtMs: now - 1000 },
      ],
      callsSeenAt: now - 5 * MIN,
    } as never);
    // The own call nobody answered is not a missed one.
    expect(trayInputOf(getState(), now)).toEqual({ unread: 3, missed: 1, snoozeLabel: '30 dk kaldı', callLabel: null });
    expect(missedCallCount(undefined, 0)).toBe(0);
  });

  it.each([
    [null, null],
    [{ phase: 'active', hidden: false }, null],
    [{ phase: 'active', hidden: false, screenSharing: true }, 'Ekran paylaşılıyor'],
    [{ phase: 'active', hidden: true, link: 'reconnecting', connectedAt: 0 }, 'Yeniden bağlanılıyor…'],
    [{ phase: 'active', hidden: true, connectedAt: -187_000 }, 'Aramaya dön · 03:07'],
    [{ phase: 'active', hidden: true, connectedAt: -7_500_000 }, 'Aramaya dön · 125:00'],
    [{ phase: 'connecting', hidden: true, connectedAt: null }, 'Aramaya dön'],
    [{ phase: 'outgoing', hidden: true, pstn: true }, 'Aramaya dön'],
    [{ phase: 'outgoing', hidden: true }, null],
    [{ phase: 'ended', hidden: true }, null],
  ])('call %j shows %s', (call, label) => expect(trayCallLabel(call, 0)).toBe(label));

  it('sends the tray and badge at start, on changes and on a language change', async () => {
    setState({ chats: [chat('a', 1)] });
    const stop = followTray(getState, useAppStore.subscribe);
    setState({ chats: [chat('a', 4)] });
    setState({ toast: 'x' });
    setSnooze('forever');
    const sent = backend
      .callsTo('update_tray')
      .map((c) => c.args.state as { unread: number; snooze_label: string | null });
    expect(sent.map((s) => [s.unread, s.snooze_label])).toEqual([
      [1, null],
      [4, null],
      [4, 'Tekrar açana kadar'],
    ]);
    expect(backend.callsTo('plugin:window|set_badge_count').map((c) => c.args.value)).toEqual([1, 4, 4]);
    await i18n.changeLanguage('en');
    const last = backend.callsTo('update_tray').at(-1)?.args.state as { labels: { open: string } };
    expect(last.labels.open).toBe(i18n.t('common:tray.openUnread', { count: 4 }));
    expect(last.labels.open).not.toContain('aç');
    await i18n.changeLanguage('tr');
    stop();
  });
});
