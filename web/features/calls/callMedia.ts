// The media owner of the `call-video` window: one WebRTC peer connection per live call, its
// negotiation through `rtc:in`/`rtc:out`, ICE recovery and relay escalation, capture of the
// microphone and camera, quality sampling with the video caps, speaking detection and screen
// sharing. It follows the call object that `main` broadcasts and decides nothing about the call.
import type { EventName, EventPayload } from '../../platform/events';
import type { CallState, LinkClass } from '../../store';
import { captureMedia, getUserMediaLadder, MediaCaptureError, type CaptureKind } from './capture';
import { QualityTracker } from './quality';
import { CallStatsCollector, readCollectorStats } from './statsCollector';
import {
  captureProfileFor,
  cpuLimitedCaps,
  escalationHelped,
  hasTurnServer,
  isCaptureDenial,
  isLiveCall,
  median,
  mungeRemoteSdp,
  relayEscalationTrigger,
  videoCapsFor,
  withBitrateHeadroom,
  type Quality,
  type VideoSource,
} from './rules';

const TAG = '[callMedia]';

export const DISCONNECT_GRACE_MS = 2_000;
export const RENEW_FALLBACK_MS = 2_500;
export const RESTARTS_PER_OUTAGE = 3;
export const RESTART_DELAYS_MS = [2_000, 5_000, 10_000];
export const EARLY_PATH_CHECK_MS = 2_000;
export const EARLY_PATH_RTT_MS = 300;
export const ESCALATION_EVAL_MS = 15_000;
export const SAMPLE_MS = 2_500;
export const SPEAKING_MS = 250;
export const SPEAKING_RMS = 0.04;
export const SCREEN_CONSTRAINTS: DisplayMediaStreamOptions = {
  video: { width: { max: 1920 }, height: { max: 1080 }, frameRate: { ideal: 15, max: 15 } },
  audio: false,
};

export interface PermError {
  kind: 'mic' | 'camera';
  denied: boolean;
  noDevice: boolean;
}

/** What the owner needs from its window; tests give their own. */
export interface MediaOwnerDeps {
  emit<E extends EventName>(event: E, payload: EventPayload<E>): void;
  createPeerConnection(config: RTCConfiguration): RTCPeerConnection;
  capture(kind: CaptureKind): Promise<MediaStream>;
  getDisplayMedia: ((c: DisplayMediaStreamOptions) => Promise<MediaStream>) | null;
  now(): number;
}

export function browserOwnerDeps(emit: MediaOwnerDeps['emit']): MediaOwnerDeps {
  const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  return {
    emit,
    createPeerConnection: (config) => new RTCPeerConnection(config),
    capture: (kind) => captureMedia(kind),
    getDisplayMedia: md?.getDisplayMedia ? (c) => md.getDisplayMedia(c) : null,
    now: () => Date.now(),
  };
}

type Timer = ReturnType<typeof setTimeout>;

// Every broadcast carries a new call object, so ICE servers are compared by what they say.
function sameIce(a: CallState['ice'], b: CallState['ice']): boolean {
  return a === b || JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}
type RtcIn = EventPayload<'rtc:in'>;

/** The connection configuration: one bundle for calls between people, balanced for telephone calls. */
export function peerConnectionConfig(call: CallState, policy: RTCIceTransportPolicy = 'all'): RTCConfiguration {
  return {
    bundlePolicy: call.pstn ? 'balanced' : 'max-bundle',
    rtcpMuxPolicy: 'require',
    iceTransportPolicy: policy,
    iceServers: (call.ice?.iceServers ?? []) as RTCIceServer[],
  };
}

/** Puts the RED audio codecs first where the browser offers them. */
function preferRedCodecs(transceiver: RTCRtpTransceiver): void {
  try {
    const caps = typeof RTCRtpReceiver !== 'undefined' ? RTCRtpReceiver.getCapabilities?.('audio') : null;
    const codecs = caps?.codecs ?? [];
    const red = codecs.filter((c) => /audio\/red/i.test(c.mimeType));
    if (red.length === 0 || typeof transceiver.setCodecPreferences !== 'function') return;
    transceiver.setCodecPreferences([...red, ...codecs.filter((c) => !red.includes(c))]);
  } catch (error) {
    console.warn(`${TAG} RED codec tercihi uygulanamadı (Opus ile sürer):`, error);
  }
}

export class MediaOwner {
  pc: RTCPeerConnection | null = null;
  callId = '';
  local: MediaStream | null = null;
  remote: MediaStream | null = null;
  mediaError: string | null = null;
  permError: PermError | null = null;
  screenSharing = false;

