import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../i18n';
import { setBackend } from '../../platform/native';
import { ThemeProvider } from '../../ui/theme';
import { clearSession } from '../../session';
import { PROFILE_KEY, createRig, HOST, storeSession, type SessionTestRig } from '../../session/testSupport';
import { MainWindow } from './MainWindow';
import { selectChat, setAuthed, setDraft } from '../../conversations';
import { freshWindow } from '../../conversations/testSupport';
import { resetCacheStateForTesting } from '../../cache';
import { getState, setState } from '../../store';
import { FOCUS_READ_DELAY_MS, SPLASH_MAX_MS, SPLASH_MIN_MS, useSplashTimer } from './mainEvents';
import { listenersRegistered } from '../../platform/testing/settle';
import { maySend, type EventName, type EventPayload } from '../../platform/events';

const profile = {
  user: { userId: 'u-alice', email: 'alice@acme.test', name: 'Alice Aksoy' },
  tenant: { slug: 'acme', name: 'Acme' },
  settings: {},
  kvkk: {},
  host: HOST,
};

const conversation = {
  id: 'c_1',
  type: 'direct',
  peer: { userId: 'u-bora', name: 'Bora Bilgin' },
  unreadCount: 3,
  lastSeq: 7,
  myLastReadSeq: 4,
  minDeliveredSeq: 0,
  minReadSeq: 0,
  lastMessage: { senderId: 'u-bora', type: 'text', preview: 'Selam' },
  lastActivityAt: '2026-12-15T10:00:00Z',
};

let rig: SessionTestRig;
let login: SessionTestRig;
let emitted: Array<{ event: string; payload: unknown }>;

beforeAll(async () => {
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr' }));
  rig = createRig({ label: 'main' });
  rig.backend.handle('plugin:window|get_all_windows', () => ['login', 'main']);
  rig.serve((req) => {
    if (req.path === '/auth/logout') return { status: 204 };
    if (req.path === '/conversations') return { json: { items: [conversation] } };
    return { status: 404, json: { error: { code: 'NOT_FOUND' } } };
  });
  for (const cmd of [
    'msgdb_open',
    'msgdb_wipe',
    'media_cache_wipe',
    'media_cache_ensure_owner',
    'update_tray',
    'notif_remove',
  ])
    rig.backend.handle(cmd, () => null);
  rig.backend.handle('notif_active', () => []);
  rig.backend.handle('msgdb_latest_page', () => []);
  resetCacheStateForTesting();
  await freshWindow();
  login = createRig({ label: 'login', bus: rig.backend.bus });
  setBackend(rig.backend);
  await clearSession();
  rig.backend.calls.length = 0;
  emitted = [];
  for (const event of ['auth:changed', 'auth:wiped', 'auth:logout-ready']) {
    rig.backend.bus.subscribe('observer', event, (payload) => emitted.push({ event, payload }));
  }
});

afterEach(() => cleanup());

const windowCalls = (cmd: string) => rig.backend.callsTo(`plugin:window|${cmd}`).map((c) => c.args.label);
const avatarLabel = () => document.querySelector('[data-qa="rail-avatar"]')!.getAttribute('aria-label');
const authed = () => document.querySelector('[data-window="main"]')!.getAttribute('data-authed');

function signedInDevice() {
  storeSession(rig);
  localStorage.setItem(PROFILE_KEY, JSON.stringify(profile));
}

async function mount() {
  render(
    <ThemeProvider variant="app">
      <MainWindow />
    </ThemeProvider>,
  );
  await listenersRegistered();
}

