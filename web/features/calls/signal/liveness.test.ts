import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../../i18n';
import { getState, idleCall, setState, type CallState } from '../../../store';
import { broadcastCallState, observeCalls } from './callSignal';
import { callCmd } from './callCommands';
import { callCore } from './signalCore';
import { onMediaLink } from './callTransitions';
import { startCall } from './callPlacing';
import {
  HEARTBEAT_MS,
  STALE_CHECK_MS,
  clearStaleCall,
  endCallAtSignOut,
  installCallLiveness,
  onRealtimeResync,
  reconcileCallWithServer,
  resyncCall,
} from './liveness';
import { judgeCallSync, type CallSyncData } from './signalTracker';
import { answerBob, fakeCallModule, ringFromBob, type FakeCalls } from '../testSupport';
import { refreshCallHistorySoon } from './history';
import { NotConnectedError } from '../../../realtime';

vi.mock('./history', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./history')>()),
  refreshCallHistorySoon: vi.fn(),
}));

let fake: FakeCalls;
const call = (): CallState => getState().call;

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});
beforeEach(() => {
  vi.useFakeTimers();
  fake = fakeCallModule();
  installCallLiveness();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const ALIVE = { ok: true };
const DEAD = { ok: false, code: 'CALL_NOT_FOUND' };
const GONE = { ok: false, code: 'NOT_IN_CALL' };
const THROTTLED = { ok: false, code: 'RATE_LIMITED' };
const ODD = { ok: false, code: 'INTERNAL' };

describe('the heartbeat of a live call', () => {
  it.each([
    ['two dead answers', 'ended', [DEAD, GONE]],
    ['dead, then alive, then dead', 'active', [DEAD, ALIVE, DEAD]],
    ['dead, throttled, dead', 'active', [DEAD, THROTTLED, DEAD]],
    ['answers that say nothing', 'active', [ODD, 'no envelope', ODD]],
  ])('%s leave the call %s', async (_name, phase, answers) => {
    const queue = [...answers];
    fake.answer = async (event) => (event === 'call:hb' ? queue.shift() : ALIVE);
    await answerBob();
    onMediaLink('call-in', 'good');
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS * (answers.length - 1));
    expect(fake.events('call:hb')).toHaveLength(answers.length);
    expect(call().phase).toBe(phase);
  });

  it('beats once at once and every 20 s while live, and stops with the call', async () => {
    await answerBob();
    expect(fake.events('call:hb')).toEqual([{ callId: 'call-in' }]);
    onMediaLink('call-in', 'good');
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(fake.events('call:hb')).toHaveLength(2);
    callCmd('end');
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS * 3);
    expect(fake.events('call:hb')).toHaveLength(2);
  });

  it('a dead answer for a call that is no longer current changes nothing', async () => {
    let release: (v: unknown) => void = () => {};
    fake.answer = async (event) => (event === 'call:hb' ? new Promise((r) => (release = r)) : ALIVE);
    await answerBob('call-1');
    callCmd('end');
    await vi.advanceTimersByTimeAsync(2_000);
    await answerBob('call-2');
    release(DEAD);
    await vi.advanceTimersByTimeAsync(0);
    expect([call().callId, call().phase]).toEqual(['call-2', 'connecting']);
  });
});

describe('the stale check', () => {
  it('a ringing call unchanged for 90 s is cleared by the next check, within 15 s', async () => {
    ringFromBob();
    await vi.advanceTimersByTimeAsync(90_000);
    expect(call().phase).toBe('incoming');
    await vi.advanceTimersByTimeAsync(STALE_CHECK_MS);
    expect(call().phase).toBe('idle');
  });

  it('an outgoing call left without an answer for 90 s ends', async () => {
    await startCall({ userId: 'u-bob', name: 'Bob' }, 'audio');
    await vi.advanceTimersByTimeAsync(90_000 + STALE_CHECK_MS);
    expect([call().phase, call().endReason]).toEqual(['ended', 'ended']);
  });

  it.each([
    ['with media up it stays', true, 'active'],
    ['without media and without a server signal for 300 s it ends', false, 'ended'],
  ])('an active call %s', async (_name, media, phase) => {
    fake.answer = async (event) => (event === 'call:hb' ? ODD : ALIVE);
    setState({ call: { ...idleCall(), phase: 'active', callId: 'call-x', direction: 'in', connectedAt: 1 } });
    broadcastCallState();
    if (media) onMediaLink('call-x', 'good');
    await vi.advanceTimersByTimeAsync(300_000);
    expect(call().phase).toBe('active');
    await vi.advanceTimersByTimeAsync(STALE_CHECK_MS);
    expect(call().phase).toBe(phase);
  });
});