  private call: CallState | null = null;
  private audioSender: RTCRtpSender | null = null;
  private videoSender: RTCRtpSender | null = null;
  private polite = false;
  private makingOffer = false;
  private pending: RTCIceCandidateInit[] = [];
  private early: RtcIn[] = [];
  private chain: Promise<void> = Promise.resolve();
  private iceConfigured = false;
  private reportedLink: LinkClass = 'good';
  private restarts = 0;
  private renewPending = false;
  private graceTimer: Timer | null = null;
  private retryTimer: Timer | null = null;
  private renewTimer: Timer | null = null;
  private policy: RTCIceTransportPolicy = 'all';
  private iceDisconnects = 0;
  private escalations = 0;
  private lastEscalationAt = 0;
  private escalationBaseline: { rtt: number | null; loss: number | null } = { rtt: null, loss: null };
  private reverted = false;
  private evalTimer: Timer | null = null;
  private earlyCheck: 'none' | 'scheduled' | 'done' = 'none';
  private earlyTimer: Timer | null = null;
  private setupToken: symbol | null = null;
  private quality = new QualityTracker();
  private stats: CallStatsCollector | null = null;
  private sampler: ReturnType<typeof setInterval> | null = null;
  private appliedCaps: string | null = null;
  private profile: { track: MediaStreamTrack; fps: number } | null = null;
  private screenFps: { track: MediaStreamTrack; fps: number } | null = null;
  private source: VideoSource = 'camera';
  private screenTrack: MediaStreamTrack | null = null;
  private camWasOn = false;
  private screenStarting = false;
  private camStarting = false;
  private speaking: { ctx: AudioContext; timer: ReturnType<typeof setInterval>; last: boolean } | null = null;

  constructor(
    private deps: MediaOwnerDeps,
    private onChange: () => void = () => {},
  ) {}

  // ---- following the call -------------------------------------------------------------------

  /** Takes the latest broadcast call; builds, keeps or tears down the connection. */
  follow(call: CallState | null): void {
    const prev = this.call;
    this.call = call;
    const changed =
      !prev ||
      !call ||
      prev.phase !== call.phase ||
      prev.callId !== call.callId ||
      prev.parkedCallId !== call.parkedCallId;
    if (changed) this.followPhase(call);
    if (!call || !this.pc) return;
    if (prev && !sameIce(prev.ice, call.ice) && prev.callId === call.callId) this.onIceChange(call);
    if (!prev || prev.muted !== call.muted || changed) this.applyMute();
    if (!prev || changed || prev.camOn !== call.camOn || prev.kind !== call.kind) this.followCamera();
  }

  private followPhase(call: CallState | null): void {
    if (!call || call.phase === 'idle' || call.phase === 'ended') {
      this.tearDown();
      this.closeParked();
      return;
    }
    this.followParking(call);
    this.callId = call.callId;
    if (!isLiveCall(call)) return;
    this.deps.emit('media:owner-ack', { callId: call.callId, phase: call.phase });
    if (!this.pc && !this.setupToken) this.setup(call);
  }

  // ---- parking (a telephone call held while its consult call runs) ---------------------------

  private parked: {
    callId: string;
    pc: RTCPeerConnection;
    local: MediaStream | null;
    remote: MediaStream | null;
    audioSender: RTCRtpSender | null;
  } | null = null;

  private followParking(call: CallState): void {
    const switching = !!this.callId && this.callId !== call.callId;
    if (switching && this.pc && call.parkedCallId === this.callId) this.park();
    else if (switching && (this.pc || this.setupToken)) this.tearDown();
    if (!this.pc && !this.setupToken && this.parked?.callId === call.callId) this.restoreParked();
    if (this.parked && this.parked.callId !== call.callId && !call.parkedCallId) this.closeParked();
  }

  // The connection stays open and silent; only this owner's hold on it is given up.
  private park(): void {
    const pc = this.pc!;
    for (const t of this.local?.getAudioTracks() ?? []) t.enabled = false;
    this.parked = { callId: this.callId, pc, local: this.local, remote: this.remote, audioSender: this.audioSender };
    this.pc = null;
    this.local = null;
    this.remote = null;
    this.tearDown();
  }

  private restoreParked(): void {
    const parked = this.parked!;
    this.parked = null;
    this.pc = parked.pc;
    this.callId = parked.callId;
    this.local = parked.local;
    this.remote = parked.remote;
    this.audioSender = parked.audioSender;
    this.videoSender = null;
    this.polite = false;
    this.iceConfigured = true;
    this.chain = Promise.resolve();
    this.quality = new QualityTracker();
    const pc = parked.pc;
    this.sampler = setInterval(() => void this.sampleQuality(pc), SAMPLE_MS);
    this.applyMute();
    if ((this.remote?.getAudioTracks().length ?? 0) > 0) this.startSpeaking();
    this.onChange();
  }

  private closeParked(): void {
    const parked = this.parked;
    this.parked = null;
    if (!parked) return;
    try {
      parked.pc.close();
    } catch {
      // already closed
    }
    for (const t of parked.local?.getTracks() ?? []) t.stop();
  }

