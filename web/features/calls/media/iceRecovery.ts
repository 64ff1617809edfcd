// Keeps the owner's connection through network trouble: a short grace for a disconnected path,
// then fresh ICE servers from `main` and an ICE restart (by the offerer, or asked of it), a few
// attempts per outage, and the link class that `main` shows of the connection.
import type { CallState, LinkClass } from '../../../store';
import { NamedTimers } from '../shared/namedTimers';
import { peerConnectionConfig, TAG, type MediaSession } from './mediaSession';

export const DISCONNECT_GRACE_MS = 2_000;
export const RENEW_FALLBACK_MS = 2_500;
export const RESTARTS_PER_OUTAGE = 3;
export const RESTART_DELAYS_MS = [2_000, 5_000, 10_000];

// Every broadcast carries a new call object, so ICE servers are compared by what they say.
export function sameIce(a: CallState['ice'], b: CallState['ice']): boolean {
  return a === b || JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

export class IceRecovery {
  private reportedLink: LinkClass = 'good';
  private restarts = 0;
  // Attempts this outage may make: the three of its own, and one more when the peer asks for it.
  private attempts = RESTARTS_PER_OUTAGE;
  private renewPending = false;
  private iceConfigured = false;
  private disconnects = 0;
  private timers = new NamedTimers<'grace' | 'retry' | 'renew'>();

  /**
   * `iceConnected` runs each time ICE reports the connection up; `resendOffer` sends the offer
   * that still waits for its answer again, and says whether there was one.
   */
  constructor(
    private s: MediaSession,
    private iceConnected: () => void,
    private resendOffer: () => boolean,
  ) {}

  /** A new connection: late servers are still to come when the call had none at its creation. */
  open(call: CallState): void {
    this.iceConfigured = !!call.ice;
  }

  /** A parked connection taken back already has its servers. */
  resume(): void {
    this.iceConfigured = true;
  }

  /** Whether the link is reported as reconnecting. */
  get reconnecting(): boolean {
    return this.reportedLink === 'reconnecting';
  }

  /** How often ICE went disconnected or failed on this connection. */
  get iceDisconnects(): number {
    return this.disconnects;
  }

  /** Stops the timers and forgets the outage. */
  reset(): void {
    this.timers.stopAll();
    this.restarts = 0;
    this.attempts = RESTARTS_PER_OUTAGE;
    this.renewPending = false;
    this.disconnects = 0;
    this.reportedLink = 'good';
  }

  /** Follows the ICE state of the connection: a grace for a disconnect, recovery for a loss. */
  onIceState(pc: RTCPeerConnection): void {
    if (this.s.pc !== pc) return;
    const state = pc.iceConnectionState;
    if (state === 'disconnected') {
      this.disconnects++;
      if (this.timers.isRunning('grace') || this.reconnecting) return;
      this.timers.start('grace', DISCONNECT_GRACE_MS, () => {
        if (this.s.pc === pc && pc.iceConnectionState === 'disconnected') this.linkLost();
      });
    } else if (state === 'failed') {
      this.s.stats?.noteFailure();
      this.disconnects++;
      this.timers.stop('grace');
      if (!this.reconnecting) this.linkLost();
    } else if (state === 'connected' || state === 'completed') this.onConnected(true);
    this.s.changed();
  }

  /** Follows the state of the whole connection: a failure is a loss at once. */
  onConnectionState(pc: RTCPeerConnection): void {
    if (this.s.pc !== pc) return;
    if (pc.connectionState === 'failed') {
      this.s.stats?.noteFailure();
      this.timers.stop('grace');
      if (!this.reconnecting) this.linkLost();
    } else if (pc.connectionState === 'connected') this.onConnected(false);
    this.s.changed();
  }

  private onConnected(fromIce: boolean): void {
    this.timers.stopAll();
    this.restarts = 0;
    this.attempts = RESTARTS_PER_OUTAGE;
    this.renewPending = false;
    this.s.quality.resetClasses();
    if (fromIce) this.iceConnected();
    this.reportedLink = 'good';
    this.s.stats?.noteLink('good', this.s.deps.now());
    this.s.deps.emit('media:link', { callId: this.s.callId, link: 'good' });
  }

  /** Reports the link class to `main` when it changed. */
  report(link: LinkClass): void {
    if (link === this.reportedLink) return;
    this.reportedLink = link;
    this.s.stats?.noteLink(link, this.s.deps.now());
    this.s.deps.emit('media:link', { callId: this.s.callId, link });
  }

  private linkLost(): void {
    this.s.stats?.noteDisconnect();
    this.report('reconnecting');
    this.recover();
  }

  private recover(): void {
    if (!this.s.live() || this.restarts >= this.attempts) return;
    const n = this.restarts++;
    // The previous attempt's fresh servers never came: restart with the ones at hand first.
    if (this.renewPending) this.retry();
    this.renewPending = true;
    this.s.deps.emit('rtc:renew', { callId: this.s.callId });
    this.timers.start('renew', RENEW_FALLBACK_MS, () => {
      if (!this.renewPending) return;
      this.renewPending = false;
      this.retry();
    });
    this.timers.start('retry', RESTART_DELAYS_MS[Math.min(n, RESTART_DELAYS_MS.length - 1)], () => {
      const state = this.s.pc?.iceConnectionState;
      if (state !== 'connected' && state !== 'completed' && this.s.live()) this.recover();
    });
  }

  /**
   * A recovery attempt's restart. An offer that still waits for its answer during an outage was
   * most likely lost on the way, and the engine makes no new one while it waits: that offer goes
   * out again instead.
   */
  private retry(): void {
    if (!this.s.live()) return;
    if (this.s.call?.offerer && this.resendOffer()) {
      this.s.stats?.noteRestart();
      return;
    }
    this.restart();
  }

  /**
   * A connection made for a call that was already connected: this page took the call over (after
   * a reload), and the peer's offerer, still connected to the page before it as far as it knows,
   * would send no offer until its own link check gave up. The other side asks it for one, once.
   */
  takeOver(call: CallState): void {
    if (call.offerer || call.phase !== 'active') return;
    this.restart();
  }

  /** Restarts ICE: the offerer itself, the other side by asking the offerer. */
  restart(label = 'restartIce'): void {
    const pc = this.s.pc;
    if (!this.s.live() || !pc) return;
    this.s.stats?.noteRestart();
    if (this.s.call?.offerer) {
      try {
        pc.restartIce();
      } catch (error) {
        console.warn(`${TAG} ${label}:`, error);
      }
    } else this.s.deps.emit('call:nudge-out', { callId: this.s.callId });
  }

  /**
   * The realtime connection came back after signals may have been lost: a waiting offer goes out
   * again, and a link still down gets a fresh round of attempts.
   */
  onResync(payload: { callId?: unknown }): void {
    if (payload?.callId !== this.s.callId || !this.s.live()) return;
    if (this.reconnecting) {
      this.restarts = 0;
      this.attempts = RESTARTS_PER_OUTAGE;
      this.timers.stop('retry');
      this.recover();
    }
    if (this.s.call?.offerer) this.resendOffer();
  }

  /**
   * The peer asked for an ICE restart. A peer that was the one cut off asks once it is back, when
   * this side may have spent its attempts on an outage it could not see the end of: that request
   * still gets one attempt more, once per outage.
   */
  onNudgeIn(payload: { callId?: unknown }): void {
    const call = this.s.call;
    if (payload?.callId !== this.s.callId || !call?.offerer) return;
    if (call.phase !== 'connecting' && call.phase !== 'active') return;
    this.report('reconnecting');
    if (this.restarts >= this.attempts && this.attempts === RESTARTS_PER_OUTAGE) {
      this.attempts++;
      this.timers.stop('retry');
    }
    this.recover();
  }

  /** The call brought other ICE servers. */
  onIceChange(call: CallState): void {
    const pc = this.s.pc;
    if (!pc || !call.ice) return;
    const servers = (call.ice.iceServers ?? []) as RTCIceServer[];
    if (!this.iceConfigured) {
      this.iceConfigured = true;
      try {
        // Late servers join the candidates still to be gathered; a restart here would throw away
        // a negotiation that is about to connect over the candidates it already has.
        pc.setConfiguration({ ...peerConnectionConfig(call, this.s.policy), iceServers: servers });
      } catch (error) {
        console.warn(`${TAG} setConfiguration:`, error);
      }
      return;
    }
    if (!this.renewPending) return;
    this.renewPending = false;
    this.timers.stop('renew');
    try {
      pc.setConfiguration({ ...peerConnectionConfig(call, this.s.policy), iceServers: servers });
    } catch (error) {
      console.warn(`${TAG} renew setConfiguration:`, error);
    }
    this.retry();
  }
}
