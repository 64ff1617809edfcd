// The media owner of the `call-video` window: one WebRTC peer connection per live call. It follows
// the call object that `main` broadcasts, builds, parks and closes the connection, and hands the
// rest to its collaborators: the negotiation, ICE recovery and relay escalation, what is sent
// (microphone, camera, screen), the quality sampling with the video caps, and speaking detection.
// It decides nothing about the call.
import type { EventPayload } from '../../../platform/events';
import type { CallState } from '../../../store';
import type { CaptureKind } from './capture';
import { IceRecovery, sameIce } from './iceRecovery';
import { LocalMedia, type PermError } from './localMedia';
import { MediaSession, peerConnectionConfig, TAG, type MediaOwnerDeps } from './mediaSession';
import { Negotiation } from './negotiation';
import { QualitySampler } from './qualitySampler';
import { QualityTracker } from './quality';
import { RelayEscalation } from './relayEscalation';
import { isLiveCall } from '../shared/callDecisions';
import { SpeakingDetector } from './speaking';
import { CallStatsCollector } from './statsCollector';

export { browserOwnerDeps, type MediaOwnerDeps } from './mediaSession';

/** How long a microphone that does not answer may hold the connection back. */
export const CAPTURE_GATE_MS = 3_000;
export type { PermError } from './localMedia';

type RtcIn = EventPayload<'rtc:in'>;

// A telephone call held while its consult call runs: its connection stays open and silent.
interface Parked {
  callId: string;
  pc: RTCPeerConnection;
  local: MediaStream | null;
  remote: MediaStream | null;
  audioSender: RTCRtpSender | null;
}

export class MediaOwner {
  private readonly s: MediaSession;
  private readonly negotiation: Negotiation;
  private readonly recovery: IceRecovery;
  private readonly escalation: RelayEscalation;
  private readonly sampler: QualitySampler;
  private readonly media: LocalMedia;
  private readonly speaking: SpeakingDetector;
  private setupToken: symbol | null = null;
  private parked: Parked | null = null;

  constructor(
    private deps: MediaOwnerDeps,
    private onChange: () => void = () => {},
  ) {
    const s = new MediaSession(deps, () => this.onChange());
    this.s = s;
    this.negotiation = new Negotiation(s);
    this.escalation = new RelayEscalation(s, (label) => this.recovery.restart(label));
    this.recovery = new IceRecovery(
      s,
      () => this.escalation.iceConnected(),
      () => this.negotiation.resendPendingOffer(),
    );
    this.sampler = new QualitySampler(s, {
      reconnecting: () => this.recovery.reconnecting,
      sampled: () => this.escalation.consider(this.recovery.iceDisconnects),
      report: (link) => this.recovery.report(link),
      source: () => this.media.source,
      sharingScreen: () => this.media.screenSharing,
    });
    this.media = new LocalMedia(s, this.sampler);
    this.speaking = new SpeakingDetector((speaking) => deps.emit('media:speaking', { speaking }));
  }

  // What the window shows and the tests read; the collaborators keep the values.
  /** The connection of the live call, if any. */
  get pc(): RTCPeerConnection | null {
    return this.s.pc;
  }
  get callId(): string {
    return this.s.callId;
  }
  get local(): MediaStream | null {
    return this.s.local;
  }
  get remote(): MediaStream | null {
    return this.s.remote;
  }
  get mediaError(): string | null {
    return this.media.mediaError;
  }
  set mediaError(value: string | null) {
    this.media.mediaError = value;
  }
  get permError(): PermError | null {
    return this.media.permError;
  }
  set permError(value: PermError | null) {
    this.media.permError = value;
  }
  get screenSharing(): boolean {
    return this.media.screenSharing;
  }

  // ---- following the call -------------------------------------------------------------------

