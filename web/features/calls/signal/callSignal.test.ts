import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../../i18n';
import { NotConnectedError, onServerEvent } from '../../../realtime';
import { deliverServerEvent } from '../../../realtime/testing/deliver';
import { ApiError } from '../../../session';
import { getState, idleCall, setState, type CallState } from '../../../store';
import { CONNECTING_WATCHDOG_MS, onMediaLink } from './callTransitions';
import { callCmd } from './callCommands';
import {
  callSignalStateForTesting,
  configureCallSignal,
  followStoreCall,
  startCallModule,
  observeCalls,
  resetCallSignalForTesting,
} from './callSignal';
import {
  onCallEvent,
  onCallStateRequest,
  onMediaOwnerAck,
  onMediaOwnerGone,
  onRtc,
  onRtcRenew,
  onPeerCallMedia,
  registerCallSignal,
} from './signalMessages';
import { startCall } from './callPlacing';
import { type CallSignalDeps } from './signalDeps';
import { endCallAtSignOut } from './liveness';
import { sameIce } from '../media/iceRecovery';

type Sent = { event: string; payload: Record<string, unknown> };
let sent: Sent[];
let broadcasts: Sent[];
let reloads: number;
let ack: (event: string) => Promise<{ ok: boolean; code?: string }>;
let mediaStatus: () => Promise<string>;
let ensureChat: () => Promise<string | null>;

const events = (name: string) => sent.filter((s) => s.event === name).map((s) => s.payload);
const call = (): CallState => getState().call;
const states = () => broadcasts.filter((b) => b.event === 'call:state');

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});
beforeEach(() => {
  vi.useFakeTimers();
  resetCallSignalForTesting();
  sent = [];
  broadcasts = [];
  reloads = 0;
  ack = async () => ({ ok: true });
  mediaStatus = async () => 'granted';
  ensureChat = async () => 'c-ab';
  setState({
    me: { userId: 'u-alice', name: 'Alice Aksoy' } as never,
    directory: [{ userId: 'u-bob', name: 'Bob Bilgin', title: 'Yayın' }],
    confirm: null,
    toast: null,
  });
  const deps: Partial<CallSignalDeps> = {
    emit: (event, payload) => {
      sent.push({ event, payload: payload as Record<string, unknown> });
      return ack(event);
    },
    emitMedia: (payload) => void sent.push({ event: 'call:media', payload: { ...payload } }),
    iceConfig: async () => ({ iceServers: [] }),
    mediaStatus: () => mediaStatus(),
    requestMedia: async () => true,
    openPrivacy: async () => null,
    reloadOwner: async () => {
      reloads++;
    },
    broadcast: (event, payload) => void broadcasts.push({ event, payload: payload as Record<string, unknown> }),
    show: async () => {},
    hide: async () => {},
    place: async () => {},
    ensureChat: () => ensureChat(),
    hasPeerConnection: () => true,
    deviceId: () => 'dev-1',
    uuid: () => 'call-out',
  };
  configureCallSignal(deps);
});
afterEach(() => {
  vi.useRealTimers();
});

const invite = (over: Record<string, unknown> = {}) =>
  onCallEvent('call:invite', {
    callId: 'call-in',
    convId: 'c-ab',
    media: 'audio',
    fromUserId: 'u-bob',
    fromName: 'Bob',
    ...over,
  });

// An answered incoming call that is connecting (live for the media owner).
async function connectingIncoming(media = 'audio'): Promise<void> {
  invite({ media });
  callCmd('accept');
  await vi.advanceTimersByTimeAsync(0);
  expect(call().phase).toBe('connecting');
}

