// The socket of the current attempt and every connection-level event on it: the open socket waits
// for `conn:ready` (within the confirmation timeout), the confirmed one starts the heartbeat and
// the outbox, a drop or a failed attempt goes to the reconnection policy, and a refused handshake
// renews the token once before it counts as a failure; a refusal for good halts the session.
import type { CircuitBreaker } from './CircuitBreaker';
import type { HeartbeatManager } from './HeartbeatManager';
import type { MessageQueue } from './MessageQueue';
import { PROTOCOL_VERSION, classifyConnectError, errorMessage } from './protocol';
import type { PresenceSubscription } from './presenceSubscription';
import { ReconnectController } from './ReconnectController';
import { makeSocket, type CoreSocket, type Listener, type SocketClientConfig } from './socketTypes';
import type { StateMachine } from './StateMachine';
import type { TokenManager } from './TokenManager';
import type { TransportFallback } from './TransportFallback';

const SERVER_SHUTDOWN_DEFAULT_DELAY = 5000;

export interface Subscription {
  event: string;
  callback: Listener;
}

export interface ConnectionLink {
  config: SocketClientConfig;
  sm: StateMachine;
  queue: MessageQueue;
  heartbeat: HeartbeatManager;
  breaker: CircuitBreaker;
  tokenManager: TokenManager;
  transport: TransportFallback;
  presence: PresenceSubscription;
  /** The server-event listeners every new socket gets. */
  subscriptions(): readonly Subscription[];
  /** Sends what was held while the connection was down. */
  flushHeld(): void;
  /** Ends the connection until the next `connect`. */
  disconnect(): void;
  isDestroyed(): boolean;
}

interface ConnReady {
  sessionId?: string;
  protocol?: number;
  tokenTtl?: number;
  heartbeatMs?: number | null;
}

type Timer = ReturnType<typeof setTimeout>;

export class SocketConnection {
  readonly reconnect: ReconnectController;
  private current: CoreSocket | null = null;
  private confirmTimer: Timer | null = null;
  private everConnected = false;
  private terminalHalt = false;
  private forceFreshOnNextAttempt = false;
  private authRefreshedThisCycle = false;
  // Moves at every `connect` and every stop, so that work begun for one connection (a token
  // renewal) does nothing to the next one, nor to a connection that was ended.
  private cycle = 0;

  constructor(private readonly link: ConnectionLink) {
    const c = link.config;
    this.reconnect = new ReconnectController({
      stateMachine: link.sm,
      breaker: link.breaker,
      getToken: () => this.tokenForAttempt(),
      createSocket: (token) => this.createSocket(token),
      onNoToken: () => this.authFailure(),
      reconnectionDelay: c.reconnectionDelay,
      reconnectionDelayMax: c.reconnectionDelayMax,
      reconnectionAttempts: c.reconnectionAttempts,
      getTokenTimeoutMs: c.getTokenTimeout,
    });
  }

  /** The socket of the current attempt, or null. */
  get socket(): CoreSocket | null {
    return this.current;
  }

  hasEverConnected(): boolean {
    return this.everConnected;
  }

  /** Whether the session was refused for good until the next `connect`. */
  isTerminallyHalted(): boolean {
    return this.terminalHalt;
  }

  /** Starts a fresh attempt; resolves once its socket exists or the attempt ended early. */
  async connect(): Promise<void> {
    this.cycle++;
    this.authRefreshedThisCycle = false;
    this.terminalHalt = false;
    await this.reconnect.connect();
  }

  /** No more attempts and no confirmation wait. */
  stopAttempts(): void {
    this.cycle++;
    this.reconnect.stop();
    this.clearConfirmTimer();
  }

  // Listeners first, so that taking the socket down never runs its own disconnect handling.
  teardownSocket(): void {
    const socket = this.current;
    if (!socket) return;
    this.clearConfirmTimer();
    socket.removeAllListeners();
    socket.disconnect();
    this.current = null;
  }

  /** The connection is gone: stop what runs on it and let the reconnection policy take over. */
  connectionLost(): void {
    this.clearConfirmTimer();
    this.link.heartbeat.stop();
    this.link.queue.pause();
    this.link.tokenManager.cancelScheduledRefresh();
    this.reconnect.onConnectionLost();
  }

