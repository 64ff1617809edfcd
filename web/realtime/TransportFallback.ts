// Which transport the next socket tries: websocket first (or as the strategy pins it), long-polling
// for the rest of the session once the websocket drops too often in a row, and the websocket again
// once polling fails too.
import type { TransportFallbackConfig, TransportStrategy } from './protocol';
import type { SocketOptions, TransportName } from './socketTypes';

const COUNTED_DROP_REASONS: ReadonlySet<string> = new Set([
  'transport close',
  'transport error',
  'ping timeout',
  'parse error',
]);

export interface TransportState {
  strategy: TransportStrategy;
  activeTransport: TransportName | null;
  demotedToPolling: boolean;
  consecutiveWsDrops: number;
  consecutivePollingFailures: number;
}

export class TransportFallback {
  private activeTransport: TransportName | null = null;
  private consecutiveWsDrops = 0;
  private demotedToPolling = false;
  private wsHealthyTimer: ReturnType<typeof setTimeout> | null = null;
  private consecutivePollingFailures = 0;
  private dropNoted = false;

  constructor(
    private readonly strategy: TransportStrategy,
    private readonly fallback: TransportFallbackConfig,
    private readonly isConfirmed: () => boolean,
  ) {}

  /** The transports a new socket offers, by the strategy and the demotion. */
  options(): Pick<SocketOptions, 'transports' | 'upgrade' | 'tryAllTransports'> {
    if (this.strategy === 'websocket-only')
      return { transports: ['websocket'], upgrade: false, tryAllTransports: false };
    if (this.strategy === 'polling-only' || this.demotedToPolling)
      return { transports: ['polling'], upgrade: false, tryAllTransports: false };
    return { transports: ['websocket', 'polling'], upgrade: true, tryAllTransports: true };
  }

  /** A new socket: its transport is not known yet, and its drop not counted. */
  socketCreated(): void {
    this.activeTransport = null;
    this.dropNoted = false;
  }

  /** The transport the socket runs on now (null when it is none of the two). */
  setActive(name: string | undefined): void {
    this.activeTransport = name === 'websocket' || name === 'polling' ? name : null;
  }

  get active(): TransportName | null {
    return this.activeTransport;
  }

  /** Counts a websocket drop once per socket; enough in a row pin the session to polling. */
  noteDrop(reason: string): void {
    if (this.dropNoted) return;
    this.dropNoted = true;
    this.clearHealthyTimer();
    const fallback = this.fallback;
    if (this.strategy !== 'auto' || this.demotedToPolling) return;
    if (this.activeTransport !== 'websocket' || !COUNTED_DROP_REASONS.has(reason)) return;
    this.consecutiveWsDrops++;
    console.warn(
      `[SocketClient] websocket flap ${this.consecutiveWsDrops}/${fallback.wsDropsBeforePolling} (reason: ${reason})`,
    );
    if (this.consecutiveWsDrops < fallback.wsDropsBeforePolling) return;
    this.demotedToPolling = true;
    this.consecutivePollingFailures = 0;
    console.warn(
      `[SocketClient] websocket flap threshold reached — pinning transport to polling for this session (${this.consecutiveWsDrops} drops). A fresh disconnect()+connect() re-arms websocket.`,
    );
  }

  /** Counts a failed attempt while pinned to polling; enough in a row un-pin it. */
  countPollingFailure(): void {
    const limit = this.fallback.pollingFailuresBeforeWsRetry;
    if (!this.demotedToPolling || limit <= 0) return;
    this.consecutivePollingFailures++;
    console.warn(`[SocketClient] polling attempt failed while pinned (${this.consecutivePollingFailures}/${limit})`);
    if (this.consecutivePollingFailures < limit) return;
    console.warn('[SocketClient] polling is failing too — un-pinning, next attempt retries websocket-first');
    this.demotedToPolling = false;
    this.consecutiveWsDrops = 0;
    this.consecutivePollingFailures = 0;
  }

  /** Forgets the demotion and both streaks. */
  reset(reason: string): void {
    if (!this.demotedToPolling && this.consecutiveWsDrops === 0 && this.consecutivePollingFailures === 0) return;
    console.log(`[SocketClient] transport demote state reset (${reason})`);
    this.demotedToPolling = false;
    this.consecutiveWsDrops = 0;
    this.consecutivePollingFailures = 0;
  }

  /** A change of network type forgives the websocket's drops so far. */
  forgiveFlaps(): void {
    if (this.consecutiveWsDrops === 0) return;
    console.log('[SocketClient] network type changed — ws flap streak forgiven');
    this.consecutiveWsDrops = 0;
  }

  /** The connection is confirmed: polling's streak ends, and a websocket that holds clears its own. */
  confirmed(): void {
    this.clearHealthyTimer();
    if (this.activeTransport === 'websocket') {
      this.wsHealthyTimer = setTimeout(() => {
        this.wsHealthyTimer = null;
        if (this.isConfirmed()) this.consecutiveWsDrops = 0;
      }, this.fallback.wsHealthyResetMs);
    }
    this.consecutivePollingFailures = 0;
  }

  /** Back to the start, as at a fresh connect. */
  stop(): void {
    this.clearHealthyTimer();
    this.demotedToPolling = false;
    this.consecutiveWsDrops = 0;
    this.consecutivePollingFailures = 0;
    this.activeTransport = null;
  }

  state(): TransportState {
    return {
      strategy: this.strategy,
      activeTransport: this.activeTransport,
      demotedToPolling: this.demotedToPolling,
      consecutiveWsDrops: this.consecutiveWsDrops,
      consecutivePollingFailures: this.consecutivePollingFailures,
    };
  }

  private clearHealthyTimer(): void {
    if (this.wsHealthyTimer) clearTimeout(this.wsHealthyTimer);
    this.wsHealthyTimer = null;
  }
}