const active = (over: Partial<CallState> = {}): CallState => ({
  ...idleCall(),
  phase: 'active',
  callId: 'call-1',
  direction: 'in',
  ...over,
});

describe('reconciling with the server', () => {
  it.each<[string, CallState, CallSyncData, unknown]>([
    ['idle here, a call there: only noted', idleCall(), { active: true, call: { callId: 'c9' } }, { kind: 'drift' }],
    ['idle on both sides', idleCall(), { active: false }, { kind: 'none' }],
    ['an ended call', active({ phase: 'ended' }), { active: false }, { kind: 'none' }],
    ['no call on the server', active(), { active: false }, { kind: 'clear', why: 'sunucu: aktif arama yok' }],
    ['active without a snapshot', active(), { active: true }, { kind: 'clear' }],
    [
      'another call on the server',
      active(),
      { active: true, call: { callId: 'call-2', media: 'audio' } },
      { kind: 'clear', why: 'sunucu: kullanıcı kilidi FARKLI aramada' },
    ],
    [
      'video confirmed meanwhile',
      active(),
      { active: true, call: { callId: 'call-1', media: 'video' } },
      { kind: 'align', toVideo: true, prompt: 'clear' },
    ],
    [
      'the peer asks for video',
      active(),
      { active: true, call: { callId: 'call-1', media: 'audio', upgradePendingFrom: 'u-bob' } },
      { kind: 'align', toVideo: false, prompt: 'set' },
    ],
    [
      'this user asked for video',
      active({ upgradePending: true }),
      { active: true, call: { callId: 'call-1', media: 'audio', upgradePendingFrom: 'u-alice' } },
      { kind: 'align', toVideo: false, prompt: 'clear' },
    ],
    [
      'the peer asks while still connecting',
      active({ phase: 'connecting' }),
      { active: true, call: { callId: 'call-1', media: 'audio', upgradePendingFrom: 'u-bob' } },
      { kind: 'align', toVideo: false, prompt: 'keep' },
    ],
  ])('%s', (_name, local, data, verdict) => {
    expect(judgeCallSync(local, data, 'u-alice')).toMatchObject(verdict as object);
  });

  it('video confirmed during the outage switches the call without touching the camera', async () => {
    await answerBob();
    onMediaLink('call-in', 'good');
    setState({ call: { ...call(), camOn: false } });
    fake.answer = async (event) =>
      event === 'call:sync' ? { ok: true, data: { active: true, call: { callId: 'call-in', media: 'video' } } } : ALIVE;
    await reconcileCallWithServer();
    expect(fake.events('call:sync').at(-1)).toEqual({ callId: 'call-in' });
    expect([call().kind, call().camOn, call().upgradePending]).toEqual(['video', false, false]);
  });

  it('the peer asking meanwhile opens the prompt, which declines itself after 30 s', async () => {
    await answerBob();
    onMediaLink('call-in', 'good');
    fake.answer = async (event) =>
      event === 'call:sync'
        ? { ok: true, data: { active: true, call: { callId: 'call-in', media: 'audio', upgradePendingFrom: 'u-bob' } } }
        : ALIVE;
    await reconcileCallWithServer();
    expect(call().upgradePending).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect([call().upgradePending, fake.events('call:upgrade').at(-1)]).toEqual([
      false,
      { callId: 'call-in', accept: false },
    ]);
  });

  it('a server without the call ends it; an answer for an earlier call, or without data, changes nothing', async () => {
    await answerBob();
    let release: (v: unknown) => void = () => {};
    fake.answer = async (event) => (event === 'call:sync' ? new Promise((r) => (release = r)) : ALIVE);
    const late = reconcileCallWithServer();
    callCmd('end');
    await vi.advanceTimersByTimeAsync(2_000);
    await answerBob('call-2');
    release({ ok: true, data: { active: false } });
    await late;
    expect(call().phase).toBe('connecting');
    fake.answer = async (event) => (event === 'call:sync' ? { ok: true } : ALIVE);
    await reconcileCallWithServer();
    expect(call().phase).toBe('connecting');
    fake.answer = async (event) => (event === 'call:sync' ? { ok: true, data: { active: false } } : ALIVE);
    await reconcileCallWithServer();
    expect(call().phase).toBe('ended');
  });

  it('after a resync a live call beats at once and sends its screen sharing again', async () => {
    await answerBob('call-in', 'video');
    onMediaLink('call-in', 'good');
    setState({ call: { ...call(), screenSharing: true } });
    const beats = fake.events('call:hb').length;
    onRealtimeResync();
    expect(fake.events('call:hb')).toHaveLength(beats + 1);
    expect(fake.events('call:media').at(-1)).toEqual({ callId: 'call-in', screenOn: true, cameraOn: true });
    // The media owner hears of it too: offers and restart requests sent meanwhile may be lost.
    expect(fake.toWindows).toContainEqual({ event: 'rtc:resync', payload: { callId: 'call-in' } });
  });

  it('a resync without a live call tells the media owner nothing', async () => {
    ringFromBob();
    onRealtimeResync();
    expect(fake.toWindows.filter((s) => s.event === 'rtc:resync')).toEqual([]);
  });
});