  /** The id of the parked telephone call, if any. */
  get parkedCallId(): string | null {
    return this.parked?.callId ?? null;
  }

  private live(): boolean {
    return !!this.pc && isLiveCall(this.call) && this.call?.callId === this.callId;
  }

  // The microphone is captured before the connection exists: this engine decides at creation
  // whether a connection may gather local addresses, and only a page that holds a capture may.
  // Signals that arrive meanwhile wait as early signals.
  private setup(call: CallState): void {
    const token = Symbol(call.callId);
    this.setupToken = token;
    this.local = new MediaStream();
    this.remote = new MediaStream();
    this.mediaError = null;
    this.permError = null;
    const stale = () => this.setupToken !== token || this.callId !== call.callId || !isLiveCall(this.call);
    void (async () => {
      let track: MediaStreamTrack | null = null;
      try {
        const stream = await this.deps.capture('audio');
        if (stale()) {
          stream.getTracks().forEach((t) => t.stop());
          return;
        }
        track = stream.getAudioTracks()[0] ?? null;
        if (track) {
          track.enabled = !this.call?.muted;
          this.local?.addTrack(track);
        }
      } catch (error) {
        if (stale()) return;
        this.reportCaptureFailure('audio', error);
      }
      if (stale()) return;
      this.createConnection(this.call ?? call, track);
    })();
  }

  private createConnection(call: CallState, track: MediaStreamTrack | null): void {
    try {
      const pc = this.deps.createPeerConnection(peerConnectionConfig(call));
      this.pc = pc;
      this.polite = call.direction === 'in' && !call.pstn;
      this.iceConfigured = !!call.ice;
      this.pending = [];
      this.makingOffer = false;
      this.quality = new QualityTracker();
      this.stats = new CallStatsCollector(this.deps.now());
      this.policy = 'all';
      this.installHandlers(pc);
      this.sampler = setInterval(() => void this.sampleQuality(pc), SAMPLE_MS);
      this.chain = Promise.resolve();
      const early = this.early.filter((s) => s.callId === call.callId);
      this.early = [];
      if (call.offerer) {
        const audio = pc.addTransceiver(track ?? 'audio', { direction: 'sendrecv', streams: [this.local!] });
        preferRedCodecs(audio);
        this.audioSender = audio.sender;
        if (!call.pstn) {
          const video = pc.addTransceiver('video', { direction: 'sendrecv', streams: [this.local!] });
          this.videoSender = video.sender;
        }
      }
      for (const signal of early) this.enqueue(signal);
      this.followCamera();
      this.onChange();
    } catch (error) {
      console.error(`${TAG} setup error:`, error);
    }
  }

  private installHandlers(pc: RTCPeerConnection): void {
    pc.onnegotiationneeded = async () => {
      if (this.pc !== pc) return;
      try {
        this.makingOffer = true;
        await pc.setLocalDescription();
        if (this.pc !== pc) return;
        this.deps.emit('rtc:out', { kind: 'offer', callId: this.callId, sdp: pc.localDescription?.sdp ?? '' });
      } catch (error) {
        console.error(`${TAG} offer error:`, error);
      } finally {
        this.makingOffer = false;
      }
    };
    pc.onicecandidate = (e) => {
      if (this.pc !== pc) return;
      if (e.candidate) {
        this.stats?.noteGathered(e.candidate.type);
        this.deps.emit('rtc:out', { kind: 'ice', callId: this.callId, candidate: e.candidate.toJSON() });
      } else if (this.call?.pstn) {
        this.deps.emit('rtc:out', { kind: 'ice', callId: this.callId, candidate: { candidate: '' } });
      }
    };
    pc.ontrack = (e) => {
      if (this.pc !== pc || !this.remote) return;
      const track = e.track;
      if (!this.remote.getTracks().includes(track)) this.remote.addTrack(track);
      track.onmute = () => this.onChange();
      track.onunmute = () => this.onChange();
      track.onended = () => {
        this.remote?.removeTrack(track);
        this.onChange();
      };
      if (track.kind === 'audio') this.startSpeaking();
      this.onChange();
    };
    pc.oniceconnectionstatechange = () => this.onIceState(pc);
    pc.onconnectionstatechange = () => {
      if (this.pc !== pc) return;
      if (pc.connectionState === 'failed') {
        this.stats?.noteFailure();
        this.stopTimer('grace');
        if (this.reportedLink !== 'reconnecting') this.linkLost();
      } else if (pc.connectionState === 'connected') this.onConnected(false);
      this.onChange();
    };
  }

  // ---- signals ------------------------------------------------------------------------------

  /** A signal from the peer, relayed by `main`. */
  onSignal(signal: RtcIn): void {
    if (!signal || !this.callId || signal.callId !== this.callId) return;
    if (!this.pc) {
      this.early.push(signal);
      return;
    }
    this.enqueue(signal);
  }