  /** Takes the latest broadcast call; builds, keeps or tears down the connection. */
  follow(call: CallState | null): void {
    const prev = this.s.call;
    this.s.call = call;
    const changed =
      !prev ||
      !call ||
      prev.phase !== call.phase ||
      prev.callId !== call.callId ||
      prev.parkedCallId !== call.parkedCallId;
    if (changed) this.followPhase(call);
    if (!call || !this.s.pc) return;
    if (prev && !sameIce(prev.ice, call.ice) && prev.callId === call.callId) this.recovery.onIceChange(call);
    if (!prev || prev.muted !== call.muted || changed) this.media.applyMute();
    if (!prev || changed || prev.camOn !== call.camOn || prev.kind !== call.kind) this.media.followCamera();
  }

  private followPhase(call: CallState | null): void {
    if (!call || call.phase === 'idle' || call.phase === 'ended') {
      this.tearDown();
      this.closeParked();
      return;
    }
    this.followParking(call);
    this.s.callId = call.callId;
    if (!isLiveCall(call)) return;
    this.deps.emit('media:owner-ack', { callId: call.callId, phase: call.phase });
    if (!this.s.pc && !this.setupToken) this.setup(call);
  }

  // ---- parking (a telephone call held while its consult call runs) ---------------------------

  private followParking(call: CallState): void {
    const s = this.s;
    const switching = !!s.callId && s.callId !== call.callId;
    if (switching && s.pc && call.parkedCallId === s.callId) this.park();
    else if (switching && (s.pc || this.setupToken)) this.tearDown();
    if (!s.pc && !this.setupToken && this.parked?.callId === call.callId) this.restoreParked();
    if (this.parked && this.parked.callId !== call.callId && !call.parkedCallId) this.closeParked();
  }

  // The connection stays open and silent; only this owner's hold on it is given up.
  private park(): void {
    const s = this.s;
    const pc = s.pc!;
    for (const t of s.local?.getAudioTracks() ?? []) t.enabled = false;
    this.parked = { callId: s.callId, pc, local: s.local, remote: s.remote, audioSender: s.audioSender };
    s.pc = null;
    s.local = null;
    s.remote = null;
    this.tearDown();
  }

