import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../../i18n';
import { NotConnectedError } from '../../../realtime';
import { ApiError, endSessionScope, SessionEndedError } from '../../../session';
import { getState, setState, type CallState } from '../../../store';
import { callCmd } from '../signal/callCommands';
import { configureCallSignal, resetCallSignalForTesting } from '../signal/callSignal';
import { onCallEvent } from '../signal/signalMessages';
import { onMediaLink } from '../signal/callTransitions';
import type { CallSignalDeps } from '../signal/signalDeps';
import { dialPstn, followPstnStatus, pstnDialDeps, refreshPstnStatus } from './dial';
import {
  installPstnCalls,
  mapPstnUpdate,
  onPstnEvent,
  resetPstnCallsForTesting,
  TRANSFER_TIMEOUT_MS,
} from './pstnCall';
import { refreshCallHistorySoon } from '../signal/history';
import { onRealtimeResync } from '../signal/liveness';
import { notifyIncomingCall } from '../signal/notifications';

vi.mock('../signal/history', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../signal/history')>()),
  refreshCallHistorySoon: vi.fn(),
}));
vi.mock('../signal/notifications', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../signal/notifications')>()),
  notifyIncomingCall: vi.fn(async () => {}),
}));

type Ack = { ok: boolean; code?: string; targetUserId?: string };
type Sent = { event: string; payload: Record<string, unknown> };
let sent: Sent[];
let acks: Record<string, Ack | (() => Promise<Ack>)>;
let uuids: string[];

const events = (name: string) => sent.filter((s) => s.event === name).map((s) => s.payload);
const call = (): CallState => getState().call;

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});
beforeEach(() => {
  vi.useFakeTimers();
  resetCallSignalForTesting();
  resetPstnCallsForTesting();
  installPstnCalls();
  sent = [];
  acks = {};
  uuids = ['pstn-1', 'consult-1', 'x-3', 'x-4'];
  setState({
    me: { userId: 'u-alice', name: 'Alice Aksoy', pstnEnabled: true } as never,
    directory: [
      { userId: 'u-alice', name: 'Alice Aksoy', ext: '1001' },
      { userId: 'u-bob', name: 'Bob Bilgin', title: 'Yayın', ext: '1002' },
    ],
    pstnStatus: { extension: '1001', extensionDialingEnabled: true },
    toast: null,
  });
  const deps: Partial<CallSignalDeps> = {
    emit: async (event, payload) => {
      sent.push({ event, payload: payload as Record<string, unknown> });
      const a = acks[event] ?? { ok: true };
      return typeof a === 'function' ? a() : a;
    },
    emitMedia: () => {},
    iceConfig: async () => ({ iceServers: [] }),
    mediaStatus: async () => 'granted',
    requestMedia: async () => true,
    broadcast: () => {},
    show: async () => {},
    hide: async () => {},
    place: async () => {},
    ensureChat: async () => 'c-ab',
    hasPeerConnection: () => true,
    deviceId: () => 'dev-1',
    uuid: () => uuids.shift() ?? 'x',
  };
  configureCallSignal(deps);
});
afterEach(() => {
  vi.useRealTimers();
});

const update = (kind: string, code?: string, callId = 'pstn-1') =>
  onPstnEvent('call:pstn_update', { callId, kind, code });

// An answered outgoing telephone call.
async function activeCall(): Promise<void> {
  await dialPstn('0532 123 45 67');
  update('answered');
  expect(call().phase).toBe('active');
}

