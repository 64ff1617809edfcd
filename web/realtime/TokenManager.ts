// Renewal of the access token: proactive before expiry, on demand when the server asks, single
// flight, with a few spaced retries for passing failures and a clean stop for a refusal for good.
import { random } from './random';

export interface RefreshResult {
  success: boolean;
  accessToken?: string;
  expiresInMs?: number;
  error?: string;
  retryable?: boolean;
}

export type RefreshFunction = () => Promise<RefreshResult>;

export interface TokenManagerConfig {
  refreshThreshold: number;
  refreshRetryDelay: number;
  maxRefreshRetries: number;
  jitterRange: number;
}

export const TOKEN_MANAGER_DEFAULTS: Readonly<TokenManagerConfig> = Object.freeze({
  refreshThreshold: 300000,
  refreshRetryDelay: 5000,
  maxRefreshRetries: 3,
  jitterRange: 60000,
});

export class TokenManager {
  private readonly config: TokenManagerConfig;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private failures = 0;
  private destroyed = false;
  private inflight: Promise<boolean> | null = null;
  private refreshFn: RefreshFunction | null = null;
  private refreshedCallback: ((token: string) => void) | null = null;
  private failureCallback: (() => void) | null = null;

  constructor(config: Partial<TokenManagerConfig> = {}) {
    this.config = { ...TOKEN_MANAGER_DEFAULTS, ...config };
  }

  isRefreshing(): boolean {
    return this.inflight !== null;
  }

  setRefreshFunction(fn: RefreshFunction | null): void {
    this.refreshFn = fn;
  }

  onRefreshed(callback: ((token: string) => void) | null): void {
    this.refreshedCallback = callback;
  }

  onFailure(callback: (() => void) | null): void {
    this.failureCallback = callback;
  }

  /** True when a new token was obtained; concurrent callers share one refresh. */
  refresh(): Promise<boolean> {
    if (this.destroyed) return Promise.resolve(false);
    if (!this.refreshFn) {
      console.error('[TokenManager] No refresh function set');
      return Promise.resolve(false);
    }
    if (this.inflight) {
      console.log('[TokenManager] Refresh already in progress, waiting for existing operation...');
      return this.inflight;
    }
    const attempt = this.run().finally(() => {
      if (this.inflight === attempt) this.inflight = null;
    });
    this.inflight = attempt;
    return attempt;
  }

  /** Schedules a refresh some minutes before a token with this life (ms) expires, jittered. */
  scheduleProactiveRefresh(ttlMs: number): void {
    if (this.destroyed) return;
    this.clearTimer();
    const jitter = (random() - 0.5) * 2 * this.config.jitterRange;
    const delay = ttlMs - this.config.refreshThreshold + jitter;
    if (delay <= 0) {
      this.proactive();
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      this.proactive();
    }, delay);
    console.log(
      `[TokenManager] Proactive refresh scheduled in ${Math.round(delay / 1000)}s (jitter: ${Math.round(jitter / 1000)}s)`,
    );
  }

  cancelScheduledRefresh(): void {
    this.clearTimer();
    this.failures = 0;
  }

  destroy(): void {
    this.destroyed = true;
    this.clearTimer();
    this.refreshedCallback = null;
    this.failureCallback = null;
  }

  private proactive(): void {
    this.refresh().catch((error) => console.error('[TokenManager] Proactive refresh error:', error));
  }

  private async run(): Promise<boolean> {
    for (;;) {
      console.log('[TokenManager] Refreshing token...');
      let terminal = false;
      try {
        const result = await this.refreshFn!();
        if (result.success && result.accessToken) {
          this.failures = 0;
          this.refreshedCallback?.(result.accessToken);
          if (typeof result.expiresInMs === 'number' && result.expiresInMs > 0)
            this.scheduleProactiveRefresh(result.expiresInMs);
          console.log('[TokenManager] Token refreshed successfully');
          return true;
        }
        terminal = result.retryable === false;
        console.error(`[TokenManager] Refresh failed: ${result.error} (terminal: ${terminal})`);
      } catch (error) {
        console.error('[TokenManager] Refresh error (transient):', error);
      }
      if (terminal) {
        console.error('[TokenManager] Refresh rejected by server (non-retryable) — terminal auth failure');
        this.failures = 0;
        this.failureCallback?.();
        return false;
      }
      this.failures++;
      if (this.failures >= this.config.maxRefreshRetries) {
        console.warn(
          '[TokenManager] Transient refresh retries exhausted — session preserved (no logout); reconnect layer will retry',
        );
        this.failures = 0;
        return false;
      }
      console.log(
        `[TokenManager] Transient refresh failure, retry ${this.failures}/${this.config.maxRefreshRetries} in ${this.config.refreshRetryDelay}ms`,
      );
      await new Promise((resolve) => setTimeout(resolve, this.config.refreshRetryDelay));
      if (this.destroyed) return false;
    }
  }

  private clearTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
