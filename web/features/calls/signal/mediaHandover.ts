// The hand-over of a live call to the media owner in `call-video`: the peer's WebRTC signals wait
// in a buffer until the owner acknowledged the call, a silent owner gets the call again and then
// a reload of its window, and an owner that was reloaded mid-call takes the call over afresh.
import type { EventPayload } from '../../../platform/events';
import type { CallState } from '../../../store';
import { NamedTimers } from '../shared/namedTimers';
import { isLiveCall } from '../shared/callDecisions';
import { TAG, type CallSignalDeps, type Payload } from './signalDeps';

export const OWNER_REBROADCAST_MS = 700;
export const OWNER_REVIVE_MS = 2_100;
export const SIGNAL_BUFFER_MAX = 64;

type RtcIn = EventPayload<'rtc:in'>;

/** What the hand-over needs of the call module. */
export interface HandoverHost {
  deps(): CallSignalDeps;
  current(): CallState;
  /** Sends the call (by default the current one) to the windows again. */
  rebroadcast(call?: CallState): void;
  /** Notes that the server showed life for the call. */
  touch(callId: string): void;
}

interface Handshake {
  callId: string;
  acked: boolean;
  revived: boolean;
}

const NO_HANDSHAKE: Handshake = { callId: '', acked: false, revived: false };

export class MediaHandover {
  private handshake: Handshake = { ...NO_HANDSHAKE };
  private buffer: RtcIn[] = [];
  private timers = new NamedTimers<'rebroadcast' | 'revive'>();

  constructor(private host: HandoverHost) {}

  /** Puts the hand-over back to its start. */
  reset(): void {
    this.timers.stopAll();
    this.handshake = { ...NO_HANDSHAKE };
    this.buffer = [];
  }

  /** The handshake and the buffered signals, as they are now. */
  snapshot(): { handshake: Handshake; buffer: RtcIn[] } {
    return { handshake: { ...this.handshake }, buffer: [...this.buffer] };
  }

  /** Follows a broadcast call: a new live call starts its handshake with the owner. */
  track(call: CallState): void {
    if (!isLiveCall(call) || !call.callId) {
      this.handshake = { ...NO_HANDSHAKE };
      this.timers.stopAll();
      this.keepSignalsOf(call.phase === 'idle' || call.phase === 'ended' ? '' : call.callId);
      return;
    }
    if (call.callId === this.handshake.callId) return;
    this.handshake = { callId: call.callId, acked: false, revived: false };
    this.keepSignalsOf(call.callId);
    this.armWatchdog();
  }

  // Signals that arrived for this call before its hand-over was armed stay buffered for the owner;
  // only those of other calls are dropped.
  private keepSignalsOf(callId: string): void {
    this.buffer = callId ? this.buffer.filter((s) => s.callId === callId) : [];
  }

  private stillSilent(callId: string): boolean {
    const call = this.host.current();
    const h = this.handshake;
    return isLiveCall(call) && call.callId === callId && h.callId === callId && !h.acked;
  }

  private armWatchdog(): void {
    const callId = this.handshake.callId;
    this.timers.stopAll();
    this.timers.start('rebroadcast', OWNER_REBROADCAST_MS, () => {
      if (!this.stillSilent(callId)) return;
      console.warn(`[arama] medya-sahibi ack GECİKTİ — call:state yeniden yayınlanıyor`, callId);
      this.host.rebroadcast();
    });
    this.timers.start('revive', OWNER_REVIVE_MS, () => {
      if (!this.stillSilent(callId) || this.handshake.revived) return;
      this.handshake = { ...this.handshake, revived: true };
      console.warn(`${TAG} medya-sahibi CEVAPSIZ — call-video webview diriltiliyor (webview_reload)`, callId);
      this.host
        .deps()
        .reloadOwner()
        .catch((error) => console.error(`[arama] webview_reload BAŞARISIZ — kurulum-watchdog son emniyet:`, error));
    });
  }

  /** The owner took the call over: the buffered signals of this call go to it in their order. */
  onAck(payload: { callId?: unknown }): void {
    const h = this.handshake;
    if (typeof payload?.callId !== 'string' || payload.callId !== h.callId || !h.callId) return;
    const callId = h.callId;
    if (h.revived && !h.acked) console.info(`[arama] medya-sahibi REVIVE ile toparlandı`, callId);
    this.handshake = { ...h, acked: true };
    this.timers.stopAll();
    const mine = this.buffer.filter((s) => s.callId === callId);
    this.buffer = [];
    if (mine.length === 0) return;
    console.info(`[arama] tamponlanmış rtc sinyalleri medya sahibine boşaltılıyor`, { callId, adet: mine.length });
    for (const signal of mine) this.host.deps().broadcast('rtc:in', signal);
  }

  /**
   * The owner's page unloads: until a new page takes the call over, signals wait in the buffer,
   * and a page that never comes is revived as a silent owner is.
   */
  onOwnerGone(payload: { callId?: unknown }): void {
    const h = this.handshake;
    if (!h.callId || payload?.callId !== h.callId || !h.acked) return;
    this.handshake = { ...h, acked: false };
    console.warn(`${TAG} medya-sahibi sayfası kapanıyor — teslim tampona döndü, taze ack bekleniyor`, h.callId);
    this.armWatchdog();
  }

  /** A call window asked for the call again; a reloaded owner hands the call back to the buffer. */
  onStateRequest(payload: { win?: unknown }): void {
    const call = this.host.current();
    if (call.phase === 'idle') return;
    const win = String(payload?.win ?? '');
    const h = this.handshake;
    if (win === 'call-video' && isLiveCall(call) && call.callId === h.callId && h.acked) {
      this.handshake = { ...h, acked: false };
      console.warn(
        `[arama] medya-sahibi ARAMA ORTASINDA yeniden doğdu — teslim tampona döndü, taze ack bekleniyor`,
        call.callId,
      );
      this.armWatchdog();
    }
    console.info(`[arama] pencere durum istedi — call:state yeniden yayınlanıyor`, win, call.callId, call.phase);
    this.host.rebroadcast(call);
  }

  /** A signal from the peer: to the owner at once once it acknowledged the call, else into the buffer. */
  onRtc(kind: 'offer' | 'answer' | 'ice', payload: Payload): void {
    const call = this.host.current();
    if (!call.callId || payload?.callId !== call.callId) return;
    this.host.touch(call.callId);
    const signal: RtcIn = { kind, callId: call.callId };
    if (typeof payload.sdp === 'string') signal.sdp = payload.sdp;
    if (payload.candidate !== undefined) signal.candidate = payload.candidate;
    if (this.handshake.acked && this.handshake.callId === call.callId) {
      this.host.deps().broadcast('rtc:in', signal);
      return;
    }
    this.buffer.push(signal);
    if (this.buffer.length > SIGNAL_BUFFER_MAX) this.buffer.splice(0, this.buffer.length - SIGNAL_BUFFER_MAX);
  }
}
