import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getState, idleCall, setState, type AppState, type CallState } from '../../../store';
import { signedInStore, flush, type CacheRig } from '../../../conversations/testSupport';
import { broadcastCallState, configureCallSignal, resetCallSignalForTesting } from './callSignal';
import { onCallEvent } from './signalMessages';
import {
  callNotifMasked,
  notifyIncomingCall,
  notifyMissedCall,
  resetCallNotificationsForTesting,
  ringNotifId,
} from './notifications';

type Shown = { id: string; title: string; body: string; sound: string | null };
let rig: CacheRig;
let shown: Shown[];
let removed: string[][];
let attention: number;
let answerShow: (args: Shown) => boolean | Promise<boolean>;

const ringing = (over: Partial<CallState> = {}): CallState => ({
  ...idleCall(),
  phase: 'incoming',
  direction: 'in',
  callId: 'k1',
  peerName: 'Bora Bulut',
  ...over,
});

beforeEach(async () => {
  rig = await signedInStore();
  resetCallSignalForTesting();
  resetCallNotificationsForTesting();
  configureCallSignal({
    emit: async () => ({ ok: true }),
    broadcast: () => {},
    show: async () => {},
    hide: async () => {},
    place: async () => {},
  });
  shown = [];
  removed = [];
  attention = 0;
  answerShow = () => true;
  rig.backend.handle('plugin:notification|is_permission_granted', () => true);
  rig.backend.handle('request_attention', () => {
    attention++;
    return null;
  });
  rig.backend.handle('notif_show', (args) => {
    shown.push(args as Shown);
    return answerShow(args as Shown);
  });
  rig.backend.handle('notif_remove', ({ ids }) => {
    removed.push(ids as string[]);
    return null;
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('incoming call', () => {
  it('rings with a notification and a taskbar flash while the window is out of focus, not while it is watched', async () => {
    setState({ windowFocused: true });
    onCallEvent('call:invite', { callId: 'k1', fromUserId: 'u-bob', fromName: 'Bora Bulut', media: 'audio' });
    await flush();
    expect(shown).toEqual([]);
    onCallEvent('call:cancel', { callId: 'k1' });
    setState({ windowFocused: false });
    onCallEvent('call:invite', { callId: 'k2', fromUserId: 'u-bob', fromName: 'Bora Bulut', media: 'audio' });
    await flush();
    expect(shown).toEqual([
      { id: 'varnela:call:ring:k2', title: 'Varnela', body: 'Gelen arama: Bora Bulut', sound: null, action: 'Aç' },
    ]);
    expect(attention).toBe(1);
    // Any broadcast of a call that no longer rings withdraws it.
    onCallEvent('call:cancel', { callId: 'k2' });
    expect(removed).toEqual([['varnela:call:ring:k2']]);
  });

  it('captions its click action in the interface language', async () => {
    setState({ windowFocused: false });
    const { i18n } = await import('../../../i18n');
    const before = i18n.language;
    await i18n.changeLanguage('fr');
    onCallEvent('call:invite', { callId: 'k3', fromUserId: 'u-bob', fromName: 'Bora Bulut', media: 'audio' });
    await flush();
    await i18n.changeLanguage(before);
    expect(shown.map((s) => (s as Shown & { action?: string }).action)).toEqual(['Ouvrir']);
  });

  it('under do-not-disturb there is no notification and no flash, and the call still rings', async () => {
    setState({ windowFocused: false, myStatus: 'dnd' });
    onCallEvent('call:invite', { callId: 'k1', fromUserId: 'u-bob', fromName: 'Bora Bulut', media: 'audio' });
    await flush();
    expect(getState().call.phase).toBe('incoming');
    expect([shown, attention]).toEqual([[], 0]);
    onCallEvent('call:missed', { callId: 'k1' });
    await flush();
    expect(shown).toEqual([]);
  });

  it('a call answered before its notification came up removes it right after it is shown', async () => {
    let show!: (v: boolean) => void;
    answerShow = () => new Promise<boolean>((resolve) => (show = resolve));
    setState({ call: ringing() });
    const pending = notifyIncomingCall(getState().call);
    await flush();
    setState({ call: { ...ringing(), phase: 'connecting' } });
    broadcastCallState();
    expect(removed).toEqual([]);
    show(true);
    await pending;
    expect(removed).toEqual([[ringNotifId('k1')]]);
  });

  it("a notification that comes up only after the next call's leaves that one in place", async () => {
    const answers: Array<(v: boolean) => void> = [];
    answerShow = () => new Promise<boolean>((resolve) => answers.push(resolve));
    setState({ windowFocused: false });
    const invite = (callId: string) =>
      onCallEvent('call:invite', { callId, fromUserId: 'u-bob', fromName: 'Bora Bulut', media: 'audio' });
    invite('k1');
    await flush();
    onCallEvent('call:cancel', { callId: 'k1' });
    invite('k2');
    await flush();
    answers[1](true);
    await flush();
    answers[0](true);
    await flush();
    expect(removed).toEqual([[ringNotifId('k1')]]);
    onCallEvent('call:cancel', { callId: 'k2' });
    expect(removed).toEqual([[ringNotifId('k1')], [ringNotifId('k2')]]);
  });

  it('a call that stopped ringing while its notification was refused gets no page notification', async () => {
    const page = vi.fn();
    vi.stubGlobal(
      'Notification',
      Object.assign(
        function () {
          page();
        },
        { permission: 'granted' },
      ),
    );
    let refuse!: (v: boolean) => void;
    answerShow = () => new Promise<boolean>((resolve) => (refuse = resolve));
    setState({ call: ringing() });
    const pending = notifyIncomingCall(getState().call);
    await flush();
    setState({ call: idleCall() });
    refuse(false);
    await pending;
    expect(page).not.toHaveBeenCalled();
  });

  it('a refused native notification falls back to the page notification with the same texts', async () => {
    const page = vi.fn();
    vi.stubGlobal(
      'Notification',
      Object.assign(
        function (this: unknown, title: string, options: NotificationOptions) {
          page(title, options.body);
        },
        { permission: 'granted' },
      ),
    );
    answerShow = () => false;
    setState({ call: ringing() });
    await notifyIncomingCall(getState().call);
    expect(page).toHaveBeenCalledWith('Varnela', 'Gelen arama: Bora Bulut');
    // Nothing was shown natively, so nothing is removed later.
    broadcastCallState({ ...ringing(), phase: 'idle' });
    expect(removed).toEqual([]);
  });
});

describe('masking and the missed call', () => {
  const sharing = { ...idleCall(), phase: 'active' as const, screenSharing: true };
  it.each<[string, Partial<AppState>, boolean]>([
    ['nothing hides it', {}, false],
    ['the workspace policy', { tenant: { policies: { hideNotificationPreview: true } } as never }, true],
    ['the idle lock', { locked: true }, true],
    ['the system lock', { osLocked: true }, true],
    ['a screen share', { call: sharing }, true],
    [
      'a screen share with masking turned off',
      { call: sharing, prefs: { ...getState().prefs, maskNotifsWhileSharing: false } },
      false,
    ],
  ])('%s', async (_name, patch, masked) => {
    setState(patch);
    expect(callNotifMasked()).toBe(masked);
    await notifyMissedCall({ callId: 'k9', peerName: 'Bora Bulut' });
    expect(shown.at(-1)?.body).toBe(masked ? 'Cevapsız arama' : 'Cevapsız arama: Bora Bulut');
    expect(shown.at(-1)?.id).toBe('varnela:call:missed:k9');
  });

  it('the missed call sounds only when the sound preference is on', async () => {
    await notifyMissedCall({ callId: 'k1', peerName: 'B' });
    setState({ prefs: { ...getState().prefs, sound: false } });
    await notifyMissedCall({ callId: 'k2', peerName: 'B' });
    expect(shown.map((s) => s.sound)).toEqual(['default', null]);
  });

  it('without permission nothing is shown', async () => {
    rig.backend.handle('plugin:notification|is_permission_granted', () => false);
    await notifyMissedCall({ callId: 'k1', peerName: 'B' });
    await notifyIncomingCall({ callId: 'k2', peerName: 'B' });
    expect(shown).toEqual([]);
  });
});