describe('placing a call', () => {
  it.each([
    [{ ok: true }, 'outgoing', undefined],
    [{ ok: false, code: 'GLARE_LOST' }, 'ended', 'ended'],
    [{ ok: false, code: 'BUSY' }, 'ended', 'busy'],
    [{ ok: false, code: 'CALLEE_OFFLINE' }, 'ended', 'no-answer'],
    [{ ok: false, code: 'INTERNAL' }, 'ended', 'failed'],
  ])('an invitation answered %j leaves the call %s (%s)', async (answer, phase, reason) => {
    ack = async (event) => (event === 'call:invite' ? answer : { ok: true });
    await startCall({ userId: 'u-bob', name: 'Bob Bilgin' }, 'audio');
    expect(events('call:invite')).toEqual([{ callId: 'call-out', convId: 'c-ab', media: 'audio' }]);
    expect([call().phase, call().endReason]).toEqual([phase, reason]);
  });

  it.each<[string, string, Record<string, unknown>, string]>([
    ['cancels', 'call:cancel', {}, 'no-answer'],
    ['ends as offline', 'call:end', { reason: 'callee_offline' }, 'no-answer'],
    ['ends', 'call:end', { reason: 'ended' }, 'ended'],
  ])('an own call the server %s before it rings ends with its summary (%s)', async (_n, event, payload, reason) => {
    const windows: string[] = [];
    configureCallSignal({ show: async (label) => void windows.push(label) });
    await startCall({ userId: 'u-bob', name: 'Bob Bilgin' }, 'audio');
    onCallEvent(event, { callId: 'call-out', ...payload });
    await vi.advanceTimersByTimeAsync(0);
    expect([call().phase, call().endReason, windows.includes('call-toast')]).toEqual(['ended', reason, true]);
  });

  it('a rejected emit ends with "dropped" when offline; RTC_NOT_CONFIGURED ends before inviting', async () => {
    ack = async () => Promise.reject(new NotConnectedError('call:invite'));
    await startCall({ userId: 'u-bob' }, 'audio');
    expect(call().endReason).toBe('dropped');
    await vi.advanceTimersByTimeAsync(1_800);
    expect(call().phase).toBe('idle');
    configureCallSignal({ iceConfig: async () => Promise.reject(new ApiError(503, 'RTC_NOT_CONFIGURED', 'x')) });
    sent = [];
    await startCall({ userId: 'u-bob' }, 'audio');
    expect([call().phase, call().endReason, events('call:invite')]).toEqual(['ended', 'failed', []]);
  });

  it('an invitation that rings during the permission probe is kept; the call is not placed over it', async () => {
    let release: (v: string) => void = () => {};
    mediaStatus = () => new Promise((r) => (release = r));
    const placing = startCall({ userId: 'u-bob' }, 'audio');
    invite({ callId: 'call-meanwhile' });
    release('granted');
    await placing;
    expect([call().phase, call().callId]).toEqual(['incoming', 'call-meanwhile']);
    expect(events('call:invite')).toEqual([]);
  });

  it('a refused microphone asks for the permission and places nothing; no peer connection tells why', async () => {
    mediaStatus = async () => 'denied';
    await startCall({ userId: 'u-bob' }, 'audio');
    expect(getState().confirm?.title).toBe('Mikrofon izni gerekli');
    expect(call().phase).toBe('idle');
    configureCallSignal({ hasPeerConnection: () => false });
    mediaStatus = async () => 'granted';
    await startCall({ userId: 'u-bob' }, 'audio');
    expect(call().phase).toBe('idle');
    expect(getState().toast).toContain('WebRTC');
    invite();
    callCmd('accept');
    await vi.advanceTimersByTimeAsync(0);
    expect([call().phase, events('call:accept'), events('call:decline').at(-1)]).toEqual([
      'idle',
      [],
      { callId: 'call-in', deviceId: 'dev-1', reason: 'user' },
    ]);
  });
});

