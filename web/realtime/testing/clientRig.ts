// A SocketClient over fake sockets, memory storage and a scripted network, for unit tests.
import { vi } from 'vitest';
import type { LifecycleAdapter, LifecycleState, NetworkAdapter, NetworkStatus } from '../adapters';
import {
  SocketClient,
  setIoFactory,
  type ConnectionStatus,
  type SocketClientInit,
  type TerminalErrorInfo,
} from '../SocketClient';
import type { RefreshResult } from '../TokenManager';
import { fakeIo, type FakeSocket } from './fakeSocket';
import { MemoryStorage } from './memoryStorage';

export class ScriptedNetwork implements NetworkAdapter {
  status: NetworkStatus = { online: true, quality: 'good', latency: 0, connectionType: 'unknown' };
  private readonly subs = new Set<(s: NetworkStatus) => void>();
  async getStatus(): Promise<NetworkStatus> {
    return this.status;
  }
  onStatusChange(cb: (s: NetworkStatus) => void): () => void {
    this.subs.add(cb);
    return () => this.subs.delete(cb);
  }
  announce(changes: Partial<NetworkStatus>): void {
    this.status = { ...this.status, ...changes };
    for (const cb of this.subs) cb(this.status);
  }
  destroy(): void {}
}

export class ScriptedLifecycle implements LifecycleAdapter {
  readonly bindsActivity = false;
  state: LifecycleState = 'active';
  private readonly subs = new Set<(s: LifecycleState) => void>();
  getCurrentState(): LifecycleState {
    return this.state;
  }
  onStateChange(cb: (s: LifecycleState) => void): () => void {
    this.subs.add(cb);
    return () => this.subs.delete(cb);
  }
  set(state: LifecycleState): void {
    this.state = state;
    for (const cb of this.subs) cb(state);
  }
}

export interface ClientRig {
  client: SocketClient;
  sockets: FakeSocket[];
  socket(): FakeSocket;
  storage: MemoryStorage;
  network: ScriptedNetwork;
  lifecycle: ScriptedLifecycle;
  statuses: ConnectionStatus[];
  terminal: TerminalErrorInfo[];
  authFailures: number;
  tokenRequests: Array<{ forceFresh?: boolean } | undefined>;
  refreshResults: RefreshResult[];
  refreshCalls: number;
  presence: unknown[][];
  // Opens the latest socket and confirms it.
  confirm(payload?: Record<string, unknown>): Promise<void>;
  // Lets timers and promise callbacks due at this moment run.
  settle(ms?: number): Promise<void>;
}

export async function clientRig(overrides: Partial<SocketClientInit> = {}): Promise<ClientRig> {
  const io = fakeIo();
  setIoFactory(io.factory);
  const r = {
    sockets: io.sockets,
    socket: () => io.last(),
    storage: new MemoryStorage(),
    network: new ScriptedNetwork(),
    lifecycle: new ScriptedLifecycle(),
    statuses: [] as ConnectionStatus[],
    terminal: [] as TerminalErrorInfo[],
    authFailures: 0,
    tokenRequests: [] as Array<{ forceFresh?: boolean } | undefined>,
    refreshResults: [] as RefreshResult[],
    refreshCalls: 0,
    presence: [] as unknown[][],
  } as ClientRig;
  r.client = new SocketClient(
    {
      url: 'https://acme.varnela.test',
      deviceType: 'desktop',
      deviceId: 'dev-1',
      getToken: async (options) => {
        r.tokenRequests.push(options);
        return `tok${r.tokenRequests.length}`;
      },
      refreshToken: async () => {
        r.refreshCalls++;
        return r.refreshResults.shift() ?? { success: true, accessToken: 'fresh', expiresInMs: 900000 };
      },
      onAuthFailure: () => r.authFailures++,
      onTerminalError: (info) => r.terminal.push(info),
      onStatusChange: (s) => r.statuses.push(s),
      onPresenceSnapshot: (entries) => r.presence.push(entries),
      ...overrides,
    },
    r.storage,
    r.network,
    r.lifecycle,
  );
  r.settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms).then(() => undefined);
  r.confirm = async (payload = { sessionId: 's1', protocol: 1, tokenTtl: 900, heartbeatMs: 25000 }) => {
    const s = io.last();
    s.open();
    s.fire('conn:ready', payload);
    await r.settle();
  };
  await r.client.initialize();
  return r;
}