  private enqueue(signal: RtcIn): void {
    const pc = this.pc;
    this.chain = this.chain
      .then(() => (this.pc === pc && pc ? this.handleSignal(pc, signal) : undefined))
      .catch((error) => console.error(`${TAG} signal error:`, error));
  }

  private async handleSignal(pc: RTCPeerConnection, s: RtcIn): Promise<void> {
    if (s.kind === 'ice') {
      const candidate = s.candidate as RTCIceCandidateInit | undefined;
      if (!candidate) return;
      if (pc.remoteDescription) await pc.addIceCandidate(candidate).catch(() => {});
      else this.pending.push(candidate);
      return;
    }
    if (s.kind === 'answer') {
      if (pc.signalingState !== 'have-local-offer') return;
      await pc.setRemoteDescription({ type: 'answer', sdp: mungeRemoteSdp(s.sdp) });
      await this.flushPending(pc);
      return;
    }
    const collision = this.makingOffer || pc.signalingState !== 'stable';
    if (collision && !this.polite) return;
    await pc.setRemoteDescription({ type: 'offer', sdp: mungeRemoteSdp(s.sdp) });
    await this.flushPending(pc);
    await this.attachLocalMedia(pc);
    await pc.setLocalDescription();
    if (this.pc !== pc) return;
    this.deps.emit('rtc:out', { kind: 'answer', callId: this.callId, sdp: pc.localDescription?.sdp ?? '' });
  }

  private async flushPending(pc: RTCPeerConnection): Promise<void> {
    const list = this.pending;
    this.pending = [];
    for (const c of list) await pc.addIceCandidate(c).catch(() => {});
  }

  private async attachLocalMedia(pc: RTCPeerConnection): Promise<void> {
    for (const t of pc.getTransceivers()) {
      const kind = t.receiver.track?.kind;
      if (kind !== 'audio' && kind !== 'video') continue;
      if (kind === 'audio') preferRedCodecs(t);
      const isAudio = kind === 'audio';
      if ((isAudio ? this.audioSender : this.videoSender) !== null) continue;
      if (isAudio) this.audioSender = t.sender;
      else this.videoSender = t.sender;
      t.direction = 'sendrecv';
      try {
        if (this.local) t.sender.setStreams?.(this.local);
      } catch {
        // older engines have no setStreams
      }
      const track = this.local?.getTracks().find((x) => x.kind === kind) ?? null;
      if (track && !t.sender.track) await t.sender.replaceTrack(track);
    }
  }

  // ---- ICE health and recovery --------------------------------------------------------------

  private stopTimer(name: 'grace' | 'retry' | 'renew'): void {
    const key = `${name}Timer` as 'graceTimer' | 'retryTimer' | 'renewTimer';
    const t = this[key];
    if (t) clearTimeout(t);
    this[key] = null;
  }

  private onIceState(pc: RTCPeerConnection): void {
    if (this.pc !== pc) return;
    const state = pc.iceConnectionState;
    if (state === 'disconnected') {
      this.iceDisconnects++;
      if (this.graceTimer || this.reportedLink === 'reconnecting') return;
      this.graceTimer = setTimeout(() => {
        this.graceTimer = null;
        if (this.pc === pc && pc.iceConnectionState === 'disconnected') this.linkLost();
      }, DISCONNECT_GRACE_MS);
    } else if (state === 'failed') {
      this.stats?.noteFailure();
      this.iceDisconnects++;
      this.stopTimer('grace');
      if (this.reportedLink !== 'reconnecting') this.linkLost();
    } else if (state === 'connected' || state === 'completed') this.onConnected(true);
    this.onChange();
  }

  private onConnected(fromIce: boolean): void {
    this.stopTimer('grace');
    this.stopTimer('retry');
    this.stopTimer('renew');
    this.restarts = 0;
    this.renewPending = false;
    this.quality.resetClasses();
    if (fromIce && this.earlyCheck === 'none') {
      this.earlyCheck = 'scheduled';
      const pc = this.pc;
      this.earlyTimer = setTimeout(() => void this.earlyPathCheck(pc), EARLY_PATH_CHECK_MS);
    }
    this.reportedLink = 'good';
    this.stats?.noteLink('good', this.deps.now());
    this.deps.emit('media:link', { callId: this.callId, link: 'good' });
  }

  private report(link: LinkClass): void {
    if (link === this.reportedLink) return;
    this.reportedLink = link;
    this.stats?.noteLink(link, this.deps.now());
    this.deps.emit('media:link', { callId: this.callId, link });
  }

  private linkLost(): void {
    this.stats?.noteDisconnect();
    this.report('reconnecting');
    this.recover();
  }

