// The network and the window's lifecycle as the connection sees them: coming online or changing
// network starts a fresh attempt (and forgives the transport and the breaker), a slower heartbeat
// in the background, and a return from a long background staggered so that many clients do not
// reconnect at the same moment.
import type { LifecycleAdapter, LifecycleState, NetworkAdapter, NetworkStatus } from './adapters';
import type { CircuitBreaker } from './CircuitBreaker';
import type { ActivityState, HeartbeatManager } from './HeartbeatManager';
import { random } from './random';
import type { ReconnectController } from './ReconnectController';
import type { SocketClientConfig } from './socketTypes';
import type { StateMachine } from './StateMachine';
import type { TransportFallback } from './TransportFallback';

const LONG_BACKGROUND_MS = 120000;
const RETURN_STAGGER_MS = 3000;

export interface NetworkWatchLink {
  sm: StateMachine;
  heartbeat: HeartbeatManager;
  breaker: CircuitBreaker;
  transport: TransportFallback;
  reconnect: ReconnectController;
  config: SocketClientConfig;
  /** Takes the current socket down without running its disconnect handling. */
  teardownSocket(): void;
  /** Whether the session was refused for good until the next `connect`. */
  isHalted(): boolean;
  isDestroyed(): boolean;
}

export class NetworkWatch {
  private backgroundSince: number | null = null;
  private lastOnline: boolean | null = null;
  private lastConnectionType: string | null = null;
  private unsubscribeNetwork: (() => void) | null = null;
  private unsubscribeLifecycle: (() => void) | null = null;

  constructor(private readonly link: NetworkWatchLink) {}

  /** Starts listening to the network and, when given, to the window's lifecycle. */
  async start(network: NetworkAdapter, lifecycle?: LifecycleAdapter): Promise<void> {
    this.unsubscribeNetwork = network.onStatusChange((status) => this.handleNetworkStatus(status));
    const status = await network.getStatus();
    this.link.heartbeat.updateNetworkStatus(status);
    this.lastOnline = status.online;
    this.lastConnectionType = status.connectionType;
    if (!lifecycle) return;
    if (lifecycle.bindsActivity) this.link.heartbeat.setActivityState(activityOf(lifecycle.getCurrentState()));
    this.unsubscribeLifecycle = lifecycle.onStateChange((state) => {
      this.setBackgroundMode(state === 'background');
      if (lifecycle.bindsActivity) this.link.heartbeat.setActivityState(activityOf(state));
    });
  }

  /** Stops listening. */
  stop(): void {
    this.unsubscribeNetwork?.();
    this.unsubscribeLifecycle?.();
    this.unsubscribeNetwork = null;
    this.unsubscribeLifecycle = null;
  }

  private handleNetworkStatus(status: NetworkStatus): void {
    const { sm, reconnect } = this.link;
    console.log('[SocketClient] Network status:', status.online ? status.quality : 'offline');
    const prevOnline = this.lastOnline;
    const prevType = this.lastConnectionType;
    this.lastOnline = status.online;
    this.lastConnectionType = status.connectionType;
    this.link.heartbeat.updateNetworkStatus(status);
    this.link.config.onNetworkChange?.(status);
    if (!status.online || this.link.isHalted()) return;
    const onlineEdge = prevOnline === false;
    const typeChange =
      prevOnline === true &&
      knownType(prevType) &&
      knownType(status.connectionType) &&
      prevType !== status.connectionType;
    if (onlineEdge) {
      this.link.transport.reset('network online edge');
      this.link.breaker.forceHalfOpen();
    } else if (typeChange) {
      this.link.transport.forgiveFlaps();
    }
    const state = sm.getState();
    if (state === 'confirmed' || state === 'waiting_for_confirm') return;
    if (state === 'connecting') {
      if (!onlineEdge) return;
      this.link.teardownSocket();
      reconnect.kickInFlightAttempt();
      return;
    }
    if (state === 'reconnecting' && !onlineEdge && !typeChange) return;
    reconnect.connect().catch((error) => console.error('[SocketClient] Network-triggered connect failed:', error));
  }

  private setBackgroundMode(background: boolean): void {
    if (background) {
      this.backgroundSince = Date.now();
      this.link.heartbeat.setBackgroundMode(true);
      return;
    }
    const spent = this.backgroundSince === null ? 0 : Date.now() - this.backgroundSince;
    this.backgroundSince = null;
    const returnStep = () => {
      if (this.link.isDestroyed()) return;
      this.link.heartbeat.setBackgroundMode(false);
      if (this.link.sm.isConnected() || this.link.isHalted()) return;
      this.link.reconnect
        .connect()
        .catch((error) => console.error('[SocketClient] Return-from-background connect failed:', error));
    };
    if (spent <= LONG_BACKGROUND_MS) {
      returnStep();
      return;
    }
    const delay = random() * RETURN_STAGGER_MS;
    console.log(
      `[SocketClient] Long background (${Math.round(spent / 1000)}s), staggering return by ${Math.round(delay)}ms`,
    );
    setTimeout(returnStep, delay);
  }
}

function activityOf(state: LifecycleState): ActivityState {
  return state === 'active' ? 'active' : 'idle';
}

function knownType(type: string | null): boolean {
  return type !== null && type !== 'unknown';
}
