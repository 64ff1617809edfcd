import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { idleCall, type CallState, type IceConfig } from '../../../store';
import { CAPTURE_GATE_MS, MediaOwner } from './callMedia';
import { DISCONNECT_GRACE_MS, RENEW_FALLBACK_MS, RESTART_DELAYS_MS } from './iceRecovery';
import { SAMPLE_MS } from './qualitySampler';
import { ESCALATION_EVAL_MS } from './relayEscalation';
import { FakeStream, FakeTrack } from '../testSupport';

// Senders and a connection that keep the signalling state the way the engine does, so that the
// owner's negotiation and recovery run as they would against a real one.
class FakeSender {
  track: FakeTrack | null = null;
  replaced: Array<FakeTrack | null> = [];
  async replaceTrack(t: FakeTrack | null) {
    this.track = t;
    this.replaced.push(t);
  }
  getParameters() {
    return { encodings: [] };
  }
  async setParameters() {}
  setStreams() {}
}
type Transceiver = { sender: FakeSender; receiver: { track: { kind: string } }; direction: string };

class FakeConnection {
  signalingState: RTCSignalingState = 'stable';
  iceConnectionState: RTCIceConnectionState = 'new';
  connectionState: RTCPeerConnectionState = 'new';
  localDescription: { type: string; sdp: string } | null = null;
  remoteDescription: { type: string; sdp: string } | null = null;
  transceivers: Transceiver[] = [];
  configurations: RTCConfiguration[] = [];
  restarts = 0;
  remoteOffers = 0;
  stats: Array<Record<string, unknown>> = [];
  closed = false;
  onnegotiationneeded: (() => Promise<void>) | null = null;
  oniceconnectionstatechange: (() => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  onicecandidate: ((e: unknown) => void) | null = null;
  ontrack: ((e: unknown) => void) | null = null;
  candidates: string[] = [];
  private offers = 0;
  private restartWanted = false;
  private operations: Promise<void> = Promise.resolve();
  constructor(public config: RTCConfiguration) {}

  addTransceiver(trackOrKind: FakeTrack | string) {
    const kind = typeof trackOrKind === 'string' ? trackOrKind : trackOrKind.kind;
    const sender = new FakeSender();
    if (typeof trackOrKind !== 'string') sender.track = trackOrKind;
    const t = { sender, receiver: { track: { kind } }, direction: 'sendrecv' };
    this.transceivers.push(t);
    return t;
  }
  getTransceivers() {
    return this.transceivers;
  }
  // The engine runs description changes one after the other, each finishing in a later task: the
  // state changes only then, not when the call is made.
  private operate(change: () => void): Promise<void> {
    const done = this.operations.then(() => new Promise<void>((r) => setTimeout(r, 0))).then(change);
    this.operations = done.catch(() => {});
    return done;
  }
  setLocalDescription() {
    return this.operate(() => {
      if (this.signalingState === 'have-remote-offer') {
        this.localDescription = { type: 'answer', sdp: 'answer' };
        this.signalingState = 'stable';
        return;
      }
      this.localDescription = { type: 'offer', sdp: `offer-${++this.offers}` };
      this.signalingState = 'have-local-offer';
    });
  }
  setRemoteDescription(d: { type: string; sdp: string }) {
    return this.operate(() => {
      this.remoteDescription = d;
      if (d.type === 'answer') {
        this.signalingState = 'stable';
        if (this.restartWanted) {
          this.restartWanted = false;
          queueMicrotask(() => void this.onnegotiationneeded?.());
        }
        return;
      }
      // An offer over an own offer rolls that one back first, as the engine does.
      this.remoteOffers++;
      if (this.transceivers.length === 0) ['audio', 'video'].forEach((k) => this.addTransceiver(k));
      this.signalingState = 'have-remote-offer';
    });
  }
  async addIceCandidate(c: RTCIceCandidateInit) {
    if (!this.remoteDescription) throw new Error('no remote description');
    this.candidates.push(String(c.candidate));
  }
  setConfiguration(c: RTCConfiguration) {
    this.configurations.push(c);
  }
  // As the engine does: a restart in a stable state asks for negotiation at once; one while an
  // offer waits for its answer only asks for it once that exchange is settled.
  restartIce() {
    this.restarts++;
    if (this.signalingState === 'stable') queueMicrotask(() => void this.onnegotiationneeded?.());
    else this.restartWanted = true;
  }
  async getStats() {
    return new Map(this.stats.map((s) => [String(s.id), s]));
  }
  close() {
    this.closed = true;
  }
  setIce(state: RTCIceConnectionState) {
    this.iceConnectionState = state;
    this.oniceconnectionstatechange?.();
  }
}

type Emitted = { event: string; payload: Record<string, unknown> };
let emitted: Emitted[];
let pcs: FakeConnection[];
let owner: MediaOwner;
let cameraCaptures: number;
const pc = () => pcs.at(-1)!;
const sent = (event: string) => emitted.filter((e) => e.event === event).map((e) => e.payload);

const TURN: IceConfig = { iceServers: [{ urls: 'turn:turn.acme.varnela.test:3478', username: 'u', credential: 'c' }] };
const FRESH: IceConfig = {
  iceServers: [{ urls: 'turn:turn.acme.varnela.test:3478', username: 'u2', credential: 'c2' }],
};

const outgoingCall = (over: Partial<CallState> = {}): CallState => ({
  ...idleCall(),
  phase: 'connecting',
  callId: 'call-1',
  direction: 'out',
  offerer: true,
  ice: TURN,
  ...over,
});
const incomingCall = (over: Partial<CallState> = {}): CallState =>
  outgoingCall({ direction: 'in', offerer: false, ...over });

// An owner on the fake connection whose captures come from `capture`.
function ownerCapturing(capture: (kind: 'audio' | 'video') => Promise<MediaStream>): MediaOwner {
  return new MediaOwner({
    emit: (event, payload) => void emitted.push({ event, payload: payload as Record<string, unknown> }),
    createPeerConnection: (config) => {
      const made = new FakeConnection(config);
      pcs.push(made);
      return made as unknown as RTCPeerConnection;
    },
    capture,
    getDisplayMedia: async () => new FakeStream([new FakeTrack('video', 'screen')]) as unknown as MediaStream,
    now: () => Date.now(),
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('MediaStream', FakeStream);
  emitted = [];
  pcs = [];
  cameraCaptures = 0;
  owner = ownerCapturing(async (kind) => {
    if (kind === 'video') cameraCaptures++;
    return new FakeStream([new FakeTrack(kind)]) as unknown as MediaStream;
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  owner.tearDown();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// Follows the call and lets the microphone capture and the connection set-up finish.
async function connect(call: CallState): Promise<FakeConnection> {
  owner.follow(call);
  await vi.advanceTimersByTimeAsync(0);
  pc().setIce('connected');
  return pc();
}

describe('recovery of a lost link', () => {
  it('an ICE failure reports "reconnecting", asks for fresh servers and restarts at most three times per outage', async () => {
    const conn = await connect(outgoingCall());
    conn.setIce('failed');
    expect(sent('media:link').at(-1)).toEqual({ callId: 'call-1', link: 'reconnecting' });
    expect(sent('rtc:renew')).toEqual([{ callId: 'call-1' }]);
    // No fresh servers came: the fallback restarts with the old ones.
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS);
    expect(conn.restarts).toBe(1);
    await vi.advanceTimersByTimeAsync(RESTART_DELAYS_MS[0] + RESTART_DELAYS_MS[1] + RESTART_DELAYS_MS[2] * 3);
    // The first restart's offer was never answered: the later attempts send it again.
    expect([sent('rtc:renew').length, conn.restarts, sent('rtc:out').filter((s) => s.kind === 'offer').length]).toEqual(
      [3, 1, 3],
    );
    // A connection that comes back starts a new outage count.
    conn.setIce('connected');
    expect(sent('media:link').at(-1)).toEqual({ callId: 'call-1', link: 'good' });
    conn.setIce('failed');
    expect(sent('rtc:renew')).toHaveLength(4);
  });

  it('a disconnect shorter than the grace reports nothing; a longer one recovers; the callee nudges instead of restarting', async () => {
    const conn = await connect(incomingCall());
    conn.setIce('disconnected');
    await vi.advanceTimersByTimeAsync(DISCONNECT_GRACE_MS - 1);
    conn.setIce('connected');
    await vi.advanceTimersByTimeAsync(DISCONNECT_GRACE_MS);
    expect(sent('media:link').map((p) => p.link)).not.toContain('reconnecting');
    conn.setIce('disconnected');
    await vi.advanceTimersByTimeAsync(DISCONNECT_GRACE_MS);
    expect(sent('media:link').at(-1)?.link).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS);
    expect([conn.restarts, sent('call:nudge-out')]).toEqual([0, [{ callId: 'call-1' }]]);
  });

  it('an offer lost with the signalling goes out again on every retry and once the signalling is back', async () => {
    const conn = await connect(outgoingCall());
    conn.setIce('failed');
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS);
    const offers = () => sent('rtc:out').filter((s) => s.kind === 'offer');
    // The first restart's offer is lost: its answer never comes.
    expect(offers().map((o) => o.sdp)).toEqual(['offer-1']);
    await vi.advanceTimersByTimeAsync(RESTART_DELAYS_MS[0] + RESTART_DELAYS_MS[1] + RESTART_DELAYS_MS[2] * 3);
    expect(offers().map((o) => o.sdp)).toEqual(['offer-1', 'offer-1', 'offer-1']);
    // Every attempt of this outage is spent; the signalling coming back sends the waiting offer again.
    owner.onResync({ callId: 'call-1' });
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS);
    expect(offers().length).toBeGreaterThan(3);
    expect(new Set(offers().map((o) => o.sdp))).toEqual(new Set(['offer-1']));
    // Its answer settles the exchange, and the link comes back.
    owner.onSignal({ kind: 'answer', callId: 'call-1', sdp: 'v=0\r\n' });
    await vi.advanceTimersByTimeAsync(0);
    conn.setIce('connected');
    expect([conn.signalingState, sent('media:link').at(-1)?.link]).toEqual(['stable', 'good']);
    // A resync of a call whose link is up sends nothing.
    const before = emitted.length;
    owner.onResync({ callId: 'call-1' });
    owner.onResync({ callId: 'other' });
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS);
    expect(emitted.slice(before).filter((e) => e.event !== 'media:link')).toEqual([]);
  });

  it.each([
    ['the offerer restarts when the peer asks', outgoingCall(), 'reconnecting', 1],
    ['the callee never restarts on a request', incomingCall(), 'good', 0],
  ])('%s', async (_name, call, link, restarts) => {
    const conn = await connect(call);
    owner.onNudgeIn({ callId: 'other' });
    owner.onNudgeIn({ callId: 'call-1' });
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS);
    expect([sent('media:link').at(-1)?.link, sent('rtc:renew').length, conn.restarts]).toEqual([
      link,
      restarts,
      restarts,
    ]);
  });

  it("the peer's request after its own reconnect starts one more attempt once this outage's three are spent", async () => {
    const conn = await connect(outgoingCall({ phase: 'active' }));
    const spendOutage = async () => {
      conn.setIce('failed');
      await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS + RESTART_DELAYS_MS[0] + RESTART_DELAYS_MS[1] * 3);
    };
    await spendOutage();
    const offers = () => sent('rtc:out').filter((s) => s.kind === 'offer').length;
    expect(sent('rtc:renew')).toHaveLength(3);
    const before = offers();
    owner.onNudgeIn({ callId: 'call-1' });
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS + RESTART_DELAYS_MS[2] * 3);
    // One attempt, its waiting offer sent again; a second request in the same outage adds none.
    expect([sent('rtc:renew').length, offers() - before]).toEqual([4, 1]);
    owner.onNudgeIn({ callId: 'call-1' });
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS + RESTART_DELAYS_MS[2] * 3);
    expect(sent('rtc:renew')).toHaveLength(4);
    // The next outage has its three and one more on request again.
    owner.onSignal({ kind: 'answer', callId: 'call-1', sdp: 'v=0\r\n' });
    await vi.advanceTimersByTimeAsync(0);
    conn.setIce('connected');
    await spendOutage();
    owner.onNudgeIn({ callId: 'call-1' });
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS);
    expect(sent('rtc:renew')).toHaveLength(8);
  });

  it.each([
    [
      'a callee that takes over a connected call asks the caller for a restart, once',
      incomingCall({ phase: 'active' }),
      1,
    ],
    ['a callee whose call is still connecting waits for the offer', incomingCall(), 0],
    ['a caller that takes over a connected call makes its own offer', outgoingCall({ phase: 'active' }), 0],
  ])('%s', async (_name, call, nudges) => {
    owner.follow(call);
    await vi.advanceTimersByTimeAsync(0);
    owner.follow({ ...call, muted: true });
    owner.follow({ ...call, ice: FRESH });
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS);
    expect([pcs.length, sent('call:nudge-out')]).toEqual([1, Array(nudges).fill({ callId: 'call-1' })]);
  });

  it('restarts once with the fresh servers; a re-broadcast of the same servers changes nothing', async () => {
    const call = outgoingCall();
    const conn = await connect(call);
    conn.setIce('failed');
    // Every broadcast is a new object: the same servers by value are not a renewal.
    owner.follow({ ...call, ice: structuredClone(TURN), muted: true });
    expect([conn.restarts, conn.configurations]).toEqual([0, []]);
    owner.follow({ ...call, ice: FRESH, muted: true });
    expect(conn.restarts).toBe(1);
    expect(conn.configurations.map((c) => c.iceServers)).toEqual([FRESH.iceServers]);
    await vi.advanceTimersByTimeAsync(RENEW_FALLBACK_MS);
    expect(conn.restarts).toBe(1);
  });
});

