import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../realtime', async (original) => ({
  ...(await original<object>()),
  realtimeEmit: vi.fn(async () => ({ ok: true })),
  getUpdateCursor: vi.fn(async () => null),
  noteUpdateCursor: vi.fn(async () => {}),
}));

import { i18n } from '../../i18n';
import { getState, setState, type AppState } from '../../store';
import { deleteChat, markChatRead, setTab } from '../../conversations';
import { api, endSessionScope } from '../../session';
import { realtimeEmit } from '../../realtime';
import {
  applyIncomingMessages,
  applyMessageUpdate,
  chat,
  core,
  flush,
  ME,
  onReadSync,
  signedInStore,
  type CacheRig,
} from '../../conversations/testSupport';
import { installNotifications } from '.';
import {
  catchUpCount,
  classifyActiveNotifications,
  flushCatchUpNotifications,
  messageNotifId,
  parseMessageNotifId,
  pruneNotificationsAtBootstrap,
  scheduleCatchUpNotification,
  seedNotifiedUpTo,
  shouldMask,
  shouldSuppressMessageNotif,
  shownNotifications,
  notifyTaskAssigned,
  NOTIFIED_KEY,
} from './notify';

let rig: CacheRig;
let uninstall: () => void;
let shown: Array<{ id: string; title: string; body: string; sound: string | null }>;
let removed: string[][];
let nativeShows = true;

beforeEach(async () => {
  rig = await signedInStore({ chats: [chat({ id: 'c1', lastSeq: 0 })], sel: null, windowFocused: true });
  shown = [];
  removed = [];
  nativeShows = true;
  rig.backend.handle('plugin:notification|is_permission_granted', () => true);
  rig.backend.handle('notif_show', (args) => {
    shown.push(args as (typeof shown)[number]);
    return nativeShows;
  });
  rig.backend.handle('notif_remove', ({ ids }) => {
    removed.push(ids as string[]);
    return null;
  });
  uninstall = installNotifications();
});

afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

const state = (patch: Partial<AppState> = {}): AppState => ({ ...getState(), ...patch });

describe('suppression and masking', () => {
  const c = chat({ id: 'c1' });
  const muted = chat({ id: 'c1', muted: true });
  it.each([
    ['another chat is open', { sel: 'c2' }, c, false, false],
    ['the chat last opened, on the calls tab', { sel: 'c1', tab: 'calls' }, c, false, false],
    ['watched in a focused window', { sel: 'c1' }, c, false, true],
    ['watched but the window has no focus', { sel: 'c1', windowFocused: false }, c, false, false],
    ['selected behind the app lock', { sel: 'c1', locked: true }, c, false, false],
    ['selected behind the system lock', { sel: 'c1', osLocked: true }, c, false, false],
    ['do not disturb, even when mentioned', { myStatus: 'dnd' }, c, true, true],
    ['muted', {}, muted, false, true],
    ['muted but mentioned', {}, muted, true, false],
    ['paused', { snoozeUntil: Date.now() + 60_000 }, c, false, true],
    ['paused but mentioned', { snoozeUntil: Date.now() + 60_000 }, c, true, false],
    ['a pause that ended', { snoozeUntil: Date.now() - 1 }, c, false, false],
  ] as const)('%s', (_name, patch, item, mentioned, suppressed) =>
    expect(shouldSuppressMessageNotif(state(patch as Partial<AppState>), item, mentioned)).toBe(suppressed),
  );

  it.each([
    ['nothing hides it', {}, false],
    ['the app lock', { locked: true }, true],
    ['the system lock', { osLocked: true }, true],
    ['the preview setting', { prefs: { ...getState().prefs, showMessagePreview: false } }, true],
    ['the workspace policy', { tenant: { slug: 'acme', policies: { hideNotificationPreview: true } } }, true],
    ['a screen share', { call: { screenSharing: true } }, true],
    [
      'a screen share with masking off',
      { call: { screenSharing: true }, prefs: { ...getState().prefs, maskNotifsWhileSharing: false } },
      false,
    ],
  ] as const)('content hidden by %s: %s', (_name, patch, masked) =>
    expect(shouldMask(state(patch as unknown as Partial<AppState>))).toBe(masked),
  );
});

