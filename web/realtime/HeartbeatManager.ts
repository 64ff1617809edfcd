// The application heartbeat: `hb` out, `hb:ack` back; a missing answer declares the connection
// lost. The pace follows the network quality, the page's visibility and the server's cadence.
import type { NetworkQuality, NetworkStatus } from './adapters';

export type ActivityState = 'active' | 'idle';

export interface HeartbeatConfig {
  deviceType: string;
  adaptiveEnabled: boolean;
  minInterval: number;
  maxInterval: number;
  latencyWindowSize: number;
  initialPhaseEnabled: boolean;
  initialPhaseHeartbeats: number;
  initialPhaseInterval: number;
}

export const HEARTBEAT_DEFAULTS: Readonly<HeartbeatConfig> = Object.freeze({
  deviceType: 'desktop',
  adaptiveEnabled: true,
  minInterval: 15000,
  maxInterval: 60000,
  latencyWindowSize: 5,
  initialPhaseEnabled: true,
  initialPhaseHeartbeats: 2,
  initialPhaseInterval: 3000,
});

export interface HeartbeatProfile {
  networkQuality: NetworkQuality;
  interval: number;
  pongTimeout: number;
  isBackground: boolean;
}

export const HEARTBEAT_PROFILES: Readonly<Record<NetworkQuality, Readonly<HeartbeatProfile>>> = Object.freeze({
  excellent: { networkQuality: 'excellent', interval: 30000, pongTimeout: 25000, isBackground: false },
  good: { networkQuality: 'good', interval: 25000, pongTimeout: 20000, isBackground: false },
  fair: { networkQuality: 'fair', interval: 20000, pongTimeout: 15000, isBackground: false },
  poor: { networkQuality: 'poor', interval: 15000, pongTimeout: 12000, isBackground: false },
  offline: { networkQuality: 'offline', interval: 60000, pongTimeout: 45000, isBackground: false },
});

const BACKGROUND_INTERVAL = 45000;
const BACKGROUND_PONG_TIMEOUT = 30000;
export const SERVER_CADENCE_FLOOR_MS = 5000;
const BACKGROUND_CADENCE_FACTOR = 2;
const HEALTH_CHECK_PONG_TIMEOUT = 5000;
const ACTIVITY_BEAT_SPACING = 5000;

/** Network quality from an average latency in ms; 0 means nothing measured. */
export function qualityFromLatency(average: number): NetworkQuality {
  if (average === 0) return 'good';
  if (average < 100) return 'excellent';
  if (average < 300) return 'good';
  if (average < 1000) return 'fair';
  return 'poor';
}

function backgroundProfile(quality: NetworkQuality): HeartbeatProfile {
  return {
    networkQuality: quality,
    interval: BACKGROUND_INTERVAL,
    pongTimeout: BACKGROUND_PONG_TIMEOUT,
    isBackground: true,
  };
}

type Timer = ReturnType<typeof setTimeout>;

export class HeartbeatManager {
  private readonly config: HeartbeatConfig;
  private currentConfig: HeartbeatProfile = { ...HEARTBEAT_PROFILES.good };
  private running = false;
  private background = false;
  private beatTimer: Timer | null = null;
  private nextBeatAt = 0;
  private pongTimer: Timer | null = null;
  private serverCadence: number | null = null;
  private lastBeatAt = 0;
  private lastPongAt = 0;
  private latencies: number[] = [];
  private initialPhase = false;
  private initialCount = 0;
  private activity: ActivityState | null = null;
  private lastActivityBeatAt: number | null = null;
  private sendCallback: ((ts: number, act: ActivityState | null) => void) | null = null;
  private pongCallback: ((latency: number) => void) | null = null;
  private timeoutCallback: (() => void) | null = null;

  constructor(config: Partial<HeartbeatConfig> = {}) {
    this.config = { ...HEARTBEAT_DEFAULTS, ...config };
  }

