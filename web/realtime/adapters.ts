// The two browser adapters the realtime core reads: network status (with a latency probe of the
// workspace's health path) and page visibility.

export type NetworkQuality = 'excellent' | 'good' | 'fair' | 'poor' | 'offline';
export type ConnectionType = 'wifi' | 'cellular' | 'ethernet' | 'unknown';

export interface NetworkStatus {
  online: boolean;
  quality: NetworkQuality;
  latency: number;
  connectionType: ConnectionType;
}

export interface NetworkAdapter {
  getStatus(): Promise<NetworkStatus>;
  onStatusChange(callback: (status: NetworkStatus) => void): () => void;
  destroy(): void;
}

export type LifecycleState = 'active' | 'background';

export interface LifecycleAdapter {
  readonly bindsActivity: boolean;
  getCurrentState(): LifecycleState;
  onStateChange(callback: (state: LifecycleState) => void): () => void;
}

// What some browsers offer as `navigator.connection`; this engine has none.
interface NetworkInformationLike extends EventTarget {
  type?: string;
  effectiveType?: string;
  rtt?: number;
}

export interface WebNetworkAdapterOptions {
  healthUrl?: string;
  probeIntervalMs?: number;
  fetch?: typeof fetch;
}

const PROBE_TIMEOUT_MS = 5000;
const FAILED_PROBE_LATENCY = 1000;
const KNOWN_TYPES: ReadonlySet<string> = new Set(['wifi', 'cellular', 'ethernet']);

function networkInformation(): NetworkInformationLike | null {
  const nav = (globalThis as { navigator?: { connection?: NetworkInformationLike } }).navigator;
  return nav?.connection ?? null;
}

// Without a navigator that says so, the network counts as up: unknown is not offline.
function browserOnline(): boolean {
  const nav = (globalThis as { navigator?: { onLine?: boolean } }).navigator;
  return nav?.onLine !== false;
}

function documentVisible(): boolean {
  const doc = (globalThis as { document?: { visibilityState?: string } }).document;
  return !doc || doc.visibilityState !== 'hidden';
}

/** Quality from the effective type when known, else from latency. */
export function qualityOf(effectiveType: string | undefined, latency: number): NetworkQuality {
  if (effectiveType === '4g') return latency < 100 ? 'excellent' : 'good';
  if (effectiveType === '3g') return 'fair';
  if (effectiveType === '2g' || effectiveType === 'slow-2g') return 'poor';
  if (latency === 0) return 'good';
  if (latency < 100) return 'excellent';
  if (latency < 300) return 'good';
  if (latency < 1000) return 'fair';
  return 'poor';
}

export class WebNetworkAdapter implements NetworkAdapter {
  private readonly healthUrl: string;
  private readonly probeIntervalMs: number;
  private readonly fetchFn: typeof fetch | null;
  private readonly subscribers = new Set<(status: NetworkStatus) => void>();
  private lastLatency = 0;
  private probeTimer: ReturnType<typeof setInterval> | null = null;
  private readonly connection = networkInformation();
  private readonly announce = () => void this.broadcast();

  constructor(options: WebNetworkAdapterOptions = {}) {
    this.healthUrl = options.healthUrl ?? '';
    this.probeIntervalMs = options.probeIntervalMs ?? 30000;
    this.fetchFn = options.fetch ?? (typeof globalThis.fetch === 'function' ? globalThis.fetch.bind(globalThis) : null);
    if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
      window.addEventListener('online', this.announce);
      window.addEventListener('offline', this.announce);
    }
    this.connection?.addEventListener?.('change', this.announce);
  }

  async getStatus(): Promise<NetworkStatus> {
    if (!browserOnline()) return { online: false, quality: 'offline', latency: 0, connectionType: 'unknown' };
    const type = this.connection?.type;
    const connectionType: ConnectionType = type && KNOWN_TYPES.has(type) ? (type as ConnectionType) : 'unknown';
    const latency = this.lastLatency || this.connection?.rtt || 0;
    return { online: true, quality: qualityOf(this.connection?.effectiveType, latency), latency, connectionType };
  }

  onStatusChange(callback: (status: NetworkStatus) => void): () => void {
    this.subscribers.add(callback);
    if (this.subscribers.size === 1) this.startProbes();
    return () => {
      if (!this.subscribers.delete(callback)) return;
      if (this.subscribers.size === 0) this.stopProbes();
    };
  }

  /** Round-trip time of a HEAD request to the health path; a failed probe keeps the last value. */
  async measureLatency(url?: string): Promise<number> {
    const target = url ?? this.healthUrl;
    const rtt = this.connection?.rtt;
    if (!target || !this.fetchFn) return this.lastLatency || rtt || 0;
    const started = Date.now();
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
    try {
      const response = await this.fetchFn(target, { method: 'HEAD', cache: 'no-cache', signal: controller.signal });
      if (!response.ok && response.status !== 405) throw new Error(`HTTP ${response.status}`);
      this.lastLatency = Math.round(Date.now() - started);
      return this.lastLatency;
    } catch (error) {
      console.warn('[WebNetworkAdapter] Latency measurement failed:', error);
      if (rtt) {
        this.lastLatency = rtt;
        return rtt;
      }
      return this.lastLatency || FAILED_PROBE_LATENCY;
    } finally {
      clearTimeout(timer);
    }
  }

  destroy(): void {
    this.stopProbes();
    if (typeof window !== 'undefined' && typeof window.removeEventListener === 'function') {
      window.removeEventListener('online', this.announce);
      window.removeEventListener('offline', this.announce);
    }
    this.connection?.removeEventListener?.('change', this.announce);
    this.subscribers.clear();
  }

  private startProbes(): void {
    if (this.probeIntervalMs <= 0 || this.probeTimer) return;
    void this.measureLatency();
    this.probeTimer = setInterval(() => {
      if (!browserOnline() || !documentVisible()) return;
      void this.measureLatency().then(() => this.broadcast());
    }, this.probeIntervalMs);
  }

  private stopProbes(): void {
    if (this.probeTimer) clearInterval(this.probeTimer);
    this.probeTimer = null;
  }

  private async broadcast(): Promise<void> {
    const status = await this.getStatus();
    for (const callback of [...this.subscribers]) {
      try {
        callback(status);
      } catch (error) {
        console.error('[WebNetworkAdapter] Callback error:', error);
      }
    }
  }
}

export class WebLifecycleAdapter implements LifecycleAdapter {
  readonly bindsActivity = false;

  getCurrentState(): LifecycleState {
    return documentVisible() ? 'active' : 'background';
  }

  onStateChange(callback: (state: LifecycleState) => void): () => void {
    const doc = (globalThis as { document?: Document }).document;
    if (!doc || typeof doc.addEventListener !== 'function') return () => {};
    const listener = () => callback(this.getCurrentState());
    doc.addEventListener('visibilitychange', listener);
    return () => doc.removeEventListener('visibilitychange', listener);
  }
}