describe('message notifications', () => {
  it('a message from another user shows one toast that reading the chat removes', async () => {
    applyIncomingMessages('c1', [core(1, { body: 'Merhaba' })], false);
    await flush(20);
    expect(shown).toEqual([
      { id: 'varnela:msg:c1:1', title: 'Bora Bilgin', body: 'Merhaba', sound: 'default', action: 'Aç' },
    ]);
    expect(shownNotifications('c1')).toEqual([{ id: 'varnela:msg:c1:1', seq: 1 }]);
    markChatRead('c1');
    expect(removed).toEqual([['varnela:msg:c1:1']]);
    expect(shownNotifications('c1')).toEqual([]);
  });

  it('a read on another device removes the toasts up to its position', async () => {
    applyIncomingMessages('c1', [core(1)], false);
    await flush(20);
    applyIncomingMessages('c1', [core(2)], false);
    await flush(20);
    onReadSync({ convId: 'c1', upToSeq: 1 });
    expect(removed).toEqual([['varnela:msg:c1:1']]);
    onReadSync({ convId: 'c1', upToSeq: 2 });
    expect(removed).toEqual([['varnela:msg:c1:1'], ['varnela:msg:c1:2']]);
  });

  it.each([
    ['its chat was read here', () => markChatRead('c1')],
    ['its chat was read on another device', () => onReadSync({ convId: 'c1', upToSeq: 1 })],
    ['its message was deleted', () => applyMessageUpdate(core(1, { deletedAt: '2026-12-15T10:01:00.000Z' }))],
  ])('a toast that comes up after %s goes at once', async (_name, read) => {
    let up: () => void = () => {};
    rig.backend.handle('notif_show', (args) => {
      shown.push(args as (typeof shown)[number]);
      return new Promise<boolean>((r) => (up = () => r(true)));
    });
    applyIncomingMessages('c1', [core(1)], false);
    await vi.waitFor(() => expect(shown).toHaveLength(1));
    read();
    const before = removed.length;
    up();
    await flush(20);
    expect(removed.slice(before)).toEqual([['varnela:msg:c1:1']]);
    expect(shownNotifications('c1')).toEqual([]);
  });

  it('behind the lock the toast names nothing: no conversation, no text', async () => {
    setState({ sel: 'c1', locked: true });
    applyIncomingMessages('c1', [core(1, { body: 'gizli plan' })], false);
    await flush(20);
    expect(shown).toEqual([
      { id: 'varnela:msg:c1:1', title: 'Varnela', body: "Varnela'da yeni mesaj", sound: 'default', action: 'Aç' },
    ]);
  });

  it('a watched chat raises nothing, but its position advances', async () => {
    setState({ sel: 'c1' });
    applyIncomingMessages('c1', [core(1)], false);
    await flush(20);
    expect(shown).toEqual([]);
    expect(JSON.parse(localStorage.getItem(NOTIFIED_KEY) ?? '{}')).toEqual({ c1: 1 });
  });

  it.each(['calls', 'directory', 'files', 'activity', 'tasks'] as const)(
    'on the %s tab the chat last opened is not watched: a toast, an unread count, no read',
    async (tab) => {
      const emit = vi.mocked(realtimeEmit);
      emit.mockClear();
      setState({ sel: 'c1', tab });
      applyIncomingMessages('c1', [core(1, { body: 'Merhaba' })], false);
      await flush(20);
      expect(shown.map((t) => t.id)).toEqual(['varnela:msg:c1:1']);
      expect(getState().chats[0]).toMatchObject({ unread: 1, myLastReadSeq: 0 });
      expect(emit.mock.calls.map(([event]) => event)).not.toContain('msg:read');
      // Back on the chats tab the chat shows again, and is read.
      setTab('chats');
      expect(getState().chats[0]).toMatchObject({ unread: 0, myLastReadSeq: 1 });
      expect(emit).toHaveBeenCalledWith('msg:read', { convId: 'c1', upToSeq: 1 });
      expect(removed).toEqual([['varnela:msg:c1:1']]);
    },
  );

  it('positions are written once the task that merged the messages is done, once for all of them', async () => {
    setState({ sel: 'c1', chats: [chat({ id: 'c1' }), chat({ id: 'c2' })] });
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    const ofPositions = () => writes.mock.calls.filter(([key]) => key === NOTIFIED_KEY);
    applyIncomingMessages('c1', [core(1)], false);
    applyIncomingMessages('c2', [core(4, { convId: 'c2' })], false);
    expect(ofPositions()).toEqual([]);
    await flush(20);
    expect(ofPositions()).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem(NOTIFIED_KEY) ?? '{}')).toEqual({ c1: 1, c2: 4 });
  });

  it('a conversation that leaves the list takes its position with it', async () => {
    setState({ sel: 'c1' });
    applyIncomingMessages('c1', [core(1)], false);
    await flush(20);
    vi.spyOn(api, 'deleteConversation').mockResolvedValue({} as never);
    await deleteChat('c1');
    expect(JSON.parse(localStorage.getItem(NOTIFIED_KEY) ?? '{}')).toEqual({});
  });

  it('with sound off the toast has no sound; a refused toast falls back to the page in its language', async () => {
    const page: Array<{ title: string; options: NotificationOptions }> = [];
    class PageNotification {
      static permission = 'default';
      constructor(title: string, options: NotificationOptions) {
        page.push({ title, options });
      }
    }
    vi.stubGlobal('Notification', PageNotification);
    const before = i18n.language;
    try {
      await i18n.changeLanguage('fr');
      nativeShows = false;
      setState({ prefs: { ...getState().prefs, sound: false } });
      applyIncomingMessages('c1', [core(1, { body: 'Selam' })], false);
      await flush(20);
      expect(shown[0].sound).toBeNull();
      // The desktop gives the click's caption in the language the notification names.
      expect(page).toEqual([{ title: 'Bora Bilgin', options: { body: 'Selam', lang: 'fr' } }]);
      expect(shownNotifications('c1')).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
      await i18n.changeLanguage(before);
    }
  });

  it('deleting a message removes its toast', async () => {
    applyIncomingMessages('c1', [core(1)], false);
    await flush(20);
    applyMessageUpdate(core(1, { deletedAt: '2026-12-15T10:01:00.000Z' }));
    expect(removed).toEqual([['varnela:msg:c1:1']]);
  });
});