describe('both sides calling each other at once', () => {
  it.each([
    ["lost: the peer's call rings once this side's attempt ended", { ok: false, code: 'GLARE_LOST' }, 'incoming', []],
    [
      "won: the peer's invitation is declined as busy",
      { ok: true },
      'outgoing',
      [{ callId: 'call-in', deviceId: 'dev-1', reason: 'auto' }],
    ],
  ])('the crossing invitation waits for the acknowledgement; %s', async (_name, answer, phase, declines) => {
    let settle: (a: { ok: boolean; code?: string }) => void = () => {};
    ack = (event) => (event === 'call:invite' ? new Promise((r) => (settle = r)) : Promise.resolve({ ok: true }));
    const placing = startCall({ userId: 'u-bob' }, 'audio');
    await vi.advanceTimersByTimeAsync(0);
    invite();
    expect([call().phase, events('call:decline')]).toEqual(['outgoing', []]);
    settle(answer);
    await placing;
    expect([call().phase, events('call:decline')]).toEqual([phase, declines]);
  });

  it.each([
    ['a sign-out', null],
    ['a switch to another account', { userId: 'u-carol', name: 'Carol Can' }],
  ])('the crossing invitation held at %s never rings', async (_name, next) => {
    let settle: (a: { ok: boolean; code?: string }) => void = () => {};
    ack = (event) => (event === 'call:invite' ? new Promise((r) => (settle = r)) : Promise.resolve({ ok: true }));
    const placing = startCall({ userId: 'u-bob' }, 'audio');
    await vi.advanceTimersByTimeAsync(0);
    invite();
    await endCallAtSignOut();
    if (next) setState({ me: next as never, directory: [] });
    sent.length = 0;
    broadcasts.length = 0;
    settle({ ok: false, code: 'GLARE_LOST' });
    await placing;
    await vi.advanceTimersByTimeAsync(0);
    expect(call()).toEqual(idleCall());
    expect([sent, broadcasts]).toEqual([[], []]);
  });

  it.each(['call:cancel', 'call:missed', 'call:end', 'call:decline'])(
    'a held invitation that the peer gave up (%s) before the acknowledgement never rings',
    async (event) => {
      let settle: (a: { ok: boolean; code?: string }) => void = () => {};
      ack = (e) => (e === 'call:invite' ? new Promise((r) => (settle = r)) : Promise.resolve({ ok: true }));
      const placing = startCall({ userId: 'u-bob' }, 'audio');
      await vi.advanceTimersByTimeAsync(0);
      invite();
      onCallEvent(event, { callId: 'call-in', userId: 'u-bob' });
      settle({ ok: false, code: 'GLARE_LOST' });
      await placing;
      expect(call().phase).toBe('ended');
      await vi.advanceTimersByTimeAsync(1_800);
      expect([call().phase, events('call:ringing')]).toEqual(['idle', []]);
    },
  );

  it('an invitation of someone else during the attempt is declined at once', async () => {
    ack = (event) => (event === 'call:invite' ? new Promise(() => {}) : Promise.resolve({ ok: true }));
    void startCall({ userId: 'u-bob' }, 'audio');
    await vi.advanceTimersByTimeAsync(0);
    invite({ callId: 'call-carol', fromUserId: 'u-carol' });
    expect(events('call:decline')).toEqual([{ callId: 'call-carol', deviceId: 'dev-1', reason: 'auto' }]);
  });
});

describe('answering', () => {
  it.each([
    ['refused by the server', 'failed', () => Promise.resolve({ ok: false, code: 'CALL_NOT_RINGING' })],
    ['rejected offline', 'dropped', () => Promise.reject(new NotConnectedError('call:accept'))],
    ['rejected without an answer', 'dropped', () => Promise.reject(new Error('ACK_TIMEOUT:call:accept'))],
  ])('an acceptance %s ends the call as %s', async (_name, reason, answer) => {
    ack = (event) => (event === 'call:accept' ? answer() : Promise.resolve({ ok: true }));
    invite();
    callCmd('accept');
    await vi.advanceTimersByTimeAsync(0);
    expect([call().phase, call().endReason]).toEqual(['ended', reason]);
  });
});