describe('call:pstn_update mapping', () => {
  const out = { direction: 'out', phase: 'outgoing' } as const;
  const ringingIn = { direction: 'in', phase: 'incoming' } as const;
  const active = { direction: 'in', phase: 'active' } as const;
  it.each([
    [out, 'progress', undefined, { kind: 'ringing' }],
    [active, 'progress', undefined, { kind: 'ignore' }],
    [ringingIn, 'progress', undefined, { kind: 'ignore' }],
    [out, 'answered', undefined, { kind: 'activate' }],
    [ringingIn, 'answered_elsewhere', undefined, { kind: 'silent-close' }],
    [ringingIn, 'cancelled', undefined, { kind: 'missed-close' }],
    [out, 'cancelled', undefined, { kind: 'silent-close' }],
    [active, 'remote_hangup', undefined, { kind: 'end', reason: 'ended' }],
    [active, 'transferred', undefined, { kind: 'end', reason: 'transferred' }],
    [out, 'failed', 'busy', { kind: 'end', reason: 'busy' }],
    [out, 'failed', 'no_answer', { kind: 'end', reason: 'no-answer' }],
    [out, 'failed', 'congestion', { kind: 'end', reason: 'failed' }],
    [active, 'weird', undefined, { kind: 'ignore' }],
  ])('%j + %s (%s) → %j', (c, kind, code, result) => {
    expect(mapPstnUpdate(c, kind, code)).toEqual(result);
  });
});

describe('dialling', () => {
  it('a national number is dialled in E.164 and shown grouped; progress rings back, answered activates, a hang-up ends', async () => {
    await dialPstn('0 (532) 123-45-67');
    expect(events('call:dial')).toEqual([{ callId: 'pstn-1', toNumber: '+905321234567', media: 'audio' }]);
    expect(call()).toMatchObject({
      phase: 'outgoing',
      pstn: true,
      convId: null,
      peerId: null,
      offerer: true,
      peerNumber: '+905321234567',
      peerName: '+90 532 123 45 67',
    });
    update('progress');
    expect(call().remoteRinging).toBe(true);
    update('answered');
    expect([call().phase, call().remoteRinging, call().connectedAt !== null]).toEqual(['active', false, true]);
    update('remote_hangup');
    expect([call().phase, call().endReason]).toEqual(['ended', 'ended']);
  });

  it.each([
    ['PSTN_DISABLED', 'pstn.err.disabled'],
    ['LINES_BUSY', 'pstn.err.linesBusy'],
    ['NEW_CODE', 'pstn.err.generic'],
  ])('a dial refused with %s sets %s and places no call', async (code, key) => {
    acks['call:dial'] = { ok: false, code };
    await dialPstn('+441632960961');
    expect([getState().pstnDialError, call().phase]).toEqual([key, 'idle']);
  });

  it('failures before the server: offline, calls not configured, an invalid number, the own extension', async () => {
    acks['call:dial'] = () => Promise.reject(new NotConnectedError('call:dial'));
    await dialPstn('5321234567');
    expect(getState().pstnDialError).toBe('pstn.err.offline');
    configureCallSignal({ iceConfig: () => Promise.reject(new ApiError(503, 'RTC_NOT_CONFIGURED', 'x')) });
    sent = [];
    await dialPstn('5321234567');
    expect([getState().pstnDialError, events('call:dial')]).toEqual(['pstn.err.generic', []]);
    await dialPstn('+9012');
    expect(getState().pstnDialError).toBe('pstn.err.numberInvalid');
    await dialPstn('1001');
    expect([getState().pstnDialError, sent]).toEqual(['pstn.dialer.ownExtension', []]);
    setState({ pstnStatus: { extensionDialingEnabled: false } });
    await dialPstn('1002');
    expect(getState().pstnDialError).toBe('pstn.dialer.extensionOff');
  });

  it("a colleague's extension, or a number the server says is internal, becomes an audio call to them", async () => {
    await dialPstn('1002');
    expect(events('call:invite')).toEqual([{ callId: 'pstn-1', convId: 'c-ab', media: 'audio' }]);
    expect([call().peerId, call().pstn, getState().pstnDialError]).toEqual(['u-bob', undefined, null]);
    callCmd('end');
    await vi.advanceTimersByTimeAsync(2_000);
    acks['call:dial'] = { ok: false, code: 'USE_INTERNAL', targetUserId: 'u-bob' };
    await dialPstn('+902125550102');
    expect([call().peerId, call().peerName, events('call:invite').length]).toEqual(['u-bob', 'Bob Bilgin', 2]);
  });

  it('a trunk refusal refreshes the status; a user without telephony dials nothing', async () => {
    const status = vi.spyOn(pstnDialDeps, 'status').mockResolvedValue({ trunkState: 'UNREGED' });
    acks['call:dial'] = { ok: false, code: 'TRUNK_UNAVAILABLE' };
    await dialPstn('5321234567');
    await vi.advanceTimersByTimeAsync(0);
    expect([getState().pstnDialError, getState().pstnStatus]).toEqual([
      'pstn.err.trunkUnavailable',
      { trunkState: 'UNREGED' },
    ]);
    setState({ me: { userId: 'u-alice', pstnEnabled: false } as never });
    sent = [];
    await dialPstn('5321234567');
    await refreshPstnStatus();
    expect([sent, getState().pstnStatus]).toEqual([[], null]);
    status.mockRestore();
  });

  it('the status follows telephony: fetched when it turns on, kept on a failure, cleared when it turns off', async () => {
    const status = vi.spyOn(pstnDialDeps, 'status').mockResolvedValue({ trunkState: 'REGED' });
    setState({ me: { userId: 'u-alice', pstnEnabled: false } as never, pstnStatus: null });
    const stop = followPstnStatus();
    setState({ me: { userId: 'u-alice', pstnEnabled: true } as never });
    await vi.advanceTimersByTimeAsync(0);
    expect(getState().pstnStatus).toEqual({ trunkState: 'REGED' });
    status.mockRejectedValueOnce(new Error('offline'));
    setState({ tenant: { policies: { screenShare: 'disabled' } } as never });
    await vi.advanceTimersByTimeAsync(0);
    expect([status.mock.calls.length, getState().pstnStatus]).toEqual([2, { trunkState: 'REGED' }]);
    setState({ pstnDialError: 'pstn.err.generic', me: { userId: 'u-alice', pstnEnabled: false } as never });
    expect([getState().pstnStatus, getState().pstnDialError]).toEqual([null, null]);
    stop();
    status.mockRestore();
  });

  it('a call that rang in while the dial was out wins: the dialled call is cancelled', async () => {
    acks['call:dial'] = async () => {
      onCallEvent('call:invite', { callId: 'p2p', convId: 'c-ab', media: 'audio', fromUserId: 'u-bob' });
      return { ok: true };
    };
    await dialPstn('5321234567');
    expect([call().callId, events('call:cancel')]).toEqual(['p2p', [{ callId: 'pstn-1', deviceId: 'dev-1' }]]);
  });
});