  private recover(): void {
    if (!this.live() || this.restarts >= RESTARTS_PER_OUTAGE) return;
    const n = this.restarts++;
    // The previous attempt's fresh servers never came: restart with the ones at hand first.
    if (this.renewPending) this.restart();
    this.renewPending = true;
    this.deps.emit('rtc:renew', { callId: this.callId });
    this.stopTimer('renew');
    this.renewTimer = setTimeout(() => {
      this.renewTimer = null;
      if (!this.renewPending) return;
      this.renewPending = false;
      this.restart();
    }, RENEW_FALLBACK_MS);
    this.stopTimer('retry');
    this.retryTimer = setTimeout(
      () => {
        this.retryTimer = null;
        const state = this.pc?.iceConnectionState;
        if (state !== 'connected' && state !== 'completed' && this.live()) this.recover();
      },
      RESTART_DELAYS_MS[Math.min(n, RESTART_DELAYS_MS.length - 1)],
    );
  }

  private restart(label = 'restartIce'): void {
    if (!this.live() || !this.pc) return;
    this.stats?.noteRestart();
    if (this.call?.offerer) {
      try {
        this.pc.restartIce();
      } catch (error) {
        console.warn(`${TAG} ${label}:`, error);
      }
    } else this.deps.emit('call:nudge-out', { callId: this.callId });
  }

  /** The peer asked for an ICE restart. */
  onNudgeIn(payload: { callId?: unknown }): void {
    const call = this.call;
    if (payload?.callId !== this.callId || !call?.offerer) return;
    if (call.phase !== 'connecting' && call.phase !== 'active') return;
    this.report('reconnecting');
    this.recover();
  }

  private onIceChange(call: CallState): void {
    const pc = this.pc;
    if (!pc || !call.ice) return;
    const servers = (call.ice.iceServers ?? []) as RTCIceServer[];
    if (!this.iceConfigured) {
      this.iceConfigured = true;
      try {
        // Late servers join the candidates still to be gathered; a restart here would throw away
        // a negotiation that is about to connect over the candidates it already has.
        pc.setConfiguration({ ...peerConnectionConfig(call, this.policy), iceServers: servers });
      } catch (error) {
        console.warn(`${TAG} setConfiguration:`, error);
      }
      return;
    }
    if (!this.renewPending) return;
    this.renewPending = false;
    this.stopTimer('renew');
    try {
      pc.setConfiguration({ ...peerConnectionConfig(call, this.policy), iceServers: servers });
    } catch (error) {
      console.warn(`${TAG} renew setConfiguration:`, error);
    }
    this.restart();
  }

  // ---- relay escalation ---------------------------------------------------------------------

  private async earlyPathCheck(pc: RTCPeerConnection | null): Promise<void> {
    this.earlyCheck = 'done';
    if (!pc || this.pc !== pc) return;
    try {
      const stats = await pc.getStats();
      let rtt: number | null = null;
      let local: Record<string, unknown> | undefined;
      stats.forEach((s: Record<string, unknown>) => {
        if (s.type === 'candidate-pair' && (s.nominated || s.selected) && typeof s.currentRoundTripTime === 'number') {
          rtt = s.currentRoundTripTime * 1000;
          local = stats.get(String(s.localCandidateId));
        }
      });
      if (rtt === null || !local || local.candidateType === 'relay') return;
      if (!hasTurnServer(this.call?.ice)) return;
      if (String(local.networkType ?? '').toLowerCase() === 'vpn') this.escalate('vpn-path');
      else if (rtt > EARLY_PATH_RTT_MS) this.escalate('early-rtt');
    } catch {
      // statistics are optional
    }
  }

  private escalate(trigger: string): void {
    const pc = this.pc;
    if (!pc || !this.call) return;
    this.escalations++;
    this.lastEscalationAt = this.deps.now();
    this.escalationBaseline = { rtt: median(this.quality.rttWindow), loss: median(this.quality.lossWindow) };
    console.warn(`${TAG} «KALİTE-2» TURN relay tırmanması #${this.escalations} (tetik=${trigger})`);
    this.policy = 'relay';
    try {
      pc.setConfiguration(peerConnectionConfig(this.call, 'relay'));
    } catch (error) {
      console.warn(`${TAG} setConfiguration(relay) başarısız (restart yine denenir):`, error);
    }
    this.restart('escalate restartIce');
    if (this.evalTimer) return;
    this.evalTimer = setTimeout(() => {
      this.evalTimer = null;
      this.evaluateEscalation(pc);
    }, ESCALATION_EVAL_MS);
  }

  private evaluateEscalation(pc: RTCPeerConnection): void {
    if (this.pc !== pc || !this.call) return;
    const now = { rtt: median(this.quality.rttWindow), loss: median(this.quality.lossWindow) };
    if (escalationHelped(this.escalationBaseline, now) || this.quality.path !== 'relay' || this.reverted) return;
    this.reverted = true;
    console.warn(`${TAG} «KALİTE-2»: relay iyileştirmedi — doğrudan yola TEK geri dönüş`);
    this.policy = 'all';
    try {
      pc.setConfiguration(peerConnectionConfig(this.call, 'all'));
    } catch (error) {
      console.warn(`${TAG} setConfiguration(all) başarısız (restart yine denenir):`, error);
    }
    this.restart('revert restartIce');
  }