// Statistics of one sample: the selected pair with its RTT over a host or a relay candidate.
function pathStats(rttMs: number, type: 'host' | 'relay', received: number): Array<Record<string, unknown>> {
  return [
    { id: 'pair', type: 'candidate-pair', nominated: true, currentRoundTripTime: rttMs / 1000, localCandidateId: 'l' },
    { id: 'l', type: 'local-candidate', candidateType: type, networkType: 'ethernet' },
    { id: 'in', type: 'inbound-rtp', kind: 'audio', packetsLost: 0, packetsReceived: received, jitter: 0.01 },
  ];
}

// The peer answers the offer that waits, as it does over a working signalling path.
async function answerOffer(conn: FakeConnection): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  if (conn.signalingState !== 'have-local-offer') return;
  owner.onSignal({ kind: 'answer', callId: 'call-1', sdp: 'v=0\r\n' });
  await vi.advanceTimersByTimeAsync(0);
}

describe('relay escalation', () => {
  // A slow direct path escalates at the early check; the relay then shows `relayRtt`.
  async function escalateOnce(relayRtt: number): Promise<FakeConnection> {
    const conn = await connect(outgoingCall());
    conn.stats = pathStats(600, 'host', 50);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(conn.configurations.map((c) => c.iceTransportPolicy)).toEqual(['relay']);
    expect(conn.restarts).toBe(1);
    let received = 100;
    conn.stats = pathStats(relayRtt, 'relay', received);
    for (let t = 0; t < ESCALATION_EVAL_MS; t += SAMPLE_MS) {
      await answerOffer(conn);
      conn.stats = pathStats(relayRtt, 'relay', (received += 50));
      await vi.advanceTimersByTimeAsync(SAMPLE_MS);
    }
    return conn;
  }

  it('a relay that helped stays', async () => {
    const conn = await escalateOnce(200);
    await vi.advanceTimersByTimeAsync(ESCALATION_EVAL_MS);
    expect([conn.configurations.map((c) => c.iceTransportPolicy), conn.restarts]).toEqual([['relay'], 1]);
  });

  it('a relay that did not help is reverted once, and never a second time', async () => {
    const conn = await escalateOnce(600);
    expect([conn.configurations.map((c) => c.iceTransportPolicy), conn.restarts]).toEqual([['relay', 'all'], 2]);
    // Back on the slow direct path the second escalation comes; its failure is not reverted again.
    let received = 1_000;
    for (let t = 0; t < ESCALATION_EVAL_MS * 2; t += SAMPLE_MS) {
      await answerOffer(conn);
      const onRelay = conn.configurations.at(-1)?.iceTransportPolicy === 'relay';
      conn.stats = pathStats(600, onRelay ? 'relay' : 'host', (received += 50));
      await vi.advanceTimersByTimeAsync(SAMPLE_MS);
    }
    expect(conn.configurations.map((c) => c.iceTransportPolicy)).toEqual(['relay', 'all', 'relay']);
    expect(conn.restarts).toBe(3);
  });
});