describe('a dial whose session ended on the way', () => {
  // The sign-out begins while the dial waits at one step; that step then answers.
  it.each([
    ['the permission probe of an extension', '1002', 'probe', []],
    ['the ICE servers of a number', '5321234567', 'ice', []],
    ["the server's answer to the dial", '5321234567', 'dial', ['call:dial']],
  ])('%s answering after it places no call and leaves no error text', async (_name, input, step, events) => {
    let answer: () => void = () => {};
    const wait = <T>(settle: (ok: (v: T) => void, fail: (e: unknown) => void) => void) =>
      new Promise<T>((ok, fail) => (answer = () => settle(ok, fail)));
    if (step === 'probe') configureCallSignal({ mediaStatus: () => wait((ok) => ok('granted')) });
    if (step === 'ice') configureCallSignal({ iceConfig: () => wait((_ok, fail) => fail(new SessionEndedError())) });
    if (step === 'dial') acks['call:dial'] = () => wait((ok) => ok({ ok: true }));
    const dialling = dialPstn(input);
    await vi.advanceTimersByTimeAsync(0);
    endSessionScope();
    answer();
    await dialling;
    await vi.advanceTimersByTimeAsync(0);
    expect([sent.map((s) => s.event), call().phase, getState().pstnDialError]).toEqual([events, 'idle', null]);
  });
});