// A page that starts again (its renderer ended) comes back with the store idle and the call
// module fresh; only what the page kept in local storage is left of the call.
function pageStartsAgain(): void {
  fake = fakeCallModule();
  setState({ call: idleCall() });
  installCallLiveness();
  // The page's boot tells the call windows that it has no call.
  broadcastCallState();
}

describe('a page that comes back idle while the server still has its call', () => {
  beforeEach(() => localStorage.clear());
  const serverHas = (callId: string) => async (event: string) =>
    event === 'call:sync' ? { ok: true, data: { active: true, call: { callId, media: 'audio' } } } : ALIVE;

  it.each([
    ['an answered call is ended there', 'answered', 'call-in', 'call:end', { callId: 'call-in' }],
    [
      'a call placed here and still ringing is cancelled there',
      'placed',
      'call-out',
      'call:cancel',
      { callId: 'call-out', deviceId: 'dev-1' },
    ],
  ])('%s', async (_name, how, callId, event, payload) => {
    if (how === 'answered') await answerBob();
    else await startCall({ userId: 'u-bob', name: 'Bob' }, 'audio');
    pageStartsAgain();
    fake.answer = serverHas(callId);
    await reconcileCallWithServer();
    expect(fake.events(event)).toEqual([payload]);
    expect(call().phase).toBe('idle');
    // Told once: the next reconciliation finds nothing of this device's left to end.
    await reconcileCallWithServer();
    expect(fake.sent.filter((s) => s.event !== 'call:sync')).toHaveLength(1);
  });

  it.each([
    ['a call of another device of the user', async () => {}],
    ['a call that only rang here', async () => ringFromBob()],
    ['a call that ended here before', async () => (await answerBob(), callCmd('end'))],
  ])('%s is left to the server', async (_name, before) => {
    await before();
    pageStartsAgain();
    fake.answer = serverHas('call-in');
    await reconcileCallWithServer();
    expect(fake.sent.map((s) => s.event)).toEqual(['call:sync']);
  });

  it('a failed end is tried again at the next reconciliation', async () => {
    await answerBob();
    pageStartsAgain();
    let fails = true;
    fake.answer = async (event) => {
      if (event === 'call:end' && fails) throw new Error('offline');
      return serverHas('call-in')(event);
    };
    await reconcileCallWithServer();
    fails = false;
    await reconcileCallWithServer();
    expect(fake.events('call:end')).toEqual([{ callId: 'call-in' }, { callId: 'call-in' }]);
  });
});