describe('offers that collide', () => {
  it.each([
    ['the polite callee answers the remote offer over its own', incomingCall(), 1, 1],
    ['the impolite caller ignores it and keeps its own', outgoingCall(), 0, 0],
  ])('%s', async (_name, call, answers, remoteOffers) => {
    const conn = await connect(call);
    // The peer's offer comes while this side's own is being made: its state is still "stable".
    void conn.onnegotiationneeded!();
    owner.onSignal({ kind: 'offer', callId: 'call-1', sdp: 'v=0\r\n' });
    await vi.advanceTimersByTimeAsync(10);
    expect([sent('rtc:out').filter((s) => s.kind === 'answer').length, conn.remoteOffers]).toEqual([
      answers,
      remoteOffers,
    ]);
    expect(sent('rtc:out').filter((s) => s.kind === 'offer')).toHaveLength(1);
  });
});

describe('a microphone that hangs', () => {
  it.each([
    ['the caller', outgoingCall()],
    ['the callee', incomingCall()],
  ])('holds %s back at most 3 s; the late track then goes on the audio sender', async (_name, call) => {
    let openMic: (s: MediaStream) => void = () => {};
    owner.tearDown();
    owner = ownerCapturing(() => new Promise((r) => (openMic = r)));
    const warn = vi.spyOn(console, 'warn');
    owner.follow(call);
    await vi.advanceTimersByTimeAsync(CAPTURE_GATE_MS - 1);
    expect(pcs).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pcs).toHaveLength(1);
    expect(warn).toHaveBeenCalledWith(
      '[callMedia] capture-kapısı tavanla açıldı — gUM hâlâ askıda (gizli-webview erteleme sınıfı)',
    );
    // The callee answers the offer without a microphone meanwhile.
    if (!call.offerer) {
      owner.onSignal({ kind: 'offer', callId: 'call-1', sdp: 'v=0\r\n' });
      await vi.advanceTimersByTimeAsync(10);
      expect(sent('rtc:out').filter((s) => s.kind === 'answer')).toHaveLength(1);
    }
    const mic = new FakeTrack('audio', 'late-mic');
    openMic(new FakeStream([mic]) as unknown as MediaStream);
    await vi.advanceTimersByTimeAsync(0);
    const audio = pc().transceivers.find((t) => t.receiver.track.kind === 'audio')!.sender;
    expect([audio.track?.label, owner.local?.getAudioTracks().map((t) => t.label)]).toEqual(['late-mic', ['late-mic']]);
  });
});