describe('incoming invitations', () => {
  it("hands the call windows the caller's photo from the directory, and my own call the callee's", async () => {
    setState({ directory: [{ userId: 'u-bob', name: 'Bob Bilgin', avatarUrl: 'https://store.test/bob.png' }] });
    invite();
    expect(states().at(-1)?.payload).toMatchObject({ phase: 'incoming', peerAvatarUrl: 'https://store.test/bob.png' });
    callCmd('decline');
    await vi.advanceTimersByTimeAsync(5_000);
    await startCall({ userId: 'u-bob', name: 'Bob Bilgin' }, 'video');
    expect(states().at(-1)?.payload).toMatchObject({ phase: 'outgoing', peerAvatarUrl: 'https://store.test/bob.png' });
  });

  it('the caller is named from the directory before the invitation', () => {
    invite({ fromName: 'Sahte Ad' });
    expect([call().phase, call().peerName, call().peerTitle, call().peerInitials]).toEqual([
      'incoming',
      'Bob Bilgin',
      'Yayın',
      'BB',
    ]);
    expect(events('call:ringing')).toEqual([{ callId: 'call-in' }]);
    invite({ callId: 'call-other', fromUserId: 'u-nobody', fromName: '' });
    expect(events('call:decline')).toEqual([{ callId: 'call-other', deviceId: 'dev-1', reason: 'auto' }]);
  });

  it('a duplicate invitation neither rings again nor declines', () => {
    invite();
    invite();
    expect([events('call:ringing').length, events('call:decline')]).toEqual([1, []]);
  });

  it('an active call with media up declines a new invitation; one without any sign of life for 30 s is cleared', async () => {
    await connectingIncoming();
    onMediaLink('call-in', 'good');
    expect(call().phase).toBe('active');
    invite({ callId: 'call-2' });
    expect(events('call:decline').at(-1)).toMatchObject({ callId: 'call-2', reason: 'auto' });
    expect(call().callId).toBe('call-in');

    resetCallSignalForTesting();
    configureCallSignal({ emit: async (event, payload) => void sent.push({ event, payload } as Sent) as never });
    setState({ call: { ...call(), phase: 'active', callId: 'stale', direction: 'in' } });
    vi.advanceTimersByTime(31_000);
    invite({ callId: 'call-3' });
    expect([call().phase, call().callId]).toEqual(['incoming', 'call-3']);
  });

  it('an invitation during the end summary rings at once', async () => {
    await connectingIncoming();
    callCmd('end');
    expect(call().phase).toBe('ended');
    invite({ callId: 'call-4' });
    expect([call().phase, call().callId]).toEqual(['incoming', 'call-4']);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(call().phase).toBe('incoming');
  });

  it('an answer on another device of mine stops the ringing without a summary', () => {
    invite();
    onCallEvent('call:accept', { callId: 'call-in', userId: 'u-alice' });
    expect(call().phase).toBe('idle');
  });
});

describe('timers', () => {
  it('a connecting call whose owner reports no link ends as failed after 60 s and sends call:end', async () => {
    await connectingIncoming();
    await vi.advanceTimersByTimeAsync(CONNECTING_WATCHDOG_MS - 1);
    expect(call().phase).toBe('connecting');
    await vi.advanceTimersByTimeAsync(1);
    expect([call().phase, call().endReason]).toEqual(['ended', 'failed']);
    expect(events('call:end')).toEqual([{ callId: 'call-in' }]);
  });

  it.each([
    ['video', 20_000],
    ['audio', 30_000],
  ])('a %s call that stays reconnecting is dropped after %d ms; a recovery stops the timer', async (media, ms) => {
    await connectingIncoming(media);
    onMediaLink('call-in', 'good');
    onMediaLink('call-in', 'reconnecting');
    await vi.advanceTimersByTimeAsync(ms - 1_000);
    onMediaLink('call-in', 'fair');
    onMediaLink('call-in', 'reconnecting');
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(call().phase).toBe('active');
    await vi.advanceTimersByTimeAsync(1);
    expect([call().phase, call().endReason]).toEqual(['ended', 'dropped']);
    await vi.advanceTimersByTimeAsync(1_800);
    expect(call().phase).toBe('idle');
  });

  it("the caller's call accepted by the peer ends as failed when its media is not up 60 s later", async () => {
    await startCall({ userId: 'u-bob' }, 'audio');
    onCallEvent('call:accept', { callId: 'call-out', userId: 'u-bob' });
    expect(call().phase).toBe('connecting');
    await vi.advanceTimersByTimeAsync(CONNECTING_WATCHDOG_MS - 1);
    expect(call().phase).toBe('connecting');
    await vi.advanceTimersByTimeAsync(1);
    expect([call().phase, call().endReason, events('call:end')]).toEqual(['ended', 'failed', [{ callId: 'call-out' }]]);
  });

  it('an upgrade prompt left unanswered for 30 s declines', async () => {
    await connectingIncoming();
    onMediaLink('call-in', 'good');
    onCallEvent('call:upgrade', { callId: 'call-in', phase: 'request', fromUserId: 'u-bob' });
    expect(call().upgradePending).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(events('call:upgrade')).toEqual([{ callId: 'call-in', accept: false }]);
    expect(call().upgradePending).toBe(false);
  });
});