describe('MainWindow', () => {
  it('comes up signed in from a stored session: shows itself, hides login, shows the account', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(windowCalls('hide')).toEqual(['login']));
    expect(windowCalls('show')).toEqual(['main']);
    expect(screen.getByTestId('title-bar').textContent).toContain('varnela — Acme');
    expect(avatarLabel()).toContain('Alice Aksoy');
    // Landmarks: the rail is the navigation, the tab's content the main part.
    expect(screen.getByRole('main').contains(screen.getByRole('navigation'))).toBe(true);
    // The first loads fill the store, and the unread total reaches the tray.
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
    expect(getState().booting).toBe(false);
    await waitFor(() => expect(rig.backend.callsTo('update_tray').at(-1)?.args.state).toMatchObject({ unread: 3 }));
  });

  it('stays hidden without a stored session', async () => {
    await mount();
    await act(async () => {});
    expect(authed()).toBe('false');
    expect(windowCalls('show')).toEqual([]);
    expect(screen.getByTestId('title-bar').textContent).toBe('varnela');
  });

  it('takes over after a sign-in in the login window without showing or hiding windows itself', async () => {
    await mount();
    signedInDevice();
    await act(() => login.backend.emit('auth:changed', { authed: true }));
    await waitFor(() => expect(avatarLabel()).toContain('Alice Aksoy'));
    expect(windowCalls('show')).toEqual([]);
    expect(windowCalls('hide')).toEqual([]);
  });

  it('signs out from its button: tells the server, forgets the session, hands over to login', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(authed()).toBe('true'));
    fireEvent.click(document.querySelector('[data-qa="rail-avatar"]')!);
    expect(screen.getByTestId('main-name').textContent).toBe('Alice Aksoy');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Çıkış yap' }));
    expect(rig.requests.filter((r) => r.path === '/auth/logout')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Çıkış yap ve verileri sil' }));
    await waitFor(() => expect(authed()).toBe('false'));
    expect(rig.requests.filter((r) => r.method === 'POST').map((r) => r.path)).toEqual(['/auth/logout']);
    expect(rig.secrets.has('session')).toBe(false);
    expect(localStorage.getItem(PROFILE_KEY)).toBeNull();
    expect(emitted).toContainEqual({ event: 'auth:changed', payload: { authed: false } });
    expect(windowCalls('show')).toEqual(['main', 'login']);
    expect(windowCalls('hide').at(-1)).toBe('main');
    expect(getState().chats).toEqual([]);
    expect(getState().me).toBeNull();
    expect(rig.backend.callsTo('msgdb_wipe')).toHaveLength(1);
    expect(rig.backend.callsTo('media_cache_wipe')).toHaveLength(1);
  });

  it('shows the memory-only notice when the keyring prompt was dismissed, until dismissed', async () => {
    await mount();
    await act(async () => rig.backend.bus.emitNative('secrets:memory-only', null));
    await waitFor(() =>
      expect(screen.getByTestId('secrets-memory-only').textContent).toContain('yalnız bu çalıştırma'),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Tamam' }));
    expect(screen.queryByTestId('secrets-memory-only')).toBeNull();
  });

  it('empties and reopens the message cache when the settings window asks, from no other window', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(getState().booting).toBe(false));
    const opens = rig.backend.callsTo('msgdb_open').length;
    await act(() => login.backend.emit('settings:cmd', { cmd: 'clearMsgCache' }));
    await act(async () => {});
    expect(rig.backend.callsTo('msgdb_wipe')).toHaveLength(0);
    const settings = createRig({ label: 'settings', bus: rig.backend.bus });
    await act(() => settings.backend.emit('settings:cmd', { cmd: 'clearMsgCache' }));
    await waitFor(() => expect(getState().toast).toBe('Yerel önbellek temizlendi — sunucudan yeniden yükleniyor'));
    expect(rig.backend.callsTo('msgdb_wipe')).toHaveLength(1);
    expect(rig.backend.callsTo('msgdb_open').length).toBe(opens + 1);
  });

  it('empties the media cache when the settings window asks', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(getState().booting).toBe(false));
    const settings = createRig({ label: 'settings', bus: rig.backend.bus });
    await act(() => settings.backend.emit('settings:cmd', { cmd: 'clearMediaCache' }));
    await waitFor(() => expect(getState().toast).toBe('Medya önbelleği temizlendi'));
    expect(rig.backend.callsTo('media_cache_wipe')).toHaveLength(1);
  });

  it('does not bootstrap twice on a repeated sign-in event', async () => {
    await mount();
    signedInDevice();
    await act(() => login.backend.emit('auth:changed', { authed: true }));
    await act(() => login.backend.emit('auth:changed', { authed: true }));
    await waitFor(() => expect(getState().booting).toBe(false));
    expect(rig.requests.filter((r) => r.path === '/conversations')).toHaveLength(1);
  });

  it('starts the update checks with the sign-in', async () => {
    await mount();
    signedInDevice();
    await act(() => login.backend.emit('auth:changed', { authed: true }));
    await waitFor(() => expect(rig.requests.filter((r) => r.path === '/app/version-check')).toHaveLength(1));
  });

  it('answers the invitation sign-out of the login window only, after wiping', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(authed()).toBe('true'));

    const settings = createRig({ label: 'settings', bus: rig.backend.bus });
    await act(() => settings.backend.emit('auth:invite-logout', { via: 'invite', id: 'r1' }));
    await act(async () => {});
    expect(rig.secrets.has('session')).toBe(true);
    expect(emitted.filter((e) => e.event === 'auth:wiped')).toEqual([]);

    await act(() => login.backend.emit('auth:invite-logout', { via: 'invite', id: 'r1' }));
    await waitFor(() =>
      expect(emitted.filter((e) => e.event === 'auth:wiped')).toEqual([
        { event: 'auth:wiped', payload: { ok: true, id: 'r1' } },
      ]),
    );
    expect(rig.secrets.has('session')).toBe(false);
    expect(rig.requests.filter((r) => r.method === 'POST').map((r) => r.path)).toEqual(['/auth/logout']);
    expect(authed()).toBe('false');
  });

  it('says once it takes sign-out requests, and signs out once for a request asked again', async () => {
    signedInDevice();
    await mount();
    // A request sent before this page listened was lost: the login window asks again on this word.
    await waitFor(() => expect(emitted.filter((e) => e.event === 'auth:logout-ready')).not.toEqual([]));
    await waitFor(() => expect(authed()).toBe('true'));
    await act(() => login.backend.emit('auth:invite-logout', { via: 'sign-in', id: 'r2' }));
    await waitFor(() => expect(emitted.filter((e) => e.event === 'auth:wiped')).toHaveLength(1));
    // The same request again (it crossed the word): another account may be stored by now.
    storeSession(rig);
    await act(() => login.backend.emit('auth:invite-logout', { via: 'sign-in', id: 'r2' }));
    await act(async () => {});
    expect(rig.secrets.has('session')).toBe(true);
    expect(emitted.filter((e) => e.event === 'auth:wiped')).toHaveLength(1);
    expect(rig.requests.filter((r) => r.path === '/auth/logout')).toHaveLength(1);
  });

  it('tells a window whose page starts listening later whether the application is locked', async () => {
    signedInDevice();
    await mount();
    act(() => setState({ locked: true }));
    // The settings window's page loads after main's, or again after a renderer recovery.
    const heard: unknown[] = [];
    rig.backend.bus.subscribe('settings', 'lock:changed', (payload) => heard.push(payload));
    const settings = createRig({ label: 'settings', bus: rig.backend.bus });
    await act(() => settings.backend.emit('lock:state-req', null));
    await waitFor(() => expect(heard).toEqual([{ locked: true }]));
  });

  it('holds an invitation link until the login window took it, and sends it again when that window listens', async () => {
    signedInDevice();
    const links: unknown[] = [];
    rig.backend.bus.subscribe('observer', 'deep-link:invite', (payload) => links.push(payload));
    await mount();
    // The login window's page is still loading (a start by the link, or a reload): nobody takes it.
    await act(async () => rig.backend.bus.emitNative('deep-link', 'varnela://invite/acme/tok'));
    await waitFor(() => expect(links).toHaveLength(1));
    await act(() => login.backend.emit('invite:ready', null));
    await waitFor(() => expect(links).toHaveLength(2));
    expect(links[1]).toEqual(links[0]);
    expect(links[0]).toMatchObject({ slug: 'acme', token: 'tok' });
    // Once taken, a later page of the login window (a reload) is not sent the finished invitation.
    await act(() => login.backend.emit('invite:taken', { id: (links[0] as { id: string }).id }));
    await act(() => login.backend.emit('invite:ready', null));
    await act(async () => {});
    expect(links).toHaveLength(2);
  });

  it('answers the watchdog at mount and on every ping, in the current language', async () => {
    await mount();
    const pongs = () => rig.backend.callsTo('main_pong').map((c) => c.args);
    await waitFor(() => expect(pongs()).toHaveLength(1));
    await act(async () => rig.backend.bus.emitNative('app:ping', null));
    await act(async () => rig.backend.bus.emitNative('app:ping', null));
    expect(pongs()).toHaveLength(3);
    expect(pongs()[2]).toEqual({
      watchdogTitle: 'Varnela yanıt vermiyor',
      watchdogBody: 'Bildirimler durmuş olabilir — uygulamayı yeniden başlatın.',
    });
  });

  it('follows the tray menu: open shows login while signed out and main once signed in; unknown ids do nothing', async () => {
    rig.backend.handle('plugin:window|get_all_windows', () => ['login', 'main', 'settings']);
    await mount();
    await act(async () => rig.backend.bus.emitNative('tray:action', 'open'));
    await act(async () => rig.backend.bus.emitNative('tray:action', 'snooze:15'));
    await act(async () => rig.backend.bus.emitNative('tray:action', 'settings'));
    expect(windowCalls('show')).toEqual(['login', 'settings']);
    signedInDevice();
    await act(() => login.backend.emit('auth:changed', { authed: true }));
    await act(async () => rig.backend.bus.emitNative('tray:action', 'open'));
    expect(windowCalls('show').at(-1)).toBe('main');
  });

  it.each([
    [true, ['main'], 0],
    [false, [], 1],
  ])('a close request with minimizeToTray %s hides %j and quits %i times', async (toTray, hidden, quits) => {
    localStorage.setItem('varnela.settings', JSON.stringify({ language: 'tr', minimizeToTray: toTray }));
    rig.backend.handle('quit_app', () => null);
    await mount();
    await act(async () => rig.backend.bus.emitNative('varnela://close-requested', null, 'main'));
    await act(async () => {});
    expect(windowCalls('hide')).toEqual(hidden);
    expect(rig.backend.callsTo('quit_app')).toHaveLength(quits);
  });

  it('opens the chat a deep link names, and keeps Ctrl+Up for the caret while typing', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
    await act(async () => rig.backend.bus.emitNative('deep-link', 'varnela://chat/c_1'));
    await waitFor(() => expect(getState().sel).toBe('c_1'));
    const box = document.createElement('textarea');
    document.body.appendChild(box);
    act(() => {
      fireEvent.keyDown(box, { key: 'ArrowUp', ctrlKey: true });
    });
    expect(getState().sel).toBe('c_1');
    act(() => {
      fireEvent.keyDown(window, { key: '3', ctrlKey: true });
    });
    expect(getState().tab).toBe('directory');
    box.remove();
  });
  it('pauses notifications from the tray menu and shows the chip on the rail until resumed', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
    await act(async () => rig.backend.bus.emitNative('tray:action', 'snooze:60'));
    expect(getState().snoozeUntil).toBeGreaterThan(Date.now());
    const tray = rig.backend.callsTo('update_tray').at(-1)?.args.state as { snooze_label: string; unread: number };
    expect(tray).toMatchObject({ unread: 3, snooze_label: '60 dk kaldı' });
    const chip = document.querySelector('[data-qa="rail-snooze"]')!;
    expect(chip.textContent).toBe('60 dk');
    act(() => {
      fireEvent.click(chip);
    });
    expect(getState().snoozeUntil).toBeNull();
    expect(document.querySelector('[data-qa="rail-snooze"]')).toBeNull();
  });

  it('leaving the disabled-account wall forgets the account: the next user sees nothing of it', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
    act(() => setDraft('c_1', 'yarım kalan'));
    act(() => selectChat('c_1'));
    act(() => setState({ fullState: 'disabled' }));
    await waitFor(() => expect(rig.backend.callsTo('msgdb_wipe')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Giriş ekranına dön' }));
    await waitFor(() => expect(emitted).toContainEqual({ event: 'auth:changed', payload: { authed: false } }));

    // Another user signs in on the same window.
    const other = { ...conversation, id: 'c_2', peer: { userId: 'u-cem', name: 'Cem Can' }, unreadCount: 0 };
    rig.serve((req) =>
      req.path === '/conversations'
        ? { json: { items: [other] } }
        : { status: 404, json: { error: { code: 'NOT_FOUND' } } },
    );
    storeSession(rig);
    localStorage.setItem(
      PROFILE_KEY,
      JSON.stringify({ ...profile, user: { userId: 'u-bob', email: 'bob@acme.test', name: 'Bob Bulut' } }),
    );
    await act(() => login.backend.emit('auth:changed', { authed: true }));
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_2']));
    const s = getState();
    expect(s.me?.userId).toBe('u-bob');
    expect(s.sel).toBeNull();
    expect(s.drafts).toEqual({});
    expect(Object.keys(s.msgs)).not.toContain('c_1');
    expect(localStorage.getItem('varnela.drafts') ?? '{}').not.toContain('yarım');
    expect(document.body.textContent).not.toContain('Bora Bilgin');
  });

  it('one Escape closes only the top layer: the media viewer, then the detail panel under it', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
    act(() => selectChat('c_1'));
    act(() => setState({ detailOpen: true, viewer: { fileId: 'f1', color: '#000', mime: 'application/zip' } }));
    const escape = () =>
      act(() => {
        fireEvent.keyDown(window, { key: 'Escape' });
      });
    escape();
    expect(getState().viewer).toBeNull();
    expect(getState().detailOpen).toBe(true);
    escape();
    expect(getState().detailOpen).toBe(false);
  });

  it('takes every event of the table from the senders it names alone', async () => {
    rig.backend.handle('plugin:window|get_all_windows', () => ['login', 'main', 'settings']);
    signedInDevice();
    await mount();
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
    // The splash goes by itself 600 ms after mount; the state is taken once it has, so that the
    // forged events are the only thing that could change it.
    await waitFor(() => expect(getState().splash).toBe(false), { timeout: 10_000 });
    await act(async () => {});
    // A payload for each event that would make the main window act, were it taken.
    const forged: { [E in EventName]: EventPayload<E> } = {
      'settings:changed': { sound: false },
      'settings:cmd': { cmd: 'clearMsgCache' },
      'theme:mode': { mode: 'dark' },
      'lock:changed': { locked: true },
      'lock:state-req': null,
      'auth:changed': { authed: false },
      'auth:invite-logout': { via: 'invite', id: 'forged' },
      'auth:wiped': { ok: true, id: 'forged' },
      'auth:logout-ready': null,
      'deep-link:invite': { slug: 'acme', token: 't', id: 'forged' },
      'invite:ready': null,
      'invite:taken': { id: 'forged' },
      'open:chat': { chatId: 'c_1' },
      'notif:click': { convId: 'c_1', seq: 7 },
      'notif:call-click': null,
      'notif:task-click': { convId: 'c_1', taskId: 't1' },
      'os:lock': { locked: true },
      'status:message': { text: 'forged' },
      'tray:action': 'settings',
      'deep-link': 'varnela://calls',
      'app:ping': null,
      'download:progress': { id: 'd1', loaded: 1, total: 2 },
      'upload:progress': { id: 'u1', loaded: 1, total: 2 },
      'voice:progress': { id: 'v1', percent: 50 },
      'updater:progress': { id: 'up1', event: 'Started', data: { contentLength: 10 } },
      'varnela://close-requested': null,
      'varnela://drag-enter': { paths: ['/tmp/a.txt'], position: { x: 1, y: 1 } },
      'varnela://drag-over': { position: { x: 1, y: 1 } },
      'varnela://drag-drop': { paths: ['/tmp/a.txt'], position: { x: 1, y: 1 } },
      'varnela://drag-leave': null,
      'secrets:memory-only': null,
      'call:state': { phase: 'active' },
      'call:state-req': { win: 'call-compact' },
      'call:main-ready': null,
      'call:cmd': { cmd: 'hangup' },
      'rtc:in': { kind: 'ice', callId: 'k1', candidate: {} },
      'rtc:out': { kind: 'ice', callId: 'k1', candidate: {} },
      'rtc:renew': { callId: 'k1' },
      'rtc:resync': { callId: 'k1' },
      'call:nudge-out': { callId: 'k1' },
      'call:nudge-in': { callId: 'k1' },
      'media:owner-ack': { callId: 'k1', phase: 'active' },
      'media:owner-gone': { callId: 'k1' },
      'media:link': { callId: 'k1', link: 'poor' },
      'media:error': { callId: 'k1', kind: 'mic', denied: true, errName: 'NotAllowedError', noDevice: false },
      'media:screen': { callId: 'k1', on: true },
      'media:report': { callId: 'k1', ice: {} },
      'media:speaking': { speaking: true },
      'media:cmd': { cmd: 'set-mic', deviceId: 'd' },
      'media:screen-cmd': { cmd: 'stop' },
      'call:transfer-targets-req': {},
      'call:transfer-targets': { items: [] },
      'tone:fallback': { kind: 'ringtone' },
    };
    const windows = ['call-toast', 'login', 'settings', 'call-video', 'call-compact'] as const;
    const forgers = new Map(windows.map((label) => [label, createRig({ label, bus: rig.backend.bus })]));
    const state = { ...getState() };
    const calls = rig.backend.calls.length;
    const sent: string[] = [];
    for (const event of Object.keys(forged) as EventName[]) {
      const forger = windows.find((label) => !maySend(event, label));
      if (!forger) continue;
      sent.push(event);
      await act(() => forgers.get(forger)!.backend.emit(event, forged[event] as never));
    }
    await act(async () => {});
    expect(sent).toEqual(
      expect.arrayContaining(['notif:click', 'notif:call-click', 'notif:task-click', 'auth:changed']),
    );
    expect(rig.backend.calls.slice(calls).map((c) => c.cmd)).toEqual([]);
    expect(getState()).toEqual(state);

    await act(() => forgers.get('settings')!.backend.emit('settings:changed', { sound: false }));
    expect(getState().prefs.sound).toBe(false);
  });

  it('on another tab the chat last opened is not read by a focus, at once nor 2.5 s later', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
    await act(async () => {});
    act(() => setState({ sel: 'c_1', tab: 'calls', unreadMarker: { c_1: 4 } }));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const focusFor = (ms: number) =>
        act(() => {
          window.dispatchEvent(new Event('blur'));
          window.dispatchEvent(new Event('focus'));
          vi.advanceTimersByTime(ms);
        });
      focusFor(FOCUS_READ_DELAY_MS);
      expect(getState().chats[0]).toMatchObject({ unread: 3, myLastReadSeq: 4 });
      expect(getState().unreadMarker).toEqual({ c_1: 4 });
      act(() => setState({ tab: 'chats' }));
      focusFor(FOCUS_READ_DELAY_MS);
      expect(getState().chats[0]).toMatchObject({ unread: 0, myLastReadSeq: 7 });
      expect(getState().unreadMarker).toEqual({});
    } finally {
      vi.useRealTimers();
    }
  });

  it('comes up from a stored session even when the memory-only notice cannot be listened to', async () => {
    const listen = rig.backend.listen.bind(rig.backend);
    rig.backend.listen = (event, handler) =>
      event === 'secrets:memory-only' ? Promise.reject(new Error('refused')) : listen(event, handler);
    signedInDevice();
    await mount();
    await waitFor(() => expect(authed()).toBe('true'));
    expect(windowCalls('show')).toEqual(['main']);
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
  });

  it('loading leaves the splash up: the window lowers it', async () => {
    signedInDevice();
    setAuthed(true);
    await waitFor(() => expect(getState().booting).toBe(false));
    await act(async () => {});
    expect(getState().splash).toBe(true);
  });

  it('lowers the splash 600 ms after mount, at the end of loading, or at 1,600 ms at the latest', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
    try {
      for (const [bootEnd, gone] of [
        [null, SPLASH_MAX_MS],
        [100, SPLASH_MIN_MS],
        [1000, 1000],
      ] as const) {
        act(() => setState({ splash: true, booting: true }));
        const mountedAt = Date.now();
        const Probe = () => {
          useSplashTimer(mountedAt);
          return null;
        };
        const view = render(<Probe />);
        let now = 0;
        const to = (ms: number) => {
          act(() => vi.advanceTimersByTime(ms - now));
          now = ms;
        };
        const loaded = () => act(() => setState({ booting: false }));
        if (bootEnd !== null && bootEnd < gone) {
          to(bootEnd);
          loaded();
        }
        to(gone - 1);
        expect(getState().splash).toBe(true);
        if (bootEnd === gone) loaded();
        to(gone);
        expect(getState().splash).toBe(false);
        view.unmount();
      }
    } finally {
      vi.useRealTimers();
    }
  });

  describe('with tasks', () => {
    const tasksProfile = () => {
      storeSession(rig);
      localStorage.setItem(
        PROFILE_KEY,
        JSON.stringify({ ...profile, tenant: { ...profile.tenant, policies: { tasksEnabled: true } } }),
      );
    };
    const paths = () => rig.requests.map((r) => r.path);

    it('Ctrl+Shift+T opens a new task for the selected chat, and nothing without one', async () => {
      tasksProfile();
      await mount();
      await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
      const press = () =>
        act(() => {
          fireEvent.keyDown(window, { key: 'T', ctrlKey: true, shiftKey: true });
        });
      press();
      expect(getState().taskPopover).toBeNull();
      act(() => selectChat('c_1'));
      press();
      expect(getState().taskPopover).toMatchObject({ convId: 'c_1', initialTitle: '' });
    });

    it('in a narrow window the tasks tab of the detail panel stays open over the chat; the info tab closes', async () => {
      tasksProfile();
      await mount();
      await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
      act(() => selectChat('c_1'));
      const width = window.innerWidth;
      try {
        act(() => setState({ detailOpen: true, detailInitialTab: 'tasks' }));
        window.innerWidth = 1100;
        act(() => {
          window.dispatchEvent(new Event('resize'));
        });
        expect(getState().detailOpen).toBe(true);
        // The wrapper takes its overlay class (absolutely placed over the chat), not the inline column.
        expect(screen.getByTestId('detail-overlay').className).toMatch(/overlay/);
        // The panel has used the tab it was asked for; what counts now is the tab it shows.
        expect(getState().detailInitialTab).toBe(null);
        fireEvent.click(within(screen.getByTestId('detail-overlay')).getByRole('tab', { name: 'Bilgi' }));
        act(() => {
          window.dispatchEvent(new Event('resize'));
        });
        expect(getState().detailOpen).toBe(false);
      } finally {
        window.innerWidth = width;
      }
    });

    it('on focus: the task counts, the tasks tab and a stale directory are fetched again', async () => {
      tasksProfile();
      await mount();
      await waitFor(() => expect(getState().booting).toBe(false));
      act(() => setState({ tab: 'tasks' }));
      await act(async () => {});
      const before = rig.requests.length;
      act(() => {
        window.dispatchEvent(new Event('blur'));
        window.dispatchEvent(new Event('focus'));
      });
      await waitFor(() => expect(paths().slice(before)).toContain('/me/tasks/counts'));
      // The directory failed at boot, so it counts as stale.
      expect(paths().slice(before)).toEqual(expect.arrayContaining(['/me/tasks', '/directory']));
    });
  });

  it.each([
    ['denied', true],
    ['default', true],
    ['granted', false],
  ])('asks for the notification permission at sign-in; an answer %s shows the banner: %s', async (answer, shown) => {
    const page = { permission: 'default', requestPermission: vi.fn(async () => answer) };
    vi.stubGlobal('Notification', page);
    rig.backend.handle('open_privacy_settings', () => null);
    try {
      signedInDevice();
      await mount();
      await waitFor(() => expect(page.requestPermission).toHaveBeenCalledTimes(1));
      await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
      await act(async () => {});
      expect(screen.queryByTestId('perm-banner') !== null).toBe(shown);
      if (!shown) return;
      expect(screen.getByTestId('perm-banner').textContent).toContain('Bildirimler kapalı');
      fireEvent.click(screen.getByText('Sistem ayarlarını aç'));
      expect(rig.backend.callsTo('open_privacy_settings').map((c) => c.args)).toEqual([{ target: 'notifications' }]);
      const banner = screen.getByTestId('perm-banner');
      fireEvent.click(within(banner).getByRole('button', { name: 'Kapat' }));
      expect(screen.queryByTestId('perm-banner')).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    [
      'the quick switcher',
      async () => {
        // The page engine scrolls the active row into view; the test's document has no layout.
        Element.prototype.scrollIntoView ??= () => {};
        act(() => {
          fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
        });
        const field = within(await screen.findByTestId('quick-switcher')).getByRole('textbox');
        fireEvent.change(field, { target: { value: 'Bora' } });
        fireEvent.keyDown(field, { key: 'Enter' });
      },
    ],
    [
      'the chat list by keyboard',
      async () => {
        const row = document.querySelector<HTMLElement>('[data-qa="chat-row"][data-chat-id="c_1"]')!;
        row.focus();
        fireEvent.keyDown(row, { key: 'Enter' });
      },
    ],
    ['a copied chat link', async () => rig.backend.bus.emitNative('deep-link', 'varnela://chat/c_1')],
    ["a message notification's link", async () => rig.backend.bus.emitNative('deep-link', 'varnela://chat/c_1/7')],
  ])('a chat opened from %s gives the composer the focus', async (_way, open) => {
    rig.backend.handle('msgdb_range', () => ({ contiguous: false, wires: [] }));
    signedInDevice();
    await mount();
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
    await waitFor(() => expect(getState().splash).toBe(false));
    await act(open);
    await waitFor(() => expect(getState().sel).toBe('c_1'));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId('composer-input')));
  });

  it('a chat link while signed out is only remembered, and opened after the sign-in', async () => {
    await mount();
    await waitFor(() => expect(getState().splash).toBe(false));
    await act(async () => rig.backend.bus.emitNative('deep-link', 'varnela://chat/c_1'));
    await act(async () => rig.backend.bus.emitNative('deep-link', 'varnela://calls'));
    await act(async () => {});
    expect(windowCalls('show')).toEqual([]);
    expect(getState()).toMatchObject({ sel: null, tab: 'chats' });

    signedInDevice();
    await act(() => login.backend.emit('auth:changed', { authed: true }));
    await waitFor(() => expect(getState().tab).toBe('calls'));
    expect(windowCalls('show')).toContain('main');
    expect(getState().sel).toBe('c_1');
  });

  it('behind the idle lock the content is inert and no shortcut acts; a wrong password keeps the lock', async () => {
    signedInDevice();
    await mount();
    await waitFor(() => expect(getState().chats.map((c) => c.id)).toEqual(['c_1']));
    act(() => setState({ locked: true }));
    expect(screen.getByTestId('under-lock').hasAttribute('inert')).toBe(true);
    const field = screen.getByPlaceholderText('Şifre');
    expect(document.activeElement).toBe(field);
    act(() => {
      fireEvent.keyDown(window, { key: '3', ctrlKey: true });
    });
    expect(getState().tab).toBe('chats');
    rig.serve((req) =>
      req.path === '/auth/login'
        ? { status: 401, json: { error: { code: 'INVALID_CREDENTIALS', message: 'no' } } }
        : { status: 404, json: { error: { code: 'NOT_FOUND' } } },
    );
    fireEvent.change(field, { target: { value: 'yanlış' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Şifre yanlış — yeniden deneyin'));
    expect(getState().locked).toBe(true);
    expect((field as HTMLInputElement).value).toBe('yanlış');
  });
});