describe('ICE candidates before the remote description', () => {
  it.each([
    ['the caller applies them once the answer is set', outgoingCall(), 'answer' as const],
    ['the callee applies them once the offer is set', incomingCall(), 'offer' as const],
  ])('%s, in order, those from before the connection first', async (_name, call, kind) => {
    const ice = (candidate: string) => owner.onSignal({ kind: 'ice', callId: 'call-1', candidate: { candidate } });
    owner.follow(call);
    // The connection is still being set up: this one waits as an early signal.
    ice('c1');
    await vi.advanceTimersByTimeAsync(0);
    const conn = pc();
    if (kind === 'answer') void conn.onnegotiationneeded!();
    ice('c2');
    await vi.advanceTimersByTimeAsync(10);
    expect([conn.candidates, conn.remoteDescription]).toEqual([[], null]);
    owner.onSignal({ kind, callId: 'call-1', sdp: 'v=0\r\n' });
    ice('c3');
    await vi.advanceTimersByTimeAsync(10);
    expect([conn.remoteDescription?.type, conn.candidates]).toEqual([kind, ['c1', 'c2', 'c3']]);
  });
});

describe('devices during a screen share', () => {
  it('a camera that finishes opening after the share began does not take the screen off the wire', async () => {
    let openCamera: (s: MediaStream) => void = () => {};
    const camera = new FakeTrack('video', 'camera');
    owner.tearDown();
    owner = ownerCapturing((kind) =>
      kind === 'video'
        ? new Promise((r) => (openCamera = r))
        : Promise.resolve(new FakeStream([new FakeTrack('audio')]) as unknown as MediaStream),
    );
    const call = outgoingCall({ phase: 'active', kind: 'video', camOn: true });
    await connect(call);
    expect(await owner.startScreenShare()).toBe(true);
    openCamera(new FakeStream([camera]) as unknown as MediaStream);
    await vi.advanceTimersByTimeAsync(0);
    const video = pc().transceivers.find((t) => t.receiver.track.kind === 'video')!.sender;
    expect([video.track?.label, owner.local?.getVideoTracks().map((t) => t.label), camera.stopped]).toEqual([
      'screen',
      ['screen'],
      true,
    ]);
    // The camera was wanted when the share began: it comes back when the share ends.
    owner.stopScreenShare('user');
    expect(sent('media:screen').at(-1)).toMatchObject({ on: false, restoreCam: true });
  });

  it('a camera chosen while sharing is not sent; the camera comes back with the share ended', async () => {
    const getUserMedia = vi.fn(async () => new FakeStream([new FakeTrack('video', 'camera-2')]));
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia, enumerateDevices: async () => [] } });
    const call = outgoingCall({ phase: 'active', kind: 'video', camOn: true });
    await connect(call);
    await vi.advanceTimersByTimeAsync(0);
    expect(await owner.startScreenShare()).toBe(true);
    const video = pc().transceivers.find((t) => t.receiver.track.kind === 'video')!.sender;
    expect(video.track?.label).toBe('screen');
    owner.follow({ ...call, screenSharing: true, camOn: false });
    await owner.switchDevice('video', 'camera-2');
    expect([video.track?.label, owner.local?.getVideoTracks().map((t) => t.label), getUserMedia.mock.calls]).toEqual([
      'screen',
      ['screen'],
      [],
    ]);
    owner.stopScreenShare('user');
    const before = cameraCaptures;
    owner.follow({ ...call, screenSharing: false, camOn: true });
    await vi.advanceTimersByTimeAsync(0);
    expect([cameraCaptures - before, video.track?.label]).toEqual([1, 'video']);
  });
});