describe("the peer's request for an ICE restart", () => {
  it.each([
    ['the caller (the offerer) hands it to its owner', 'out', [{ callId: 'call-out' }]],
    ['the callee has nothing to restart', 'in', []],
  ])('%s', async (_name, direction, nudges) => {
    if (direction === 'out') {
      await startCall({ userId: 'u-bob' }, 'audio');
      onCallEvent('call:accept', { callId: 'call-out', userId: 'u-bob' });
    } else await connectingIncoming();
    const callId = call().callId;
    onPeerCallMedia({ callId: 'other', iceRestartRequest: true });
    onPeerCallMedia({ callId, iceRestartRequest: true });
    expect(broadcasts.filter((b) => b.event === 'call:nudge-in').map((b) => b.payload)).toEqual(nudges);
  });
});

describe('fresh ICE servers for the owner', () => {
  it('a renewal whose fetch fails still changes the servers the owner sees, so it restarts at once', async () => {
    await connectingIncoming();
    onMediaLink('call-in', 'good');
    const before = { iceServers: [{ urls: 'stun:a.test' }] };
    setState({ call: { ...call(), ice: before } });
    configureCallSignal({ iceConfig: () => Promise.reject(new Error('offline')) });
    await onRtcRenew({ callId: 'call-in' });
    expect(sameIce(before, call().ice)).toBe(false);
    expect(call().ice?.iceServers).toEqual(before.iceServers);
    expect(states().at(-1)?.payload.ice).toEqual(call().ice);
    // A renewal for another call changes nothing.
    const now = call().ice;
    await onRtcRenew({ callId: 'other' });
    expect(call().ice).toBe(now);
  });
});

describe('the realtime subscription of the call layer', () => {
  it('is made once: the peer’s signals reach the owner, and a second owner of a signal is refused', async () => {
    registerCallSignal();
    registerCallSignal();
    await connectingIncoming();
    onMediaOwnerAck({ callId: 'call-in' });
    deliverServerEvent('rtc:answer', { callId: 'call-in', sdp: 'v=0' });
    expect(broadcasts.at(-1)).toEqual({ event: 'rtc:in', payload: { kind: 'answer', callId: 'call-in', sdp: 'v=0' } });
    expect(() => onServerEvent('rtc:answer', () => {})).toThrow(
      "realtime event 'rtc:answer' already has its one owner",
    );
    deliverServerEvent('call:end', { callId: 'call-in' });
    expect(call().phase).not.toBe('connecting');
  });
});