  // ---- quality ------------------------------------------------------------------------------

  private async sampleQuality(pc: RTCPeerConnection): Promise<void> {
    if (this.pc !== pc || !this.live() || this.reportedLink === 'reconnecting') return;
    const state = pc.iceConnectionState;
    if (state !== 'connected' && state !== 'completed') return;
    let stats: RTCStatsReport;
    try {
      stats = await pc.getStats();
    } catch {
      return;
    }
    if (this.pc !== pc) return;
    const r = this.quality.sample(stats as never, this.deps.now());
    void this.applyCaps();
    if (r.loss === null) return;
    this.collect(stats, r);
    const trigger = relayEscalationTrigger({
      path: this.quality.path,
      hasTurn: hasTurnServer(this.call?.ice),
      attempts: this.escalations,
      lastAttemptAt: this.lastEscalationAt,
      now: this.deps.now(),
      iceDisconnects: this.iceDisconnects,
      rttWindow: this.quality.rttWindow,
      baselineRtt: this.quality.baselineRtt,
      highLossSince: this.quality.highLossSince,
      bandwidthLimited: this.quality.limitation === 'bandwidth',
    });
    if (trigger) this.escalate(trigger);
    if (r.audioCommitted) this.report(r.audioCommitted);
    if (r.videoCommitted) void this.applyCaps();
  }

  // Hands one sample to the quality collector of the connection.
  private collect(
    stats: RTCStatsReport,
    r: { rtt: number | null; jitter: number | null; loss: number | null; txLoss: number | null },
  ): void {
    const collector = this.stats;
    if (!collector) return;
    const reading = readCollectorStats(stats as never);
    collector.noteSample(r.rtt, r.jitter, r.loss);
    if (reading.pair) collector.noteSelectedPair(reading.pair.local, reading.pair.remote, reading.pair.protocol);
    collector.notePerceptual({ ...reading.perceptual, ...(r.txLoss !== null ? { txLoss: r.txLoss } : {}) });
    if (this.screenSharing) collector.noteScreenSample(reading.screen);
  }

  private async applyCaps(): Promise<void> {
    const sender = this.videoSender;
    const track = sender?.track;
    if (!sender || !track) return;
    const cls: Quality = this.quality.video.cls;
    const path = this.quality.path ?? 'direct';
    const cap =
      this.quality.limitation === 'cpu' ? cpuLimitedCaps(path, this.source) : videoCapsFor(cls, path, this.source);
    if (this.source === 'screen') {
      const fps = cap.maxFramerate ?? 15;
      if (this.screenFps?.track !== track || this.screenFps.fps !== fps) {
        try {
          await track.applyConstraints({ frameRate: { ideal: fps, max: fps } });
          this.screenFps = { track, fps };
        } catch (error) {
          console.warn(`${TAG} ekran fps applyConstraints:`, error);
        }
      }
    } else {
      const fps = cap.maxFramerate ?? 30;
      if (this.profile?.track !== track || this.profile.fps !== fps) {
        if (!this.profile && fps === 30) this.profile = { track, fps };
        else {
          try {
            await track.applyConstraints(captureProfileFor(cap.maxFramerate));
            this.profile = { track, fps };
          } catch (error) {
            console.warn(`${TAG} yakalama profili applyConstraints:`, error);
          }
        }
      }
    }
    const bitrate = withBitrateHeadroom(cap.maxBitrate);
    const key = `${bitrate}:${cap.maxFramerate ?? 0}${this.source === 'screen' ? ':screen' : ''}`;
    if (key === this.appliedCaps) return;
    try {
      const params = sender.getParameters();
      if (!params.encodings || params.encodings.length === 0) return;
      for (const e of params.encodings) {
        e.maxBitrate = bitrate;
        if (cap.maxFramerate) e.maxFramerate = cap.maxFramerate;
        else delete e.maxFramerate;
      }
      (params as RTCRtpSendParameters & { degradationPreference?: string }).degradationPreference =
        this.source === 'camera' ? 'maintain-framerate' : 'maintain-resolution';
      await sender.setParameters(params);
      this.appliedCaps = key;
    } catch (error) {
      this.appliedCaps = null;
      console.warn(`${TAG} video cap setParameters:`, error);
    }
  }

  // ---- capture, mute and camera -------------------------------------------------------------