  /**
   * Renews the token, then connects again with it; a failed renewal keeps the session and retries.
   * A renewal that answers after the connection was ended or started afresh changes nothing.
   */
  async refreshAndReconnect(reason: string): Promise<void> {
    const { sm, queue, heartbeat } = this.link;
    console.warn(`[SocketClient] Refreshing token — ${reason}`);
    const cycle = this.cycle;
    this.forceFreshOnNextAttempt = true;
    const ok = await this.link.tokenManager.refresh();
    if (this.link.isDestroyed()) return;
    if (cycle !== this.cycle) {
      console.log('[SocketClient] Token renewal answered for an ended connection — nothing reconnected');
      return;
    }
    if (ok) {
      this.teardownSocket();
      if (sm.canTransition('disconnect')) sm.transition('disconnect');
      queue.pause();
      heartbeat.stop();
      this.reconnect.connect().catch((error) => console.error('[SocketClient] Reconnect after refresh failed:', error));
      return;
    }
    if (sm.getState() === 'disconnected') return;
    console.warn('[SocketClient] Token refresh failed transiently — session preserved, retrying reconnect');
    this.teardownSocket();
    this.connectionLost();
  }

  /** The session is not accepted any more: halt and tell the owner. */
  authFailure(): void {
    console.error('[SocketClient] Authentication failure');
    this.terminalHalt = true;
    this.link.disconnect();
    this.link.config.onAuthFailure?.();
  }

  private async tokenForAttempt(options?: { forceFresh?: boolean }): Promise<string | null> {
    const fresh = options?.forceFresh === true || this.forceFreshOnNextAttempt;
    this.forceFreshOnNextAttempt = false;
    return fresh ? this.link.config.getToken({ forceFresh: true }) : this.link.config.getToken();
  }

  private createSocket(token: string): void {
    const { config, transport, heartbeat } = this.link;
    this.teardownSocket();
    this.link.presence.socketCreated();
    const auth = {
      token,
      device: { type: config.deviceType, id: config.deviceId },
      protocol: PROTOCOL_VERSION,
    };
    transport.socketCreated();
    const socket = makeSocket(config.url, {
      auth,
      ...transport.options(),
      rememberUpgrade: false,
      reconnection: false,
      timeout: config.connectionTimeout,
      forceNew: true,
    });
    this.current = socket;
    socket.on('connect', () => this.handleConnect(socket));
    socket.on('disconnect', (reason: string) => this.handleDisconnect(reason));
    socket.on('connect_error', (error: unknown) => this.handleConnectError(error));
    socket.on('conn:ready', (payload: ConnReady | undefined) => this.handleConnReady(payload));
    socket.on('hb:ack', (payload: { ts?: number; tokenTtl?: number } | undefined) => {
      heartbeat.receivePong(payload?.ts);
      this.scheduleTokenRefresh(payload?.tokenTtl);
    });
    socket.on('sys:shutdown', (payload: { reconnectDelayMs?: number } | undefined) => {
      const delay = payload?.reconnectDelayMs ?? SERVER_SHUTDOWN_DEFAULT_DELAY;
      console.log('[SocketClient] sys:shutdown, reconnect delay:', delay);
      this.reconnect.noteServerDirectedDelay(delay);
    });
    socket.on('sys:session_revoked', (payload: { did?: string } | undefined) => {
      const did = payload?.did;
      if (did !== undefined && did !== null && did !== this.link.config.deviceId) {
        console.warn(`[SocketClient] session_revoked for another device (did: ${did}) — ignoring`);
        return;
      }
      console.warn('[SocketClient] Session revoked, did:', did);
      this.authFailure();
    });
    socket.on('sys:reauth_required', (payload: { graceMs?: number } | undefined) => {
      console.warn(
        `[SocketClient] sys:reauth_required (graceMs: ${payload?.graceMs}) — refreshing token before soft kill`,
      );
      void this.refreshAndReconnect('session expired');
    });
    for (const s of this.link.subscriptions()) socket.on(s.event, s.callback);
  }

