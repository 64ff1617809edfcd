// The offer/answer exchange of the owner's connection over `rtc:in`/`rtc:out`. Signals are handled
// one after the other; when offers collide the callee is the polite side that takes the peer's
// offer and the caller ignores it; candidates wait for the remote description, and signals that
// come before the connection exists wait for it.
import type { EventPayload } from '../../../platform/events';
import type { CallState } from '../../../store';
import { mungeRemoteSdp } from '../shared/callDecisions';
import { TAG, type MediaSession } from './mediaSession';

type RtcIn = EventPayload<'rtc:in'>;

/** Puts the RED audio codecs first where the browser offers them. */
function preferRedCodecs(transceiver: RTCRtpTransceiver): void {
  try {
    const caps = typeof RTCRtpReceiver !== 'undefined' ? RTCRtpReceiver.getCapabilities?.('audio') : null;
    const codecs = caps?.codecs ?? [];
    const red = codecs.filter((c) => /audio\/red/i.test(c.mimeType));
    if (red.length === 0 || typeof transceiver.setCodecPreferences !== 'function') return;
    transceiver.setCodecPreferences([...red, ...codecs.filter((c) => !red.includes(c))]);
  } catch (error) {
    console.warn(`[callMedia] RED codec tercihi uygulanamadı (Opus ile sürer):`, error);
  }
}

export class Negotiation {
  private polite = false;
  private makingOffer = false;
  private pending: RTCIceCandidateInit[] = [];
  private early: RtcIn[] = [];
  private chain: Promise<void> = Promise.resolve();

  constructor(private s: MediaSession) {}

  /**
   * Negotiates on a new connection: the callee of a call between people is the polite side, the
   * offerer adds its transceivers, and the early signals of this call are handled first.
   */
  open(pc: RTCPeerConnection, call: CallState, track: MediaStreamTrack | null): void {
    this.polite = call.direction === 'in' && !call.pstn;
    this.pending = [];
    this.makingOffer = false;
    this.installHandlers(pc);
    this.chain = Promise.resolve();
    const early = this.early.filter((s) => s.callId === call.callId);
    this.early = [];
    if (call.offerer) {
      const audio = pc.addTransceiver(track ?? 'audio', { direction: 'sendrecv', streams: [this.s.local!] });
      preferRedCodecs(audio);
      this.s.audioSender = audio.sender;
      if (!call.pstn) {
        const video = pc.addTransceiver('video', { direction: 'sendrecv', streams: [this.s.local!] });
        this.s.videoSender = video.sender;
      }
    }
    for (const signal of early) this.enqueue(signal);
  }

  /** Takes a parked connection back: its negotiation was settled by the side that placed it. */
  resume(): void {
    this.polite = false;
    this.chain = Promise.resolve();
  }

  /** Forgets the waiting candidates and early signals. */
  reset(): void {
    this.pending = [];
    this.early = [];
  }

  /** A signal from the peer, relayed by `main`. */
  onSignal(signal: RtcIn): void {
    if (!signal || !this.s.callId || signal.callId !== this.s.callId) return;
    if (!this.s.pc) {
      this.early.push(signal);
      return;
    }
    this.enqueue(signal);
  }

  /** Sends the offer that waits for its answer again; false when none waits. */
  resendPendingOffer(): boolean {
    const pc = this.s.pc;
    if (!pc || this.makingOffer || pc.signalingState !== 'have-local-offer') return false;
    const sdp = pc.localDescription?.sdp;
    if (!sdp) return false;
    this.s.deps.emit('rtc:out', { kind: 'offer', callId: this.s.callId, sdp });
    return true;
  }

  private installHandlers(pc: RTCPeerConnection): void {
    const s = this.s;
    pc.onnegotiationneeded = async () => {
      if (s.pc !== pc) return;
      try {
        this.makingOffer = true;
        await pc.setLocalDescription();
        if (s.pc !== pc) return;
        s.deps.emit('rtc:out', { kind: 'offer', callId: s.callId, sdp: pc.localDescription?.sdp ?? '' });
      } catch (error) {
        console.error(`${TAG} offer error:`, error);
      } finally {
        this.makingOffer = false;
      }
    };
    pc.onicecandidate = (e) => {
      if (s.pc !== pc) return;
      if (e.candidate) {
        s.stats?.noteGathered(e.candidate.type);
        s.deps.emit('rtc:out', { kind: 'ice', callId: s.callId, candidate: e.candidate.toJSON() });
      } else if (s.call?.pstn) {
        s.deps.emit('rtc:out', { kind: 'ice', callId: s.callId, candidate: { candidate: '' } });
      }
    };
  }

  private enqueue(signal: RtcIn): void {
    const pc = this.s.pc;
    this.chain = this.chain
      .then(() => (this.s.pc === pc && pc ? this.handleSignal(pc, signal) : undefined))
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
    if (this.s.pc !== pc) return;
    this.s.deps.emit('rtc:out', { kind: 'answer', callId: this.s.callId, sdp: pc.localDescription?.sdp ?? '' });
  }

  private async flushPending(pc: RTCPeerConnection): Promise<void> {
    const list = this.pending;
    this.pending = [];
    for (const c of list) await pc.addIceCandidate(c).catch(() => {});
  }

  // The answering side sends on the transceivers the offer made, with the tracks it already holds.
  private async attachLocalMedia(pc: RTCPeerConnection): Promise<void> {
    const s = this.s;
    for (const t of pc.getTransceivers()) {
      const kind = t.receiver.track?.kind;
      if (kind !== 'audio' && kind !== 'video') continue;
      if (kind === 'audio') preferRedCodecs(t);
      const isAudio = kind === 'audio';
      if ((isAudio ? s.audioSender : s.videoSender) !== null) continue;
      if (isAudio) s.audioSender = t.sender;
      else s.videoSender = t.sender;
      t.direction = 'sendrecv';
      try {
        if (s.local) t.sender.setStreams?.(s.local);
      } catch {
        // older engines have no setStreams
      }
      const track = s.local?.getTracks().find((x) => x.kind === kind) ?? null;
      if (track && !t.sender.track) await t.sender.replaceTrack(track);
    }
  }
}