describe('a hang-up that did not reach the server', () => {
  const offline = () => new NotConnectedError('call:end');
  const unanswered = () => new Error('ACK_TIMEOUT:call:end');
  const hangUps = ['call:end', 'call:cancel'];

  it.each([
    ['an answered call, with the connection down', 'answered', offline, 'call:end', { callId: 'call-in' }],
    ['an answered call, on a connection that died unseen', 'answered', unanswered, 'call:end', { callId: 'call-in' }],
    ['a call still ringing out', 'placed', offline, 'call:cancel', { callId: 'call-out', deviceId: 'dev-1' }],
  ])('of %s goes out again once after the reconnection', async (_name, how, failure, event, payload) => {
    if (how === 'answered') {
      await answerBob();
      onMediaLink('call-in', 'good');
    } else await startCall({ userId: 'u-bob', name: 'Bob' }, 'audio');
    fake.answer = async (name) => {
      if (hangUps.includes(name)) throw failure();
      return ALIVE;
    };
    callCmd('end');
    await vi.advanceTimersByTimeAsync(2_000);
    expect([call().phase, fake.events(event)]).toEqual(['idle', [payload]]);
    fake.answer = async () => ALIVE;
    resyncCall();
    await vi.advanceTimersByTimeAsync(0);
    resyncCall();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.events(event)).toEqual([payload, payload]);
  });

  it('goes out with the sign-out, and nothing of it is left for the next account', async () => {
    await answerBob();
    fake.answer = async (name) => {
      if (hangUps.includes(name)) throw offline();
      return ALIVE;
    };
    callCmd('end');
    await vi.advanceTimersByTimeAsync(2_000);
    fake.answer = async () => ALIVE;
    await endCallAtSignOut();
    expect(fake.events('call:end')).toEqual([{ callId: 'call-in' }, { callId: 'call-in' }]);
    resyncCall();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.events('call:end')).toHaveLength(2);
  });
});

describe('signing out with a call', () => {
  it.each([
    ['outgoing', 'call:cancel', { callId: 'call-out', deviceId: 'dev-1' }],
    ['incoming', 'call:decline', { callId: 'call-in', deviceId: 'dev-1', reason: 'auto' }],
    ['connecting', 'call:end', { callId: 'call-in' }],
  ])('an %s call tells the server with %s and goes idle', async (phase, event, payload) => {
    if (phase === 'outgoing') await startCall({ userId: 'u-bob' }, 'audio');
    else if (phase === 'incoming') ringFromBob();
    else await answerBob();
    expect(call().phase).toBe(phase);
    await endCallAtSignOut();
    expect(fake.events(event).at(-1)).toEqual(payload);
    expect(call().phase).toBe('idle');
    const sent = fake.sent.length;
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS * 2);
    expect(fake.sent.length).toBe(sent);
  });

  it('during an attended transfer the parked telephone call is ended with the server too', async () => {
    await startCall({ userId: 'u-bob' }, 'audio');
    const parked: CallState = { ...idleCall(), phase: 'active', callId: 'pstn-1', pstn: true, held: true };
    setState({ pstnParked: parked, call: { ...call(), parkedCallId: 'pstn-1' } });
    await endCallAtSignOut();
    expect([fake.events('call:cancel'), fake.events('call:end'), getState().pstnParked, call().phase]).toEqual([
      [{ callId: 'call-out', deviceId: 'dev-1' }],
      [{ callId: 'pstn-1' }],
      null,
      'idle',
    ]);
  });

  it('waits at most a second for a server that does not answer', async () => {
    await answerBob();
    fake.answer = () => new Promise(() => {});
    let done = false;
    void endCallAtSignOut().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});

describe('clearing a stale call', () => {
  it.each([
    ['a telephone call ringing out is cancelled', 'outgoing', true, 'call:cancel', { deviceId: 'dev-1' }],
    [
      'a telephone call ringing here is declined',
      'incoming',
      true,
      'call:decline',
      { deviceId: 'dev-1', reason: 'auto' },
    ],
    ['a person-to-person call ringing here is only cleared', 'incoming', false, null, {}],
  ])('%s, and the history refreshes', (_name, phase, pstn, event, extra) => {
    vi.mocked(refreshCallHistorySoon).mockClear();
    callCore.setCall({ ...idleCall(), phase: phase as CallState['phase'], callId: 'k1', pstn, offerer: pstn });
    const before = fake.sent.length;
    clearStaleCall('test');
    const told = fake.sent.slice(before).filter((s) => s.event !== 'call:hb');
    expect(told).toEqual(event ? [{ event, payload: { callId: 'k1', ...extra } }] : []);
    expect(refreshCallHistorySoon).toHaveBeenCalled();
  });
});

describe('observers of the call module', () => {
  it('hear every command after it ran, also one that changes nothing (the tray refreshes then)', async () => {
    const heard: Array<[string, string]> = [];
    const stop = observeCalls({ command: (cmd) => heard.push([cmd, call().phase]) });
    ringFromBob();
    callCmd('dtmf', { digit: '5' });
    callCmd('decline');
    expect(heard).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    stop();
    expect(heard).toEqual([
      ['dtmf', 'idle'],
      ['decline', 'idle'],
    ]);
  });
});