  private handleConnect(socket: CoreSocket): void {
    const { sm, transport } = this.link;
    if (sm.getState() === 'confirmed') return;
    const engine = socket.io.engine;
    transport.setActive(engine?.transport?.name);
    engine?.on('upgrade', (upgraded: { name?: string }) => {
      if (this.current === socket) transport.setActive(upgraded?.name);
    });
    console.log(`[SocketClient] Socket connected (transport: ${transport.active ?? '?'}) — waiting for conn:ready`);
    this.authRefreshedThisCycle = false;
    if (sm.canTransition('socket_open')) sm.transition('socket_open');
    this.clearConfirmTimer();
    this.confirmTimer = setTimeout(() => {
      this.confirmTimer = null;
      if (sm.getState() === 'confirmed') return;
      console.warn('[SocketClient] conn:ready confirmation timeout');
      transport.countPollingFailure();
      this.reconnect.onAttemptFailed(new Error('Confirmation timeout'));
    }, this.link.config.confirmationTimeout);
  }

  private handleDisconnect(reason: string): void {
    console.log(`[SocketClient] Socket disconnected: ${reason} (transport: ${this.link.transport.active ?? '?'})`);
    this.link.transport.noteDrop(reason);
    this.connectionLost();
  }

  private handleConnectError(error: unknown): void {
    const cls = classifyConnectError(error);
    console.error(
      `[SocketClient] connect_error: "${errorMessage(error)}" → ${cls.kind}${cls.code ? ` (${cls.code})` : ''}`,
    );
    if (cls.kind === 'refresh-retry') {
      this.handshakeRefusal(error);
      return;
    }
    if (cls.kind === 'terminal') {
      this.terminalRefusal(cls.code ?? '', cls.reason, errorMessage(error));
      return;
    }
    this.authRefreshedThisCycle = false;
    this.link.transport.countPollingFailure();
    if (cls.countAgainstBreaker) this.link.breaker.recordFailure(error);
    this.reconnect.onAttemptFailed(error);
  }

  private handleConnReady(payload: ConnReady | undefined): void {
    const { sm, breaker, transport, heartbeat } = this.link;
    this.clearConfirmTimer();
    console.log('[SocketClient] conn:ready, sessionId:', payload?.sessionId, 'protocol:', payload?.protocol);
    sm.transition('connection_confirmed', { sessionId: payload?.sessionId ?? null });
    this.authRefreshedThisCycle = false;
    this.reconnect.clearServerDirectedDelay();
    this.everConnected = true;
    breaker.recordSuccess();
    transport.confirmed();
    this.scheduleTokenRefresh(payload?.tokenTtl);
    heartbeat.setServerHeartbeatInterval(payload && 'heartbeatMs' in payload ? payload.heartbeatMs : undefined);
    heartbeat.start();
    this.link.queue.resume();
    this.link.flushHeld();
    this.link.presence.scheduleResubscribe();
  }

  private scheduleTokenRefresh(tokenTtl: unknown): void {
    if (typeof tokenTtl === 'number' && tokenTtl > 0) this.link.tokenManager.scheduleProactiveRefresh(tokenTtl * 1000);
  }

  private handshakeRefusal(error: unknown): void {
    if (!this.authRefreshedThisCycle) {
      this.authRefreshedThisCycle = true;
      void this.refreshAndReconnect('UNAUTHORIZED handshake refusal');
      return;
    }
    console.error(
      '[SocketClient] UNAUTHORIZED persists after a successful refresh — WS-plane desync; session PRESERVED, retrying with backoff',
    );
    this.link.transport.countPollingFailure();
    this.link.breaker.recordFailure(error ?? new Error('UNAUTHORIZED after successful refresh'));
    this.reconnect.onAttemptFailed(error);
  }

  private terminalRefusal(code: string, reason: string | undefined, message: string): void {
    console.error(`[SocketClient] Terminal connect refusal: ${code}`);
    this.terminalHalt = true;
    this.link.disconnect();
    if (this.link.config.onTerminalError) this.link.config.onTerminalError({ code, reason, message });
    else this.link.config.onAuthFailure?.();
  }

  private clearConfirmTimer(): void {
    if (this.confirmTimer) clearTimeout(this.confirmTimer);
    this.confirmTimer = null;
  }
}