describe('incoming telephone calls and hand-overs', () => {
  it('a hidden number rings as "Gizli numara" without a number; a transfer names the colleague; no ringing is sent', () => {
    onPstnEvent('call:pstn_invite', { callId: 'in-1', fromNumber: 'anonymous', transfer: { fromUserId: 'u-bob' } });
    expect(call()).toMatchObject({ phase: 'incoming', peerName: 'Gizli numara', transferFromName: 'Bob Bilgin' });
    expect('peerNumber' in call()).toBe(false);
    expect(events('call:ringing')).toEqual([]);
    update('cancelled', undefined, 'in-1');
    expect(call().phase).toBe('idle');
    onPstnEvent('call:pstn_invite', { callId: 'in-2', fromNumber: '+905321234567', toLabel: 'Destek' });
    expect([call().peerName, call().peerNumber, call().toLabel]).toEqual([
      '+90 532 123 45 67',
      '+905321234567',
      'Destek',
    ]);
  });

  it.each([
    ['out of focus', 1, { windowFocused: false }],
    ['locked', 1, { windowFocused: true, locked: true }],
    ['watched', 0, { windowFocused: true, locked: false }],
  ])('a telephone call that rings while the main window is %s raises the call notification %d times', (_n, n, st) => {
    vi.mocked(notifyIncomingCall).mockClear();
    setState(st);
    onPstnEvent('call:pstn_invite', { callId: 'in-3', fromNumber: '+905321234567' });
    expect(vi.mocked(notifyIncomingCall).mock.calls.map(([c]) => c.callId)).toEqual(n ? ['in-3'] : []);
  });

  it('answering waits up to 4 s for the ICE servers, then goes on without them', async () => {
    let release: (v: { iceServers: never[] }) => void = () => {};
    configureCallSignal({ iceConfig: () => new Promise((r) => (release = r)) });
    onPstnEvent('call:pstn_invite', { callId: 'in-1', fromNumber: '+905321234567' });
    callCmd('accept');
    await vi.advanceTimersByTimeAsync(3_999);
    expect(events('call:accept')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect([events('call:accept').length, call().phase, call().ice]).toEqual([1, 'connecting', null]);
    release({ iceServers: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(call().ice).toEqual({ iceServers: [] });
  });

  it('a hand-over ends the call it replaces with the server, then connects the handed call', async () => {
    onCallEvent('call:invite', { callId: 'p2p', convId: 'c-ab', media: 'audio', fromUserId: 'u-bob' });
    callCmd('accept');
    await vi.advanceTimersByTimeAsync(0);
    onMediaLink('p2p', 'good');
    onPstnEvent('call:pstn_handover', { callId: 'h-1', fromNumber: '+441632960961', fromUserId: 'u-bob' });
    expect(events('call:end')).toEqual([{ callId: 'p2p' }]);
    expect(call()).toMatchObject({ phase: 'connecting', callId: 'h-1', pstn: true, transferFromName: 'Bob Bilgin' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect([call().phase, call().endReason]).toEqual(['ended', 'failed']);
  });
});

describe('hold and blind transfer', () => {
  it('hold and resume follow the acknowledgement; a refused hold changes nothing', async () => {
    await activeCall();
    callCmd('hold');
    await vi.advanceTimersByTimeAsync(0);
    expect(call().held).toBe(true);
    callCmd('hold');
    await vi.advanceTimersByTimeAsync(0);
    expect('held' in call()).toBe(false);
    acks['call:hold'] = { ok: false, code: 'X' };
    callCmd('hold');
    await vi.advanceTimersByTimeAsync(0);
    expect(events('call:hold').map((p) => p.on)).toEqual([true, false, true]);
    expect('held' in call()).toBe(false);
  });

  it('a refused blind transfer keeps the call and marks it; an unknown target is not tried', async () => {
    await activeCall();
    callCmd('transfer-blind', { targetUserId: 'u-nobody' });
    callCmd('transfer-blind', { targetUserId: 'u-alice' });
    expect(events('call:transfer')).toEqual([]);
    acks['call:transfer'] = { ok: false, code: 'TRANSFER_TARGET_UNAVAILABLE' };
    callCmd('transfer-blind', { targetUserId: 'u-bob' });
    expect([call().transferring, call().transferTargetName]).toEqual([true, 'Bob Bilgin']);
    await vi.advanceTimersByTimeAsync(0);
    expect(events('call:transfer')).toEqual([{ callId: 'pstn-1', targetUserId: 'u-bob', mode: 'blind' }]);
    expect([call().phase, call().transferring, call().transferFailed]).toEqual(['active', false, 'unavailable']);
  });

  it('a blind transfer without result for 10 s asks the server and marks the transfer failed', async () => {
    await activeCall();
    callCmd('transfer-blind', { targetUserId: 'u-bob' });
    await vi.advanceTimersByTimeAsync(TRANSFER_TIMEOUT_MS - 1);
    expect(events('call:sync')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(events('call:sync')).toEqual([{ callId: 'pstn-1' }]);
    expect([call().phase, call().transferring, call().transferFailed]).toEqual(['active', false, 'failed']);
  });

  it('a blind transfer that went through ends the call as transferred; one that failed says so', async () => {
    await activeCall();
    callCmd('transfer-blind', { targetUserId: 'u-bob' });
    update('transferred');
    expect([call().endReason, getState().toast]).toEqual(['transferred', null]);
    await vi.advanceTimersByTimeAsync(TRANSFER_TIMEOUT_MS);
    expect(events('call:sync')).toEqual([]);
    await vi.advanceTimersByTimeAsync(2_000);
    uuids = ['pstn-1'];
    await activeCall();
    callCmd('transfer-blind', { targetUserId: 'u-bob' });
    update('failed', 'no_answer');
    expect([call().endReason, getState().toast]).toEqual(['no-answer', 'Aktarma cevaplanmadı — çağrı sonlandı.']);
  });
});

describe('attended transfer', () => {
  async function consulting(): Promise<void> {
    await activeCall();
    callCmd('transfer-attended', { targetUserId: 'u-bob' });
    await vi.advanceTimersByTimeAsync(0);
    expect(call()).toMatchObject({
      phase: 'outgoing',
      callId: 'consult-1',
      peerId: 'u-bob',
      parkedCallId: 'pstn-1',
      consultTransfer: { targetUserId: 'u-bob', targetName: 'Bob Bilgin' },
    });
    expect(getState().pstnParked).toMatchObject({ callId: 'pstn-1', held: true });
    expect(events('call:invite')).toEqual([{ callId: 'consult-1', convId: 'c-ab', media: 'audio' }]);
  }

  it('a declined consult call returns to the telephone call, marked failed, held and then resumed', async () => {
    await consulting();
    onCallEvent('call:decline', { callId: 'consult-1', userId: 'u-bob' });
    expect(call()).toMatchObject({ callId: 'pstn-1', phase: 'active', held: true, transferFailed: 'failed' });
    expect(getState().pstnParked).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(events('call:hold').map((p) => p.on)).toEqual([true, false]);
    expect('held' in call()).toBe(false);
  });

  it('a hold whose acknowledgement was lost is resumed: the server may hold the call all the same', async () => {
    await activeCall();
    acks['call:hold'] = () => Promise.reject(new Error('ACK_TIMEOUT:call:hold'));
    callCmd('transfer-attended', { targetUserId: 'u-bob' });
    await vi.advanceTimersByTimeAsync(0);
    expect([call().callId, call().transferFailed]).toEqual(['pstn-1', 'failed']);
    expect(events('call:hold').map((p) => p.on)).toEqual([true, false]);
    // A hold refused by the server held nothing: no resume is owed.
    acks['call:hold'] = { ok: false, code: 'X' };
    callCmd('transfer-attended', { targetUserId: 'u-bob' });
    await vi.advanceTimersByTimeAsync(0);
    expect(events('call:hold').map((p) => p.on)).toEqual([true, false, true]);
  });

  it('a resume that failed offline goes out again once the realtime connection is back', async () => {
    await consulting();
    acks['call:hold'] = () => Promise.reject(new NotConnectedError('call:hold'));
    onCallEvent('call:decline', { callId: 'consult-1', userId: 'u-bob' });
    await vi.advanceTimersByTimeAsync(0);
    expect([events('call:hold').map((p) => p.on), call().held]).toEqual([[true, false], true]);
    acks['call:hold'] = { ok: true };
    onRealtimeResync();
    await vi.advanceTimersByTimeAsync(0);
    expect(events('call:hold').map((p) => p.on)).toEqual([true, false, false]);
    expect('held' in call()).toBe(false);
    // Nothing is owed any more.
    onRealtimeResync();
    await vi.advanceTimersByTimeAsync(0);
    expect(events('call:hold')).toHaveLength(3);
  });

  it('commit hands the call over; a refused commit ends the consult call and restores the call', async () => {
    await consulting();
    onCallEvent('call:accept', { callId: 'consult-1', userId: 'u-bob' });
    onMediaLink('consult-1', 'good');
    callCmd('transfer-commit');
    await vi.advanceTimersByTimeAsync(0);
    expect(events('call:transfer')).toEqual([
      { callId: 'pstn-1', targetUserId: 'u-bob', mode: 'attended', consultCallId: 'consult-1' },
    ]);
    expect([call().callId, call().endReason, call().transferTargetName, getState().pstnParked]).toEqual([
      'consult-1',
      'transferred',
      'Bob Bilgin',
      null,
    ]);
    await vi.advanceTimersByTimeAsync(2_000);

    uuids = ['pstn-1', 'consult-1'];
    sent = [];
    await consulting();
    onCallEvent('call:accept', { callId: 'consult-1', userId: 'u-bob' });
    onMediaLink('consult-1', 'good');
    acks['call:transfer'] = { ok: false, code: 'TRANSFER_TARGET_UNAVAILABLE' };
    callCmd('transfer-commit');
    await vi.advanceTimersByTimeAsync(0);
    expect(events('call:end')).toEqual([{ callId: 'consult-1' }]);
    expect([call().callId, call().transferFailed, getState().toast]).toEqual([
      'pstn-1',
      'unavailable',
      'Aktarma başarısız — Bob Bilgin şu anda bu çağrıyı alamıyor. Görüşmeye geri döndünüz.',
    ]);
  });

  it('cancel withdraws the ringing consult call; the parked call hanging up leaves the consult call alone', async () => {
    await consulting();
    vi.mocked(refreshCallHistorySoon).mockClear();
    callCmd('transfer-cancel');
    await vi.advanceTimersByTimeAsync(0);
    expect(events('call:cancel')).toEqual([{ callId: 'consult-1', deviceId: 'dev-1' }]);
    expect([call().callId, call().transferFailed, getState().pstnParked]).toEqual(['pstn-1', undefined, null]);
    expect(refreshCallHistorySoon).toHaveBeenCalledTimes(1);

    uuids = ['consult-2'];
    callCmd('transfer-attended', { targetUserId: 'u-bob' });
    await vi.advanceTimersByTimeAsync(0);
    vi.mocked(refreshCallHistorySoon).mockClear();
    update('remote_hangup');
    expect(refreshCallHistorySoon).toHaveBeenCalledTimes(1);
    expect([call().callId, call().phase, call().parkedCallId, getState().pstnParked, getState().toast]).toEqual([
      'consult-2',
      'outgoing',
      undefined,
      null,
      'Dış arama sona erdi — aktarılacak çağrı kalmadı.',
    ]);
  });
});

describe('a hold or transfer answer that comes after its call', () => {
  it("a hold of an ended call that goes unanswered resumes nothing, and keeps the next call's owed resume", async () => {
    let unanswered: (e: unknown) => void = () => {};
    acks['call:hold'] = () => new Promise((_ok, fail) => (unanswered = fail));
    await activeCall();
    callCmd('hold');
    update('remote_hangup');
    await vi.advanceTimersByTimeAsync(2_000);
    uuids = ['pstn-2'];
    await dialPstn('0532 123 45 67');
    update('answered', undefined, 'pstn-2');
    acks['call:hold'] = { ok: true };
    callCmd('hold');
    await vi.advanceTimersByTimeAsync(0);
    acks['call:hold'] = () => Promise.reject(new NotConnectedError('call:hold'));
    callCmd('hold');
    await vi.advanceTimersByTimeAsync(0);
    unanswered(new Error('ACK_TIMEOUT:call:hold'));
    await vi.advanceTimersByTimeAsync(0);
    acks['call:hold'] = { ok: true };
    onRealtimeResync();
    await vi.advanceTimersByTimeAsync(0);
    expect(events('call:hold')).toEqual([
      { callId: 'pstn-1', on: true },
      { callId: 'pstn-2', on: true },
      { callId: 'pstn-2', on: false },
      { callId: 'pstn-2', on: false },
    ]);
    expect([call().callId, 'held' in call()]).toEqual(['pstn-2', false]);
  });

  // The server's answer to `call:transfer` waits until the test gives it.
  function holdTransferAnswers(): Array<(ack: Ack) => void> {
    const answers: Array<(ack: Ack) => void> = [];
    acks['call:transfer'] = () => new Promise((r) => answers.push(r));
    return answers;
  }

  it("a blind transfer's late refusal leaves the next call's transfer waiting for its own result", async () => {
    const answers = holdTransferAnswers();
    await activeCall();
    callCmd('transfer-blind', { targetUserId: 'u-bob' });
    update('remote_hangup');
    await vi.advanceTimersByTimeAsync(2_000);
    uuids = ['pstn-2'];
    await dialPstn('0532 123 45 67');
    update('answered', undefined, 'pstn-2');
    callCmd('transfer-blind', { targetUserId: 'u-bob' });
    answers[0]({ ok: false, code: 'TRANSFER_TARGET_UNAVAILABLE' });
    await vi.advanceTimersByTimeAsync(0);
    expect([call().callId, call().transferring, call().transferFailed]).toEqual(['pstn-2', true, undefined]);
    // Without its own result, the second transfer still falls back to the server's view in time.
    await vi.advanceTimersByTimeAsync(TRANSFER_TIMEOUT_MS);
    expect(events('call:sync')).toEqual([{ callId: 'pstn-2' }]);
    expect([call().transferring, call().transferFailed]).toEqual([false, 'failed']);
  });

  it('an attended transfer accepted after its consult call ended does not end the call that is current then', async () => {
    const answers = holdTransferAnswers();
    await activeCall();
    callCmd('transfer-attended', { targetUserId: 'u-bob' });
    await vi.advanceTimersByTimeAsync(0);
    onCallEvent('call:accept', { callId: 'consult-1', userId: 'u-bob' });
    onMediaLink('consult-1', 'good');
    callCmd('transfer-commit');
    // The colleague hangs up before the server answers: the telephone call comes back, and the
    // user hangs it up too; then Bob calls.
    onCallEvent('call:end', { callId: 'consult-1' });
    expect(call().callId).toBe('pstn-1');
    callCmd('end');
    await vi.advanceTimersByTimeAsync(2_000);
    onCallEvent('call:invite', { callId: 'p2p', convId: 'c-ab', media: 'audio', fromUserId: 'u-bob' });
    answers[0]({ ok: true });
    await vi.advanceTimersByTimeAsync(0);
    expect([call().callId, call().phase, call().endReason]).toEqual(['p2p', 'incoming', undefined]);
  });
});