  /** Starts beating at once; nothing while already running. */
  start(): void {
    if (this.running) return;
    this.running = true;
    if (this.config.initialPhaseEnabled) {
      this.initialPhase = true;
      this.initialCount = 0;
      console.log(
        `[HeartbeatManager] Starting with initial validation phase (${this.config.initialPhaseHeartbeats} rapid heartbeats at ${this.config.initialPhaseInterval}ms)`,
      );
    }
    this.beat(this.currentConfig.pongTimeout);
    console.log(
      `[HeartbeatManager] Started (interval: ${this.currentConfig.interval}ms, timeout: ${this.currentConfig.pongTimeout}ms) - first heartbeat sent immediately`,
    );
  }

  stop(): void {
    this.running = false;
    this.clearTimers();
    this.initialPhase = false;
    console.log('[HeartbeatManager] Stopped');
  }

  destroy(): void {
    this.stop();
    this.sendCallback = null;
    this.pongCallback = null;
    this.timeoutCallback = null;
  }

  receivePong(ts?: number): void {
    const now = Date.now();
    this.lastPongAt = now;
    if (this.pongTimer) clearTimeout(this.pongTimer);
    this.pongTimer = null;
    const latency = now - (typeof ts === 'number' && Number.isFinite(ts) ? ts : this.lastBeatAt);
    this.latencies.push(latency);
    while (this.latencies.length > this.config.latencyWindowSize) this.latencies.shift();
    if (this.config.adaptiveEnabled) this.evaluateLatencyQuality();
    this.pongCallback?.(latency);
    console.log(`[HeartbeatManager] Pong received (latency: ${latency}ms)`);
  }

  updateNetworkStatus(status: NetworkStatus): void {
    if (!this.config.adaptiveEnabled) return;
    if (status.quality === this.currentConfig.networkQuality) return;
    this.applyQuality(status.quality);
    console.log(
      `[HeartbeatManager] Network quality changed to ${status.quality}, interval: ${this.currentConfig.interval}ms`,
    );
    this.reschedule();
  }

  setBackgroundMode(isBackground: boolean): void {
    if (isBackground === this.background) return;
    this.background = isBackground;
    if (isBackground) {
      this.currentConfig = backgroundProfile(this.currentConfig.networkQuality);
      console.log(`[HeartbeatManager] Background mode: true, interval: ${this.currentConfig.interval}ms`);
      this.reschedule();
      return;
    }
    this.currentConfig = { ...HEARTBEAT_PROFILES[this.currentConfig.networkQuality] };
    this.evaluateLatencyQuality();
    if (this.running) {
      this.sendImmediateHeartbeat();
      return;
    }
    console.log(`[HeartbeatManager] Background mode: false, interval: ${this.currentConfig.interval}ms`);
  }

  /** A beat now whose pong must come within 5000 ms. */
  sendImmediateHeartbeat(): void {
    if (!this.running) return;
    this.clearTimers();
    console.log(`[HeartbeatManager] Immediate health check (pong timeout: ${HEALTH_CHECK_PONG_TIMEOUT}ms)`);
    this.beat(HEALTH_CHECK_PONG_TIMEOUT);
  }

  setActivityState(state: ActivityState): void {
    if (state === this.activity) return;
    this.activity = state;
    if (!this.running) return;
    const now = Date.now();
    if (this.lastActivityBeatAt !== null && now - this.lastActivityBeatAt < ACTIVITY_BEAT_SPACING) return;
    this.lastActivityBeatAt = now;
    this.beat(this.currentConfig.pongTimeout);
  }

  /** The cadence the server announced; an absent value clears it, a bogus one is ignored. */
  setServerHeartbeatInterval(value?: number | null): void {
    let next: number | null;
    if (value === undefined) {
      next = null;
    } else if (typeof value === 'number' && Number.isFinite(value) && value >= SERVER_CADENCE_FLOOR_MS) {
      next = value;
    } else {
      console.warn(
        `[HeartbeatManager] Ignoring bogus server heartbeatMs: ${String(value)} (< ${SERVER_CADENCE_FLOOR_MS}ms floor)`,
      );
      return;
    }
    if (next === this.serverCadence) return;
    this.serverCadence = next;
    console.log(`[HeartbeatManager] Server heartbeat cadence ${next === null ? 'cleared' : `${next}ms`} (cap-down)`);
    this.reschedule();
  }

  onHeartbeatSend(callback: (ts: number, act: ActivityState | null) => void): void {
    this.sendCallback = callback;
  }