  private reportCaptureFailure(kind: CaptureKind, error: unknown): void {
    const e = error instanceof MediaCaptureError ? error : new MediaCaptureError(error, false);
    const denied = isCaptureDenial(e.name);
    const noDevice = !denied && e.noDevice;
    this.mediaError = e.message;
    this.permError = { kind: kind === 'audio' ? 'mic' : 'camera', denied, noDevice };
    this.deps.emit('media:error', {
      callId: this.callId,
      kind: kind === 'audio' ? 'mic' : 'camera',
      denied,
      errName: e.name,
      noDevice,
    });
    this.onChange();
  }

  private applyMute(): void {
    const muted = this.call?.muted === true;
    for (const t of this.local?.getAudioTracks() ?? []) t.enabled = !muted;
  }

  private followCamera(): void {
    const call = this.call;
    if (!this.pc || !call || (call.phase !== 'connecting' && call.phase !== 'active') || this.source !== 'camera')
      return;
    const hasVideo = (this.local?.getVideoTracks().length ?? 0) > 0;
    if (call.kind === 'video' && call.camOn && !hasVideo) void this.startCamera();
    else if ((!call.camOn || call.kind !== 'video') && hasVideo) this.stopCamera();
  }

  private async startCamera(): Promise<void> {
    if (this.camStarting) return;
    this.camStarting = true;
    const pc = this.pc;
    try {
      const stream = await this.deps.capture('video');
      const track = stream.getVideoTracks()[0];
      const call = this.call;
      if (!track || this.pc !== pc || !this.live() || !call?.camOn || call.kind !== 'video') {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      this.local?.addTrack(track);
      await this.sendVideo(track);
      this.appliedCaps = null;
      void this.applyCaps();
    } catch (error) {
      this.reportCaptureFailure('video', error);
    } finally {
      this.camStarting = false;
      this.onChange();
    }
  }

  private async sendVideo(track: MediaStreamTrack): Promise<void> {
    const pc = this.pc;
    if (!pc) return;
    if (this.videoSender) {
      await this.videoSender.replaceTrack(track);
      return;
    }
    if (!pc.remoteDescription) return;
    const free = pc.getTransceivers().find((t) => t.receiver.track?.kind === 'video' && !t.sender.track);
    if (free) {
      free.direction = 'sendrecv';
      this.videoSender = free.sender;
      await free.sender.replaceTrack(track);
      return;
    }
    const added = pc.addTransceiver(track, { direction: 'sendrecv', streams: this.local ? [this.local] : [] });
    this.videoSender = added.sender;
  }

  private stopCamera(): void {
    void this.videoSender?.replaceTrack(null).catch(() => {});
    for (const t of this.local?.getVideoTracks() ?? []) {
      t.stop();
      this.local?.removeTrack(t);
    }
    this.onChange();
  }

  /** Captures the microphone again (and the camera of a video call) after a failure. */
  async retryMedia(): Promise<void> {
    if (!this.live()) return;
    this.mediaError = null;
    this.permError = null;
    this.onChange();
    if ((this.local?.getAudioTracks().length ?? 0) === 0) {
      const pc = this.pc;
      try {
        const stream = await this.deps.capture('audio');
        const track = stream.getAudioTracks()[0];
        if (this.pc !== pc || !track) {
          stream.getTracks().forEach((t) => t.stop());
          return;
        }
        track.enabled = !this.call?.muted;
        this.local?.addTrack(track);
        await this.audioSender?.replaceTrack(track);
      } catch (error) {
        this.reportCaptureFailure('audio', error);
        return;
      }
    }
    this.followCamera();
  }

  /** Switches the microphone or the camera to another device. */
  async switchDevice(kind: CaptureKind, deviceId: string): Promise<void> {
    if (!this.live()) return;
    // While the screen is shared the stored choice only applies when the camera comes back.
    if (kind === 'video' && (this.source !== 'camera' || this.screenStarting)) return;
    if (kind === 'video' && (this.local?.getVideoTracks().length ?? 0) === 0) return;
    const pc = this.pc;
    try {
      const stream = await getUserMediaLadder(kind, deviceId);
      const track = kind === 'audio' ? stream.getAudioTracks()[0] : stream.getVideoTracks()[0];
      if (this.pc !== pc || !this.live() || !track || (kind === 'video' && this.source !== 'camera')) {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      if (kind === 'audio') track.enabled = !this.call?.muted;
      await (kind === 'audio' ? this.audioSender : this.videoSender)?.replaceTrack(track);
      for (const old of this.local?.getTracks().filter((t) => t.kind === kind) ?? []) {
        old.stop();
        this.local?.removeTrack(old);
      }
      this.local?.addTrack(track);
      this.onChange();
    } catch (error) {
      console.warn(`${TAG} switchTrack:`, error);
    }
  }

  // ---- screen sharing -----------------------------------------------------------------------

  /** Shares the screen in place of the camera; true when sharing. */
  async startScreenShare(): Promise<boolean> {
    const call = this.call;
    if (!this.pc || !call || (call.phase !== 'connecting' && call.phase !== 'active') || call.kind !== 'video')
      return false;
    if (this.screenStarting) return false;
    if (this.screenSharing) return true;
    if (!this.deps.getDisplayMedia) return false;
    this.screenStarting = true;
    const pc = this.pc;
    try {
      const stream = await this.deps.getDisplayMedia(SCREEN_CONSTRAINTS);
      const track = stream.getVideoTracks()[0];
      if (!track) return false;
      if (this.pc !== pc || this.call?.callId !== call.callId) {
        stream.getTracks().forEach((t) => t.stop());
        return false;
      }
      track.contentHint = 'detail';
      const cams = this.local?.getVideoTracks() ?? [];
      this.camWasOn = cams.length > 0;
      for (const t of cams) {
        t.stop();
        this.local?.removeTrack(t);
      }
      this.local?.addTrack(track);
      this.screenTrack = track;
      this.source = 'screen';
      this.appliedCaps = null;
      this.profile = null;
      this.screenFps = null;
      await this.sendVideo(track);
      track.onended = () => this.stopScreenShare('track-ended');
      this.stats?.noteScreenStart(this.deps.now());
      this.screenSharing = true;
      void this.applyCaps();
      this.deps.emit('media:screen', { callId: this.callId, on: true });
      return true;
    } catch {
      return false;
    } finally {
      this.screenStarting = false;
      this.onChange();
    }
  }

  /** Stops sharing the screen. */
  stopScreenShare(reason: 'user' | 'track-ended' | 'call-ended' = 'user'): void {
    const track = this.screenTrack;
    if (!track) return;
    this.stats?.noteScreenStop(this.deps.now(), reason);
    track.onended = null;
    track.stop();
    this.local?.removeTrack(track);
    this.screenTrack = null;
    this.source = 'camera';
    this.screenSharing = false;
    this.appliedCaps = null;
    this.screenFps = null;
    if (reason !== 'call-ended') {
      void this.videoSender?.replaceTrack(null).catch(() => {});
      this.deps.emit('media:screen', { callId: this.callId, on: false, reason, restoreCam: this.camWasOn });
    }
    this.onChange();
  }

  // ---- speaking detection -------------------------------------------------------------------

  private startSpeaking(): void {
    this.stopSpeaking();
    try {
      const remote = this.remote;
      if (!remote || typeof AudioContext === 'undefined') return;
      const ctx = new AudioContext();
      void ctx.resume().catch(() => {});
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 512;
      ctx.createMediaStreamSource(remote).connect(analyser);
      const buf = new Uint8Array(analyser.fftSize);
      const state = { ctx, last: false, timer: 0 as unknown as ReturnType<typeof setInterval> };
      state.timer = setInterval(() => {
        analyser.getByteTimeDomainData(buf);
        let sum = 0;
        for (const v of buf) sum += ((v - 128) / 128) ** 2;
        const speaking = Math.sqrt(sum / buf.length) > SPEAKING_RMS;
        if (speaking === state.last) return;
        state.last = speaking;
        this.deps.emit('media:speaking', { speaking });
      }, SPEAKING_MS);
      this.speaking = state;
    } catch {
      // no speaking indicator then
    }
  }

  private stopSpeaking(): void {
    const s = this.speaking;
    this.speaking = null;
    if (!s) return;
    clearInterval(s.timer);
    void s.ctx.close().catch(() => {});
  }

  // ---- tear-down ----------------------------------------------------------------------------

  /** Closes the connection and stops every local track. */
  tearDown(): void {
    const pc = this.pc;
    this.stopSpeaking();
    if (pc || this.callId) this.deps.emit('media:speaking', { speaking: false });
    this.stopScreenShare('call-ended');
    for (const name of ['grace', 'retry', 'renew'] as const) this.stopTimer(name);
    for (const t of [this.evalTimer, this.earlyTimer]) if (t) clearTimeout(t);
    this.evalTimer = this.earlyTimer = null;
    if (this.sampler) clearInterval(this.sampler);
    this.sampler = null;
    if (pc && this.callId && this.stats)
      this.deps.emit('media:report', { callId: this.callId, ...this.stats.finalize(this.deps.now()) });
    this.stats = null;
    this.callId = '';
    this.pending = [];
    this.early = [];
    this.audioSender = this.videoSender = null;
    this.appliedCaps = null;
    this.profile = null;
    this.restarts = 0;
    this.renewPending = false;
    this.iceDisconnects = 0;
    this.escalations = 0;
    this.reverted = false;
    this.earlyCheck = 'none';
    this.reportedLink = 'good';
    this.setupToken = null;
    this.pc = null;
    try {
      pc?.close();
    } catch {
      // already closed
    }
    for (const t of this.local?.getTracks() ?? []) t.stop();
    this.local = null;
    this.remote = null;
    this.mediaError = null;
    this.permError = null;
    this.onChange();
  }
}