describe('catch-up and bootstrap', () => {
  it('seven messages caught up in a chat not watched make one toast with the count', async () => {
    vi.useFakeTimers();
    setState({ chats: [chat({ id: 'c1', lastSeq: 3, myLastReadSeq: 3 })] });
    seedNotifiedUpTo(getState().chats);
    setState({ chats: [chat({ id: 'c1', lastSeq: 10, myLastReadSeq: 3, unread: 7 })] });
    scheduleCatchUpNotification('c1');
    scheduleCatchUpNotification('c1');
    await vi.advanceTimersByTimeAsync(2000);
    expect(shown).toEqual([
      { id: 'varnela:msg:c1:10', title: 'Bora Bilgin', body: '7 yeni mesaj', sound: 'default', action: 'Aç' },
    ]);
    markChatRead('c1');
    expect(removed).toEqual([['varnela:msg:c1:10']]);
  });

  it('a catch-up queued before the session ended announces nothing and writes no position', async () => {
    vi.useFakeTimers();
    setState({ chats: [chat({ id: 'c1', lastSeq: 3, myLastReadSeq: 3 })] });
    seedNotifiedUpTo(getState().chats);
    setState({ chats: [chat({ id: 'c1', lastSeq: 10, myLastReadSeq: 3, unread: 7 })] });
    scheduleCatchUpNotification('c1');
    // The sign-out has begun and still waits on the server; the store is not reset yet.
    endSessionScope();
    localStorage.removeItem(NOTIFIED_KEY);
    await vi.advanceTimersByTimeAsync(2000);
    expect(shown).toEqual([]);
    expect(localStorage.getItem(NOTIFIED_KEY)).toBeNull();
  });

  it('a catch-up announces nothing that the toasts of the run before show it announced', async () => {
    // The run before showed c-ab's message 5 and ended before its position reached the disk.
    localStorage.setItem(NOTIFIED_KEY, JSON.stringify({ 'c-ab': 4, c1: 2 }));
    endSessionScope();
    rig.backend.handle('notif_earlier', () => [
      messageNotifId('c-ab', 5),
      'varnela:task:c1:t1',
      messageNotifId('c1', 1),
    ]);
    setState({
      chats: [
        chat({ id: 'c-ab', lastSeq: 5, myLastReadSeq: 3, unread: 2 }),
        chat({ id: 'c1', lastSeq: 3, myLastReadSeq: 1, unread: 2 }),
      ],
    });
    seedNotifiedUpTo(getState().chats);
    scheduleCatchUpNotification('c-ab');
    scheduleCatchUpNotification('c1');
    await flushCatchUpNotifications();
    // c1's older toast moves nothing back: its message 3 is still new.
    expect(shown.map((t) => [t.id, t.body])).toEqual([['varnela:msg:c1:3', '1 yeni mesaj']]);
    await vi.waitFor(() =>
      expect(JSON.parse(localStorage.getItem(NOTIFIED_KEY) ?? '{}')).toEqual({ 'c-ab': 5, c1: 3 }),
    );
  });

  it.each([
    ['read up to the end', { lastSeq: 10, myLastReadSeq: 10, unread: 0 }, 0],
    ['announced up to 8 with nothing loaded', { lastSeq: 10, myLastReadSeq: 3, unread: 7 }, 2],
    ['unread from the read position', { lastSeq: 10, myLastReadSeq: 8, unread: 2 }, 2],
  ])('catch-up count when %s', (_name, fields, count) => {
    localStorage.setItem(NOTIFIED_KEY, JSON.stringify({ c1: 8 }));
    // The positions are read at a session's first look.
    endSessionScope();
    expect(catchUpCount(getState(), chat({ id: 'c1', ...fields }))).toBe(count);
  });

  it('seeding marks earlier messages announced; only the first non-empty list counts', () => {
    seedNotifiedUpTo([]);
    seedNotifiedUpTo([chat({ id: 'a', lastSeq: 5 }), chat({ id: 'b', lastSeq: 0 })]);
    seedNotifiedUpTo([chat({ id: 'c', lastSeq: 9 })]);
    expect(JSON.parse(localStorage.getItem(NOTIFIED_KEY) ?? '{}')).toEqual({ a: 5 });
  });

  it.each([
    ['varnela:msg:c1:4', { convId: 'c1', seq: 4 }],
    ['varnela:msg:a:b:7', { convId: 'a:b', seq: 7 }],
    ['varnela:msg:c1:0', null],
    ['varnela:msg:c1', null],
    ['varnela:msg::3', null],
    ['varnela:msg:c1:2x', null],
    ['varnela:task:c1:t1', null],
  ])('identifier %s parses as %j', (id, parsed) => expect(parseMessageNotifId(id)).toEqual(parsed));

  it('at bootstrap leftover toasts of read, unknown or foreign kinds go; unread ones are indexed', async () => {
    const chats = [
      chat({ id: 'c1', lastSeq: 9, myLastReadSeq: 5, unread: 4 }),
      chat({ id: 'c2', lastSeq: 3, unread: 0 }),
    ];
    const active = [
      messageNotifId('c1', 5),
      messageNotifId('c1', 7),
      messageNotifId('c2', 3),
      messageNotifId('gone', 1),
      'varnela:task:c1:t1',
      'varnela:call:missed:x',
      'varnela:msg:c1:0',
    ];
    expect(classifyActiveNotifications(active, chats).keep.map((k) => k.id)).toEqual(['varnela:msg:c1:7']);
    rig.backend.handle('notif_active', () => active);
    await pruneNotificationsAtBootstrap(chats);
    expect(removed).toEqual([active.filter((id) => id !== 'varnela:msg:c1:7')]);
    expect(shownNotifications('c1')).toEqual([{ id: 'varnela:msg:c1:7', seq: 7 }]);
  });

  it.each([
    ['the chat was read', () => markChatRead('c1'), [['varnela:msg:c1:7']]],
    [
      'the sign-out began',
      () => {
        endSessionScope();
      },
      [],
    ],
  ])(
    'at bootstrap a toast on screen is not indexed when %s while the look-up was on its way',
    async (_name, meanwhile, gone) => {
      const chats = [chat({ id: 'c1', lastSeq: 9, myLastReadSeq: 5, unread: 4 })];
      setState({ chats });
      let answer: () => void = () => {};
      rig.backend.handle(
        'notif_active',
        () => new Promise<string[]>((r) => (answer = () => r([messageNotifId('c1', 7)]))),
      );
      const pruning = pruneNotificationsAtBootstrap(chats);
      await vi.waitFor(() => expect(rig.backend.callsTo('notif_active')).toHaveLength(1));
      meanwhile();
      answer();
      await pruning;
      expect(removed).toEqual(gone);
      expect(shownNotifications('c1')).toEqual([]);
    },
  );
});