describe('a capture that settles after its call ended', () => {
  // Captures that wait until the test settles them, in the order they were asked for.
  type Waiting = { kind: 'audio' | 'video'; open: (s: MediaStream) => void; fail: (e: unknown) => void };
  let waiting: Waiting[];
  const denied = () => Object.assign(new Error('izin yok'), { name: 'NotAllowedError' });
  const stream = (kind: 'audio' | 'video', label: string) =>
    new FakeStream([new FakeTrack(kind, label)]) as unknown as MediaStream;
  // The capture asked for last of that kind.
  const next = (kind: 'audio' | 'video') => waiting.findLast((w) => w.kind === kind)!;
  const settle = (w: Waiting, how: 'open' | 'fail', label: string) => {
    waiting.splice(waiting.indexOf(w), 1);
    if (how === 'open') w.open(stream(w.kind, label));
    else w.fail(denied());
  };

  beforeEach(() => {
    waiting = [];
    owner.tearDown();
    owner = ownerCapturing((kind) => new Promise((open, fail) => waiting.push({ kind, open, fail })));
  });

  it.each([
    ['fails', 'fail' as const],
    ['opens', 'open' as const],
  ])("the first call's camera that %s late neither blocks nor reaches the next call's camera", async (_n, how) => {
    const video = (callId: string) => outgoingCall({ callId, phase: 'active', kind: 'video', camOn: true });
    owner.follow(video('call-1'));
    settle(next('audio'), 'open', 'mic-1');
    await vi.advanceTimersByTimeAsync(0);
    const first = next('video');
    owner.follow({ ...video('call-1'), phase: 'ended' });
    owner.follow(video('call-2'));
    settle(next('audio'), 'open', 'mic-2');
    await vi.advanceTimersByTimeAsync(0);
    settle(first, how, 'camera-1');
    await vi.advanceTimersByTimeAsync(0);
    // Nothing of it reached the second call, which asked for its own camera.
    expect([sent('media:error'), owner.permError, waiting.map((w) => w.kind)]).toEqual([[], null, ['video']]);
    settle(next('video'), 'open', 'camera-2');
    await vi.advanceTimersByTimeAsync(0);
    const sender = pc().transceivers.find((t) => t.receiver.track.kind === 'video')!.sender;
    expect([sender.track?.label, owner.local?.getVideoTracks().map((t) => t.label)]).toEqual([
      'camera-2',
      ['camera-2'],
    ]);
  });

  it("a microphone tried again for the first call that fails late is not the next call's failure", async () => {
    owner.follow(outgoingCall({ callId: 'call-1' }));
    settle(next('audio'), 'fail', '');
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('media:error')).toEqual([expect.objectContaining({ callId: 'call-1', kind: 'mic' })]);
    const retry = owner.retryMedia();
    const again = next('audio');
    owner.follow(outgoingCall({ callId: 'call-1', phase: 'ended' }));
    owner.follow(outgoingCall({ callId: 'call-2' }));
    settle(next('audio'), 'open', 'mic-2');
    await vi.advanceTimersByTimeAsync(0);
    settle(again, 'fail', '');
    await retry;
    expect([sent('media:error').map((e) => e.callId), owner.permError]).toEqual([['call-1'], null]);
  });
});