describe('media-owner hand-over', () => {
  it('70 candidates before the acknowledgement: the owner gets the newest 64 in order', async () => {
    await connectingIncoming();
    for (let i = 0; i < 70; i++) onRtc('ice', { callId: 'call-in', candidate: { candidate: `c${i}` } });
    onRtc('ice', { callId: 'other', candidate: { candidate: 'stray' } });
    onMediaOwnerAck({ callId: 'old-call' });
    expect(broadcasts.filter((b) => b.event === 'rtc:in')).toEqual([]);
    onMediaOwnerAck({ callId: 'call-in' });
    const relayed = broadcasts
      .filter((b) => b.event === 'rtc:in')
      .map((b) => (b.payload.candidate as { candidate: string }).candidate);
    expect(relayed).toEqual(Array.from({ length: 64 }, (_, i) => `c${i + 6}`));
    onRtc('answer', { callId: 'call-in', sdp: 'v=0' });
    expect(broadcasts.at(-1)).toEqual({ event: 'rtc:in', payload: { kind: 'answer', callId: 'call-in', sdp: 'v=0' } });
  });

  it('a silent owner gets the call again at 700 ms and one reload at 2,100 ms; a re-arm never reloads twice', async () => {
    await connectingIncoming();
    // The window shown at the answer re-broadcasts once 90 ms later.
    await vi.advanceTimersByTimeAsync(100);
    const before = states().length;
    await vi.advanceTimersByTimeAsync(599);
    expect(states().length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(states().length).toBe(before + 1);
    expect(reloads).toBe(0);
    await vi.advanceTimersByTimeAsync(1_400);
    expect(reloads).toBe(1);
    onMediaOwnerAck({ callId: 'call-in' });
    // A reloaded owner asks again: the hand-over goes back to the buffer, without a second reload.
    onCallStateRequest({ win: 'call-video' });
    expect(callSignalStateForTesting().handshake).toEqual({ callId: 'call-in', acked: false, revived: true });
    onRtc('ice', { callId: 'call-in', candidate: { candidate: 'late' } });
    expect(callSignalStateForTesting().buffer).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(reloads).toBe(1);
  });

  it('an owner page that unloads mid-call is no longer acknowledged: signals wait for the new page', async () => {
    await connectingIncoming();
    onMediaOwnerAck({ callId: 'call-in' });
    onMediaOwnerGone({ callId: 'other' });
    expect(callSignalStateForTesting().handshake.acked).toBe(true);
    onMediaOwnerGone({ callId: 'call-in' });
    onRtc('offer', { callId: 'call-in', sdp: 'v=0 restart' });
    onRtc('ice', { callId: 'call-in', candidate: { candidate: 'c1' } });
    expect(broadcasts.filter((b) => b.event === 'rtc:in')).toEqual([]);
    // The new page asks for the call and takes it over: the signals of the gap reach it in order.
    onCallStateRequest({ win: 'call-video' });
    onMediaOwnerAck({ callId: 'call-in' });
    expect(broadcasts.filter((b) => b.event === 'rtc:in').map((b) => b.payload.kind)).toEqual(['offer', 'ice']);
  });

  it('a state request from call-compact never re-arms the hand-over', async () => {
    await connectingIncoming();
    onMediaOwnerAck({ callId: 'call-in' });
    onCallStateRequest({ win: 'call-compact' });
    expect(callSignalStateForTesting().handshake.acked).toBe(true);
  });
});

describe('commands from the call windows', () => {
  it('without a call only restore acts, and only a command that acts is heard by the observers (the tray)', async () => {
    const heard: string[] = [];
    const unobserve = observeCalls({ command: (cmd) => heard.push(cmd) });
    callCmd('mute');
    await vi.advanceTimersByTimeAsync(0);
    expect([sent, states(), heard]).toEqual([[], [], []]);
    callCmd('restore');
    await vi.advanceTimersByTimeAsync(0);
    unobserve();
    expect([states().length, heard]).toEqual([1, ['restore']]);
  });

  it('a command from a window that still showed an earlier call changes nothing', async () => {
    invite({ callId: 'call-1' });
    onCallEvent('call:cancel', { callId: 'call-1' });
    invite({ callId: 'call-2' });
    for (const cmd of ['accept', 'decline', 'end', 'mute']) callCmd(cmd, { callId: 'call-1' });
    await vi.advanceTimersByTimeAsync(0);
    expect([call().callId, call().phase, call().muted, sent.map((s) => s.event)]).toEqual([
      'call-2',
      'incoming',
      false,
      ['call:ringing', 'call:ringing'],
    ]);
    callCmd('accept', { callId: 'call-2' });
    await vi.advanceTimersByTimeAsync(0);
    expect([call().phase, events('call:accept')]).toEqual(['connecting', [{ callId: 'call-2', deviceId: 'dev-1' }]]);
  });

  it('end during an outgoing call cancels; only the six end reasons are taken', async () => {
    ack = async (event) => (event === 'call:invite' ? { ok: true } : { ok: true });
    await startCall({ userId: 'u-bob' }, 'audio');
    callCmd('end', { reason: 'hacked' });
    expect([events('call:cancel'), events('call:end'), call().endReason]).toEqual([
      [{ callId: 'call-out', deviceId: 'dev-1' }],
      [],
      'ended',
    ]);
  });

  it('one telephone key per command', async () => {
    await connectingIncoming();
    setState({ call: { ...call(), phase: 'active', pstn: true } });
    for (const digit of ['5', '#', '12', '<x>', 7]) callCmd('dtmf', { digit });
    expect(events('call:dtmf')).toEqual([
      { callId: 'call-in', digit: '5' },
      { callId: 'call-in', digit: '#' },
    ]);
  });

  it('msg-reply with only spaces declines and sends nothing', async () => {
    const replies: string[] = [];
    configureCallSignal({ replyInChat: async (_c, _p, text) => void replies.push(text) });
    invite();
    callCmd('msg-reply', { text: '   ' });
    expect([call().phase, events('call:decline'), replies]).toEqual([
      'idle',
      [{ callId: 'call-in', deviceId: 'dev-1', reason: 'user' }],
      [''],
    ]);
  });
});

describe('signals and resets around the hand-over', () => {
  it('signals that arrive while the call still rings reach the owner after the answer', async () => {
    invite();
    onRtc('offer', { callId: 'call-in', sdp: 'v=0 early' });
    callCmd('accept');
    await vi.advanceTimersByTimeAsync(0);
    onMediaOwnerAck({ callId: 'call-in' });
    expect(broadcasts.filter((b) => b.event === 'rtc:in').map((b) => b.payload.sdp)).toEqual(['v=0 early']);
  });

  it('a store reset at sign-out reaches the call windows as an idle call and stops the timers', async () => {
    await connectingIncoming();
    setState({ call: { ...call(), phase: 'idle', callId: '' } });
    followStoreCall(call());
    expect(states().at(-1)?.payload.phase).toBe('idle');
    await vi.advanceTimersByTimeAsync(CONNECTING_WATCHDOG_MS);
    expect(events('call:end')).toEqual([]);
  });
});

describe('the windows of a video call', () => {
  let windows: string[];
  beforeEach(() => {
    windows = [];
    configureCallSignal({
      show: async (label) => void windows.push(`show ${label}`),
      hide: async (label) => void windows.push(`hide ${label}`),
      place: async (label) => void windows.push(`place ${label}`),
    });
  });
  const videoWindow = () => windows.filter((w) => w.endsWith('call-video'));

  it('call windows with no call to show are hidden: one that asks while idle, and all three when main boots idle', async () => {
    onCallStateRequest({ win: 'call-video' });
    onCallStateRequest({ win: 'main' });
    startCallModule();
    await vi.advanceTimersByTimeAsync(0);
    expect(windows).toEqual(['hide call-video', 'hide call-toast', 'hide call-compact', 'hide call-video']);
    // With a call going on, a window that asks gets the call and stays; so do the windows at a boot.
    invite();
    windows = [];
    onCallStateRequest({ win: 'call-toast' });
    startCallModule();
    await vi.advanceTimersByTimeAsync(0);
    expect(windows.filter((w) => w.startsWith('hide'))).toEqual([]);
  });

  it.each([
    [
      'the ringing window of a call cancelled meanwhile',
      'call-toast',
      () => invite(),
      () => onCallEvent('call:cancel', { callId: 'call-in' }),
    ],
    [
      'the compact window of a call given up meanwhile',
      'call-compact',
      () => void startCall({ userId: 'u-bob', name: 'Bob' }, 'audio'),
      () => callCmd('end'),
    ],
  ])('%s is not shown once it is placed', async (_name, label, begin, stop) => {
    const placed: Array<() => void> = [];
    configureCallSignal({
      place: (l) => new Promise<void>((r) => placed.push(() => (windows.push(`place ${l}`), r()))),
    });
    begin();
    await vi.advanceTimersByTimeAsync(0);
    stop();
    await vi.advanceTimersByTimeAsync(0);
    placed.forEach((place) => place());
    await vi.advanceTimersByTimeAsync(0);
    expect(windows.filter((w) => w.endsWith(label))).toEqual([`hide ${label}`, `place ${label}`]);
  });

  it("main's call module that starts idle tells every call window, and answers an owner that asks while idle", () => {
    startCallModule();
    expect(broadcasts.map((b) => [b.event, b.payload?.phase])).toEqual([
      ['call:main-ready', undefined],
      ['call:state', 'idle'],
    ]);
    broadcasts = [];
    onCallStateRequest({ win: 'call-compact' });
    onCallStateRequest({ win: 'call-video' });
    expect(states().map((b) => b.payload.phase)).toEqual(['idle']);
    // Started with a call (a second mount of the same page): the call stays and is not re-announced.
    invite();
    broadcasts = [];
    startCallModule();
    expect(broadcasts.map((b) => b.event)).toEqual(['call:main-ready']);
  });

  it('the video window is placed before it is shown, at the answer and back from the compact window', async () => {
    await connectingIncoming('video');
    onMediaLink('call-in', 'good');
    await vi.advanceTimersByTimeAsync(0);
    expect(videoWindow()).toEqual(['place call-video', 'show call-video']);
    callCmd('to-compact');
    await vi.advanceTimersByTimeAsync(0);
    windows = [];
    // "Switch to video" in a call that has video asks the server nothing and shows the video window.
    callCmd('to-video');
    await vi.advanceTimersByTimeAsync(0);
    expect([events('call:upgrade'), windows]).toEqual([
      [],
      ['hide call-compact', 'place call-video', 'show call-video'],
    ]);
  });

  it.each([
    ["accepting the peer's request leaves this side's camera off", 'peer', 'u-alice', false],
    ["the peer accepting this side's request turns its camera on", 'here', 'u-bob', true],
  ])('an upgrade to video: %s', async (_name, asker, answerer, camOn) => {
    await connectingIncoming('audio');
    onMediaLink('call-in', 'good');
    if (asker === 'peer') {
      onCallEvent('call:upgrade', { callId: 'call-in', phase: 'request', fromUserId: 'u-bob' });
      callCmd('upgrade-accept');
      expect(events('call:upgrade')).toEqual([{ callId: 'call-in', accept: true }]);
    } else callCmd('to-video');
    // The server confirms to both sides, naming the side that answered.
    onCallEvent('call:upgrade', { callId: 'call-in', phase: 'confirmed', fromUserId: answerer });
    expect(call()).toMatchObject({ kind: 'video', camOn, upgradePending: false });
  });

  it('an audio call asks the peer for video; a confirmation that comes during the end summary shows nothing', async () => {
    await connectingIncoming('audio');
    onMediaLink('call-in', 'good');
    callCmd('to-video');
    expect(events('call:upgrade')).toEqual([{ callId: 'call-in' }]);
    callCmd('end');
    await vi.advanceTimersByTimeAsync(0);
    windows = [];
    onCallEvent('call:upgrade', { callId: 'call-in', phase: 'confirmed', fromUserId: 'u-bob' });
    await vi.advanceTimersByTimeAsync(0);
    expect([call().phase, call().kind, windows]).toEqual(['ended', 'audio', []]);
  });
});