  private restoreParked(): void {
    const s = this.s;
    const parked = this.parked!;
    this.parked = null;
    s.pc = parked.pc;
    s.callId = parked.callId;
    s.local = parked.local;
    s.remote = parked.remote;
    s.audioSender = parked.audioSender;
    s.videoSender = null;
    this.negotiation.resume();
    this.recovery.resume();
    s.quality = new QualityTracker();
    this.sampler.start(parked.pc);
    this.media.applyMute();
    if ((s.remote?.getAudioTracks().length ?? 0) > 0) this.speaking.start(s.remote);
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

  /** Whether the owner holds a call's connection or capture, current or parked. */
  get holdsMedia(): boolean {
    return !!this.s.callId || !!this.s.pc || !!this.s.local || !!this.parked;
  }

  /** The id of the parked telephone call, if any. */
  get parkedCallId(): string | null {
    return this.parked?.callId ?? null;
  }

  // ---- the connection -----------------------------------------------------------------------

  // The microphone is captured before the connection exists: this engine decides at creation
  // whether a connection may gather local addresses, and only a page that holds a capture may.
  // A microphone that hangs holds the connection back for the capture gate at most; its track
  // joins the audio sender when it comes. Signals that arrive meanwhile wait as early signals.
  private setup(call: CallState): void {
    const s = this.s;
    const token = Symbol(call.callId);
    this.setupToken = token;
    s.local = new MediaStream();
    s.remote = new MediaStream();
    this.media.clearErrors();
    const stale = () => this.setupToken !== token || s.callId !== call.callId || !isLiveCall(s.call);
    let gate: ReturnType<typeof setTimeout> | null = null;
    const connect = (track: MediaStreamTrack | null) => {
      if (gate) clearTimeout(gate);
      gate = null;
      if (!stale() && !s.pc) this.createConnection(s.call ?? call, track);
    };
    gate = setTimeout(() => {
      gate = null;
      if (stale() || s.pc) return;
      console.warn(`[callMedia] capture-kapısı tavanla açıldı — gUM hâlâ askıda (gizli-webview erteleme sınıfı)`);
      connect(null);
    }, CAPTURE_GATE_MS);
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
          track.enabled = !s.call?.muted;
          s.local?.addTrack(track);
          // The gate opened first: the connection sends nothing yet.
          if (s.audioSender && !s.audioSender.track) await s.audioSender.replaceTrack(track);
        }
      } catch (error) {
        if (stale()) return;
        this.media.reportCaptureFailure('audio', error);
      }
      connect(track);
    })();
  }

  private createConnection(call: CallState, track: MediaStreamTrack | null): void {
    const s = this.s;
    try {
      const pc = this.deps.createPeerConnection(peerConnectionConfig(call));
      s.pc = pc;
      this.recovery.open(call);
      s.quality = new QualityTracker();
      s.stats = new CallStatsCollector(this.deps.now());
      s.policy = 'all';
      this.installHandlers(pc);
      this.sampler.start(pc);
      this.negotiation.open(pc, call, track);
      this.recovery.takeOver(call);
      this.media.followCamera();
      this.onChange();
    } catch (error) {
      console.error(`${TAG} setup error:`, error);
    }
  }

  private installHandlers(pc: RTCPeerConnection): void {
    pc.ontrack = (e) => {
      const remote = this.s.remote;
      if (this.s.pc !== pc || !remote) return;
      const track = e.track;
      if (!remote.getTracks().includes(track)) remote.addTrack(track);
      track.onmute = () => this.onChange();
      track.onunmute = () => this.onChange();
      track.onended = () => {
        this.s.remote?.removeTrack(track);
        this.onChange();
      };
      if (track.kind === 'audio') this.speaking.start(this.s.remote);
      this.onChange();
    };
    pc.oniceconnectionstatechange = () => this.recovery.onIceState(pc);
    pc.onconnectionstatechange = () => this.recovery.onConnectionState(pc);
  }

  /** A signal from the peer, relayed by `main`. */
  onSignal(signal: RtcIn): void {
    this.negotiation.onSignal(signal);
  }

  /** The peer asked for an ICE restart. */
  onNudgeIn(payload: { callId?: unknown }): void {
    this.recovery.onNudgeIn(payload);
  }

  /** The realtime connection of `main` came back: signals sent meanwhile may be lost. */
  onResync(payload: { callId?: unknown }): void {
    this.recovery.onResync(payload);
  }

  /** Captures the microphone again (and the camera of a video call) after a failure. */
  retryMedia(): Promise<void> {
    return this.media.retryMedia();
  }

  /** Switches the microphone or the camera to another device. */
  switchDevice(kind: CaptureKind, deviceId: string): Promise<void> {
    return this.media.switchDevice(kind, deviceId);
  }

  /** Shares the screen in place of the camera; true when sharing. */
  startScreenShare(): Promise<boolean> {
    return this.media.startScreenShare();
  }

  /** Stops sharing the screen. */
  stopScreenShare(reason: 'user' | 'track-ended' | 'call-ended' = 'user'): void {
    this.media.stopScreenShare(reason);
  }

  // ---- tear-down ----------------------------------------------------------------------------

  /** Closes the connection and stops every local track. */
  tearDown(): void {
    const s = this.s;
    const pc = s.pc;
    this.speaking.stop();
    if (pc || s.callId) this.deps.emit('media:speaking', { speaking: false });
    this.media.stopScreenShare('call-ended');
    this.recovery.reset();
    this.escalation.reset();
    this.sampler.stop();
    if (pc && s.callId && s.stats)
      this.deps.emit('media:report', { callId: s.callId, ...s.stats.finalize(this.deps.now()) });
    s.stats = null;
    s.callId = '';
    this.negotiation.reset();
    s.audioSender = s.videoSender = null;
    this.setupToken = null;
    s.pc = null;
    try {
      pc?.close();
    } catch {
      // already closed
    }
    for (const t of s.local?.getTracks() ?? []) t.stop();
    s.local = null;
    s.remote = null;
    this.media.clearErrors();
    this.onChange();
  }
}