describe('task notifications', () => {
  const event = (params: Record<string, unknown> = {}) => ({
    kind: 'task_assigned',
    params: {
      targetUserId: ME.userId,
      actorUserId: 'u-peer',
      actorName: 'Bora',
      taskId: 't1',
      title: 'Rapor',
      ...params,
    },
  });
  beforeEach(() => setState({ tenant: { slug: 'acme', policies: { tasksEnabled: true } } }));

  it('a task assigned to me by someone else notifies, also in a muted chat', async () => {
    await notifyTaskAssigned(chat({ id: 'c1', muted: true }), event());
    expect(shown).toEqual([
      {
        id: 'varnela:task:c1:t1',
        title: 'Görev · Bora Bilgin',
        body: 'Bora size görev atadı: “Rapor”',
        sound: 'default',
        action: 'Aç',
      },
    ]);
  });

  it.each([
    ['paused', { snoozeUntil: Date.now() + 60_000 }, {}],
    ['do not disturb', { myStatus: 'dnd' }, {}],
    ['assigned by me', {}, { actorUserId: ME.userId }],
    ['assigned to someone else', {}, { targetUserId: 'u-x' }],
    ['without a task id', {}, { taskId: '' }],
  ])('nothing when %s', async (_name, patch, params) => {
    setState(patch as Partial<AppState>);
    await notifyTaskAssigned(chat({ id: 'c1' }), event(params));
    expect(shown).toEqual([]);
  });

  it('masked behind the lock', async () => {
    setState({ locked: true });
    await notifyTaskAssigned(chat({ id: 'c1' }), event());
    expect(shown).toEqual([
      { id: 'varnela:task:c1:t1', title: 'Varnela', body: 'Size bir görev atandı', sound: 'default', action: 'Aç' },
    ]);
  });
});
