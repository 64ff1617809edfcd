// The circuit breaker of the connection attempts: five failures in a row open it, and after a
// minute one probe decides whether it closes again.
import { CIRCUIT_BREAKER_DEFAULTS, errorMessage, type CircuitBreakerConfig } from './protocol';

export type CircuitState = 'closed' | 'open' | 'half_open';

export interface CircuitStats {
  state: CircuitState;
  totalRequests: number;
  successfulRequests: number;
  failedRequests: number;
  consecutiveFailures: number;
  consecutiveSuccesses: number;
  lastFailureTime: number | null;
  lastSuccessTime: number | null;
  stateChangedAt: number;
}

type Counters = Omit<CircuitStats, 'state'>;

function freshCounters(): Counters {
  return {
    totalRequests: 0,
    successfulRequests: 0,
    failedRequests: 0,
    consecutiveFailures: 0,
    consecutiveSuccesses: 0,
    lastFailureTime: null,
    lastSuccessTime: null,
    stateChangedAt: Date.now(),
  };
}

export class CircuitBreaker {
  private readonly config: CircuitBreakerConfig;
  private state: CircuitState = 'closed';
  private stats: Counters = freshCounters();
  private resetTimer: ReturnType<typeof setTimeout> | null = null;
  private listener: ((stats: CircuitStats) => void) | null = null;

  constructor(config: Partial<CircuitBreakerConfig> = {}) {
    this.config = { ...CIRCUIT_BREAKER_DEFAULTS, ...config };
  }

  recordSuccess(): void {
    this.stats.totalRequests++;
    this.stats.successfulRequests++;
    this.stats.consecutiveFailures = 0;
    this.stats.consecutiveSuccesses++;
    this.stats.lastSuccessTime = Date.now();
    if (this.state === 'half_open') {
      console.log('[CircuitBreaker] Half-open probe succeeded — closing circuit');
      this.changeState('closed');
    }
    this.report();
  }

  recordFailure(error?: unknown): void {
    this.stats.totalRequests++;
    this.stats.failedRequests++;
    this.stats.consecutiveSuccesses = 0;
    this.stats.consecutiveFailures++;
    this.stats.lastFailureTime = Date.now();
    console.warn(
      `[CircuitBreaker] Failure recorded (consecutive: ${this.stats.consecutiveFailures})`,
      error === undefined ? '' : errorMessage(error),
    );
    if (this.state === 'closed' && this.stats.consecutiveFailures >= this.config.failureThreshold) {
      this.changeState('open');
    } else if (this.state === 'half_open') {
      console.log('[CircuitBreaker] Half-open probe failed — reopening circuit');
      this.changeState('open');
    }
    this.report();
  }

  getState(): CircuitState {
    this.checkTimeout();
    return this.state;
  }

  getStats(): CircuitStats {
    return { state: this.state, ...this.stats };
  }

  isOpen(): boolean {
    this.checkTimeout();
    return this.state === 'open';
  }

  isClosed(): boolean {
    return this.state === 'closed';
  }

  isHalfOpen(): boolean {
    return this.state === 'half_open';
  }

  getTimeUntilReset(): number {
    if (this.state !== 'open') return 0;
    return Math.max(0, this.config.timeout - (Date.now() - this.stats.stateChangedAt));
  }

  reset(): void {
    this.clearResetTimer();
    this.state = 'closed';
    this.stats = freshCounters();
    console.log('[CircuitBreaker] Manually reset');
    this.report();
  }

  forceOpen(): void {
    if (this.state !== 'open') this.changeState('open');
  }

  /** The network came back: an open breaker lets a probe through now. */
  forceHalfOpen(): void {
    if (this.state !== 'open') return;
    console.log('[CircuitBreaker] Network-return hint — early half-open probe unlock');
    this.changeState('half_open');
  }

  onStateChanged(listener: ((stats: CircuitStats) => void) | null): void {
    this.listener = listener;
  }

  destroy(): void {
    this.clearResetTimer();
    this.listener = null;
  }

  private checkTimeout(): void {
    if (this.state === 'open' && Date.now() - this.stats.stateChangedAt >= this.config.timeout)
      this.changeState('half_open');
  }

  private changeState(next: CircuitState): void {
    const old = this.state;
    this.state = next;
    this.stats.stateChangedAt = Date.now();
    this.stats.consecutiveFailures = 0;
    this.stats.consecutiveSuccesses = 0;
    this.clearResetTimer();
    if (next === 'open') {
      this.resetTimer = setTimeout(() => {
        this.resetTimer = null;
        this.checkTimeout();
      }, this.config.timeout);
    }
    console.log(`[CircuitBreaker] State transition: ${old} -> ${next}`);
    this.report();
  }

  private clearResetTimer(): void {
    if (this.resetTimer) clearTimeout(this.resetTimer);
    this.resetTimer = null;
  }

  private report(): void {
    this.listener?.(this.getStats());
  }
}