  onPongReceived(callback: (latency: number) => void): void {
    this.pongCallback = callback;
  }

  onPongTimeout(callback: () => void): void {
    this.timeoutCallback = callback;
  }

  getConfig(): HeartbeatProfile {
    return { ...this.currentConfig };
  }

  getAverageLatency(): number {
    if (this.latencies.length === 0) return 0;
    return this.latencies.reduce((a, b) => a + b, 0) / this.latencies.length;
  }

  getLastPongTime(): number {
    return this.lastPongAt;
  }

  getActivityState(): ActivityState | null {
    return this.activity;
  }

  getServerHeartbeatInterval(): number | null {
    return this.serverCadence;
  }

  isInInitialValidationPhase(): boolean {
    return this.initialPhase;
  }

  isRunning(): boolean {
    return this.running;
  }

  private beat(pongTimeout: number): void {
    if (!this.running) return;
    const now = Date.now();
    this.lastBeatAt = now;
    this.sendCallback?.(now, this.activity);
    // The deadline of the oldest unanswered beat stands: were every beat to push it back, beats
    // faster than the time-out would hide a dead connection for ever.
    if (!this.pongTimer) this.pongTimer = setTimeout(() => this.handlePongTimeout(), pongTimeout);
    this.scheduleNext();
  }

  private scheduleNext(): void {
    if (this.beatTimer) clearTimeout(this.beatTimer);
    let delay: number;
    if (this.initialPhase) {
      delay = this.config.initialPhaseInterval;
      this.initialCount++;
      if (this.initialCount >= this.config.initialPhaseHeartbeats) {
        this.initialPhase = false;
        console.log(
          `[HeartbeatManager] Initial validation phase complete after ${this.initialCount} heartbeats, switching to adaptive interval`,
        );
      }
    } else {
      delay = this.adjustedInterval();
    }
    this.nextBeatAt = Date.now() + delay;
    this.beatTimer = setTimeout(() => {
      this.beatTimer = null;
      this.beat(this.currentConfig.pongTimeout);
    }, delay);
  }

  private adjustedInterval(): number {
    let interval = Math.min(Math.max(this.currentConfig.interval, this.config.minInterval), this.config.maxInterval);
    if (this.serverCadence !== null) {
      const cap = this.background ? this.serverCadence * BACKGROUND_CADENCE_FACTOR : this.serverCadence;
      interval = Math.min(interval, cap);
    }
    return interval;
  }

  // Moves a pending beat earlier when the new pace asks for it; never later.
  private reschedule(): void {
    if (!this.running || !this.beatTimer) return;
    const now = Date.now();
    const delay = this.initialPhase ? this.config.initialPhaseInterval : this.adjustedInterval();
    const next = now + Math.min(delay, Math.max(0, this.nextBeatAt - now));
    clearTimeout(this.beatTimer);
    this.nextBeatAt = next;
    this.beatTimer = setTimeout(() => {
      this.beatTimer = null;
      this.beat(this.currentConfig.pongTimeout);
    }, next - now);
  }

  private applyQuality(quality: NetworkQuality): void {
    this.currentConfig = this.background ? backgroundProfile(quality) : { ...HEARTBEAT_PROFILES[quality] };
  }

  private evaluateLatencyQuality(): void {
    const average = this.getAverageLatency();
    const quality = qualityFromLatency(average);
    if (quality === this.currentConfig.networkQuality) return;
    this.applyQuality(quality);
    console.log(`[HeartbeatManager] Latency-based quality update: ${quality} (avg: ${Math.round(average)}ms)`);
  }

  private handlePongTimeout(): void {
    this.pongTimer = null;
    console.warn('[HeartbeatManager] Pong timeout - connection may be lost');
    if (this.config.initialPhaseEnabled) {
      this.initialPhase = true;
      this.initialCount = 0;
      console.log('[HeartbeatManager] Initial validation phase will restart on reconnect');
    }
    this.timeoutCallback?.();
  }

  private clearTimers(): void {
    if (this.beatTimer) clearTimeout(this.beatTimer);
    if (this.pongTimer) clearTimeout(this.pongTimer);
    this.beatTimer = null;
    this.pongTimer = null;
  }
}
