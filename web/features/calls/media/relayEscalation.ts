// Moves a poor direct path onto the TURN relay: early when the first path is slow or runs over a
// VPN, later when the quality samples say so; a relay that did not help is given up once, back to
// the direct path.
import type { CallState } from '../../../store';
import { escalationHelped, hasTurnServer, median, relayEscalationTrigger } from '../shared/callDecisions';
import { NamedTimers } from '../shared/namedTimers';
import { peerConnectionConfig, TAG, type MediaSession } from './mediaSession';

export const EARLY_PATH_CHECK_MS = 2_000;
export const EARLY_PATH_RTT_MS = 300;
export const ESCALATION_EVAL_MS = 15_000;

export class RelayEscalation {
  private escalations = 0;
  private lastEscalationAt = 0;
  private baseline: { rtt: number | null; loss: number | null } = { rtt: null, loss: null };
  private reverted = false;
  private earlyCheck: 'none' | 'scheduled' | 'done' = 'none';
  private timers = new NamedTimers<'eval' | 'early'>();

  /** `restart` restarts ICE with a label for its log. */
  constructor(
    private s: MediaSession,
    private restart: (label: string) => void,
  ) {}

  /** ICE is up: the first time on this connection, its path is checked shortly after. */
  iceConnected(): void {
    if (this.earlyCheck !== 'none') return;
    this.earlyCheck = 'scheduled';
    const pc = this.s.pc;
    this.timers.start('early', EARLY_PATH_CHECK_MS, () => void this.earlyPathCheck(pc));
  }

  /** Escalates when the latest quality samples call for the relay. */
  consider(iceDisconnects: number): void {
    const q = this.s.quality;
    const trigger = relayEscalationTrigger({
      path: q.path,
      hasTurn: hasTurnServer(this.s.call?.ice),
      attempts: this.escalations,
      lastAttemptAt: this.lastEscalationAt,
      now: this.s.deps.now(),
      iceDisconnects,
      rttWindow: q.rttWindow,
      baselineRtt: q.baselineRtt,
      highLossSince: q.highLossSince,
      bandwidthLimited: q.limitation === 'bandwidth',
    });
    if (trigger) this.escalate(trigger);
  }

  /** Stops the checks and forgets the attempts of this connection. */
  reset(): void {
    this.timers.stopAll();
    this.escalations = 0;
    this.reverted = false;
    this.earlyCheck = 'none';
  }

  private async earlyPathCheck(pc: RTCPeerConnection | null): Promise<void> {
    this.earlyCheck = 'done';
    if (!pc || this.s.pc !== pc) return;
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
      if (!hasTurnServer(this.s.call?.ice)) return;
      if (String(local.networkType ?? '').toLowerCase() === 'vpn') this.escalate('vpn-path');
      else if (rtt > EARLY_PATH_RTT_MS) this.escalate('early-rtt');
    } catch {
      // statistics are optional
    }
  }

  private windows(): { rtt: number | null; loss: number | null } {
    return { rtt: median(this.s.quality.rttWindow), loss: median(this.s.quality.lossWindow) };
  }

  private escalate(trigger: string): void {
    const pc = this.s.pc;
    const call = this.s.call;
    if (!pc || !call) return;
    this.escalations++;
    this.lastEscalationAt = this.s.deps.now();
    this.baseline = this.windows();
    console.warn(`[callMedia] «KALİTE-2» TURN relay tırmanması #${this.escalations} (tetik=${trigger})`);
    this.switchPolicy(pc, call, 'relay', 'escalate');
    if (this.timers.isRunning('eval')) return;
    this.timers.start('eval', ESCALATION_EVAL_MS, () => this.evaluate(pc));
  }

  private evaluate(pc: RTCPeerConnection): void {
    const call = this.s.call;
    if (this.s.pc !== pc || !call) return;
    if (escalationHelped(this.baseline, this.windows()) || this.s.quality.path !== 'relay' || this.reverted) return;
    this.reverted = true;
    console.warn(`[callMedia] «KALİTE-2»: relay iyileştirmedi — doğrudan yola TEK geri dönüş`);
    this.switchPolicy(pc, call, 'all', 'revert');
  }

  // A new transport policy applies to the candidates of the ICE restart that follows.
  private switchPolicy(pc: RTCPeerConnection, call: CallState, policy: RTCIceTransportPolicy, step: string): void {
    this.s.policy = policy;
    try {
      pc.setConfiguration(peerConnectionConfig(call, policy));
    } catch (error) {
      console.warn(`${TAG} setConfiguration(${policy}) başarısız (restart yine denenir):`, error);
    }
    this.restart(`${step} restartIce`);
  }
}
