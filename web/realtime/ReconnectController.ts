// Drives every connection attempt through the state machine: a token per attempt, a jittered
// back-off that the server may lengthen, and the circuit path once the retries are spent.
import type { CircuitBreaker } from './CircuitBreaker';
import { errorMessage } from './protocol';
import { random } from './random';
import type { StateMachine } from './StateMachine';
import { withTimeout } from './timing';

export interface ReconnectOptions {
  stateMachine: StateMachine;
  breaker: CircuitBreaker;
  getToken: () => Promise<string | null>;
  createSocket: (token: string) => void;
  onNoToken: () => void;
  reconnectionDelay: number;
  reconnectionDelayMax: number;
  reconnectionAttempts: number;
  getTokenTimeoutMs: number;
}

const CIRCUIT_WAIT_FLOOR_MS = 50;

export class ReconnectController {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private serverDirectedDelay: number | null = null;
  private destroyed = false;
  private attemptEpoch = 0;
  private lastBackoffMs: number;

  constructor(private readonly o: ReconnectOptions) {
    this.lastBackoffMs = o.reconnectionDelay;
  }

  /** A fresh attempt now. */
  async connect(): Promise<void> {
    this.lastBackoffMs = this.o.reconnectionDelay;
    await this.attempt();
  }

  onConnectionLost(): void {
    const sm = this.o.stateMachine;
    const state = sm.getState();
    if (state === 'confirmed') {
      sm.transition('connection_lost');
      this.lastBackoffMs = this.o.reconnectionDelay;
      this.schedule();
    } else if (state === 'connecting' || state === 'waiting_for_confirm') {
      this.onAttemptFailed();
    } else if (state === 'reconnecting' && !this.timer) {
      this.schedule();
    }
  }

  onAttemptFailed(error?: unknown): void {
    if (this.destroyed) return;
    const sm = this.o.stateMachine;
    const state = sm.getState();
    if (state === 'connecting' || state === 'waiting_for_confirm')
      sm.transition('timeout', error !== undefined ? { error } : {});
    const now = sm.getState();
    if (now !== 'reconnecting') {
      if (now === 'circuit_open' && !this.timer) this.schedule(this.circuitWaitOverride());
      return;
    }
    if (sm.getRetryCount() >= this.o.reconnectionAttempts) {
      sm.transition('max_retries');
      console.error('[ReconnectController] Max reconnection attempts reached — circuit path');
      this.schedule(this.circuitWaitOverride());
      return;
    }
    this.schedule();
  }

  /** Remembers the delay a shutting-down server asked for; a bogus value clears it. */
  noteServerDirectedDelay(ms: number): void {
    this.serverDirectedDelay = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : null;
  }

  clearServerDirectedDelay(): void {
    this.serverDirectedDelay = null;
  }

  /** The network came back while an attempt was connecting: abandon it and start afresh. */
  kickInFlightAttempt(): void {
    const sm = this.o.stateMachine;
    if (sm.getState() !== 'connecting') return;
    console.log('[ReconnectController] Network-online kick — aborting in-flight attempt, starting fresh');
    this.attemptEpoch++;
    this.cancelTimer();
    sm.transition('timeout');
    this.lastBackoffMs = this.o.reconnectionDelay;
    this.attempt().catch((error) => console.error('[ReconnectController] kick attempt() error:', error));
  }

  stop(): void {
    this.attemptEpoch++;
    this.cancelTimer();
    this.serverDirectedDelay = null;
  }

  destroy(): void {
    this.destroyed = true;
    this.stop();
  }

  hasPendingAttempt(): boolean {
    return this.timer !== null;
  }

  private async attempt(): Promise<void> {
    if (this.destroyed) return;
    const epoch = this.attemptEpoch;
    const sm = this.o.stateMachine;
    const state = sm.getState();
    if (state === 'connecting' || state === 'waiting_for_confirm' || state === 'confirmed') return;

    if (this.o.breaker.isOpen()) {
      if (state === 'reconnecting' && sm.canTransition('max_retries')) sm.transition('max_retries');
      const wait = this.circuitWait();
      console.log(`[ReconnectController] Circuit open, retry in ${wait}ms`);
      this.schedule(wait);
      return;
    }

    if (state === 'circuit_open') sm.transition('circuit_reset');
    else if (state === 'reconnecting') sm.transition('retry');
    else sm.transition('connect');

    let token: string | null;
    try {
      token = await this.boundedToken();
    } catch (error) {
      console.error(
        '[ReconnectController] getToken threw (transient) — breaker+retry, no logout:',
        errorMessage(error),
      );
      if (this.destroyed || epoch !== this.attemptEpoch) return;
      this.o.breaker.recordFailure(error);
      this.onAttemptFailed(error);
      return;
    }
    if (this.destroyed || epoch !== this.attemptEpoch) return;
    if (!token) {
      console.error('[ReconnectController] No token available (null) — auth required');
      if (sm.canTransition('disconnect')) sm.transition('disconnect');
      this.o.onNoToken();
      return;
    }
    if (sm.getState() !== 'connecting') {
      console.log(`[ReconnectController] State moved to ${sm.getState()} during token fetch — attempt aborted`);
      return;
    }
    try {
      this.o.createSocket(token);
    } catch (error) {
      console.error('[ReconnectController] createSocket failed:', errorMessage(error));
      this.o.breaker.recordFailure(error);
      this.onAttemptFailed(error);
    }
  }

  private boundedToken(): Promise<string | null> {
    const bound = this.o.getTokenTimeoutMs;
    const fetch = this.o.getToken();
    if (bound <= 0) return fetch;
    return withTimeout(fetch, bound, () => new Error(`getToken timed out after ${bound}ms (transient)`));
  }

  private schedule(override?: number): void {
    if (this.destroyed) return;
    this.cancelTimer();
    let delay = override ?? this.nextBackoff();
    const d = this.serverDirectedDelay;
    if (d !== null) delay = Math.max(delay, d + (random() * d) / 2);
    console.log(
      `[ReconnectController] Next attempt in ${Math.round(delay)}ms (retry: ${this.o.stateMachine.getRetryCount()})`,
    );
    this.timer = setTimeout(() => {
      this.timer = null;
      this.attempt().catch((error) => console.error('[ReconnectController] attempt() error:', error));
    }, delay);
  }

  // Decorrelated jitter between the base delay and three times the previous one, capped.
  private nextBackoff(): number {
    const base = this.o.reconnectionDelay;
    const next = Math.min(this.o.reconnectionDelayMax, base + random() * (3 * this.lastBackoffMs - base));
    this.lastBackoffMs = next;
    return next;
  }

  private circuitWait(): number {
    const until = this.o.breaker.getTimeUntilReset();
    return until > 0 ? until : CIRCUIT_WAIT_FLOOR_MS;
  }

  private circuitWaitOverride(): number | undefined {
    return this.o.breaker.isOpen() ? this.circuitWait() : undefined;
  }

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
