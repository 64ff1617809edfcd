// The realtime facade: owns the one Socket.IO connection of the signed-in session and the parts
// around it (state machine, outbox, heartbeat, breaker, token renewal, reconnection, transport
// fallback, latest-wins buffer, sticky presence subscription), handles every connection-level
// event and applies the delivery policies of outgoing events.
import type { LifecycleAdapter, LifecycleState, NetworkAdapter, NetworkStatus } from './adapters';
import { CircuitBreaker, type CircuitStats } from './CircuitBreaker';
import { ConversationCursorStore } from './DeltaSync';
import { HeartbeatManager, type ActivityState } from './HeartbeatManager';
import { MessageQueue, type EnqueueInput, type MessageAck, type SendOutcome } from './MessageQueue';
import {
  AckErrorCode,
  EMIT_POLICIES,
  NotConnectedError,
  PROTOCOL_VERSION,
  UnsupportedEventError,
  VOLATILE_EVENTS,
  classifyConnectError,
  errorMessage,
  isSupportedEvent,
  type AckEnvelope,
} from './protocol';
import { random } from './random';
import { ReconnectController } from './ReconnectController';
import { StateMachine, type ConnectionState, type ConnectionStateData } from './StateMachine';
import { TokenManager } from './TokenManager';
import { PresenceSubscription } from './presenceSubscription';
import { LatestWinsBuffer } from './latestWins';
import { acceptedAck, refusalError, sendPayload } from './sendAck';
import { TransportFallback, type TransportState } from './TransportFallback';
import type { QueuedMessage, StorageAdapter } from './storage';
import {
  SOCKET_CLIENT_DEFAULTS,
  makeSocket,
  type ConnectionStatus,
  type CoreSocket,
  type Listener,
  type SocketClientConfig,
  type SocketClientInit,
} from './socketTypes';

export { rosterKey } from './presenceSubscription';
export {
  SOCKET_CLIENT_DEFAULTS,
  setIoFactory,
  type ConnectionStatus,
  type CoreSocket,
  type IoFactory,
  type PresenceEntry,
  type SocketClientConfig,
  type SocketClientInit,
  type SocketOptions,
  type TerminalErrorInfo,
  type TransportName,
} from './socketTypes';

const LONG_BACKGROUND_MS = 120000;
const RETURN_STAGGER_MS = 3000;
const SERVER_SHUTDOWN_DEFAULT_DELAY = 5000;

interface Subscription {
  event: string;
  callback: Listener;
}

type Timer = ReturnType<typeof setTimeout>;

export class SocketClient {
  private readonly config: SocketClientConfig;
  private readonly sm: StateMachine;
  private readonly queue: MessageQueue;
  private readonly heartbeat: HeartbeatManager;
  private readonly breaker: CircuitBreaker;
  private readonly tokenManager: TokenManager;
  private readonly reconnect: ReconnectController;
  private readonly transport: TransportFallback;
  private socket: CoreSocket | null = null;
  private confirmTimer: Timer | null = null;
  private subscriptions: Subscription[] = [];
  private everConnected = false;
  private terminalHalt = false;
  private forceFreshOnNextAttempt = false;
  private authRefreshedThisCycle = false;
  private isDestroyed = false;
  private lastStatus: ConnectionStatus = 'offline';
  private backgroundSince: number | null = null;
  private lastOnline: boolean | null = null;
  private lastConnectionType: string | null = null;
  private readonly latestWins = new LatestWinsBuffer();
  private readonly presence: PresenceSubscription;
  private cursorStore: ConversationCursorStore | null = null;
  private unsubscribeNetwork: (() => void) | null = null;
  private unsubscribeLifecycle: (() => void) | null = null;

  constructor(
    config: SocketClientInit,
    private readonly storageAdapter: StorageAdapter,
    private readonly networkAdapter: NetworkAdapter,
    private readonly lifecycleAdapter?: LifecycleAdapter,
  ) {
    this.config = { ...SOCKET_CLIENT_DEFAULTS, ...config } as SocketClientConfig;
    const c = this.config;
    this.sm = new StateMachine(c.deviceType);
    this.queue = new MessageQueue(storageAdapter, c.messageQueue);
    this.heartbeat = new HeartbeatManager({ deviceType: c.deviceType, adaptiveEnabled: c.adaptiveHeartbeat });
    this.breaker = new CircuitBreaker(c.circuitBreaker);
    this.tokenManager = new TokenManager();
    this.transport = new TransportFallback(
      c.transportStrategy,
      c.transportFallback,
      () => this.sm.getState() === 'confirmed',
    );
    this.reconnect = new ReconnectController({
      stateMachine: this.sm,
      breaker: this.breaker,
      getToken: () => this.tokenForAttempt(),
      createSocket: (token) => this.createSocket(token),
      onNoToken: () => this.authFailure(),
      reconnectionDelay: c.reconnectionDelay,
      reconnectionDelayMax: c.reconnectionDelayMax,
      reconnectionAttempts: c.reconnectionAttempts,
      getTokenTimeoutMs: c.getTokenTimeout,
    });

    this.heartbeat.onHeartbeatSend((ts, act) => {
      if (!this.socket?.connected) return;
      this.socket.emit('hb', act ? { ts, act } : { ts });
    });
    this.heartbeat.onPongTimeout(() => {
      console.warn('[SocketClient] Heartbeat timeout — connection presumed dead');
      this.transport.noteDrop('ping timeout');
      this.connectionLost();
    });
    this.presence = new PresenceSubscription({
      isLive: () => this.isLive(),
      send: (userIds) => this.rawEmit('presence:sub', { userIds }),
      onSnapshot: c.onPresenceSnapshot,
      onError: c.onError,
      debounceMs: c.presenceResubDebounceMs,
    });
    this.queue.setSendFunction((record) => this.sendQueued(record));
    this.sm.onStateChange((data) => {
      this.config.onStateChange?.(data);
      const status = this.deriveStatus(data.state);
      if (status === this.lastStatus) return;
      this.lastStatus = status;
      this.config.onStatusChange?.(status);
    });
  }

  // ---- lifecycle ----

  async initialize(): Promise<void> {
    await this.queue.initialize();
    this.tokenManager.setRefreshFunction(this.config.refreshToken);
    this.tokenManager.onFailure(() => this.authFailure());
    this.unsubscribeNetwork = this.networkAdapter.onStatusChange((status) => this.handleNetworkStatus(status));
    const status = await this.networkAdapter.getStatus();
    this.heartbeat.updateNetworkStatus(status);
    this.lastOnline = status.online;
    this.lastConnectionType = status.connectionType;
    const lifecycle = this.lifecycleAdapter;
    if (lifecycle) {
      if (lifecycle.bindsActivity) this.setActivityState(activityOf(lifecycle.getCurrentState()));
      this.unsubscribeLifecycle = lifecycle.onStateChange((state) => {
        this.setBackgroundMode(state === 'background');
        if (lifecycle.bindsActivity) this.setActivityState(activityOf(state));
      });
    }
    console.log('[SocketClient] Initialized');
  }

  /** Starts a fresh attempt; resolves once its socket exists or the attempt ended early. */
  async connect(): Promise<void> {
    if (this.isDestroyed) throw new Error('SocketClient is destroyed');
    this.authRefreshedThisCycle = false;
    this.terminalHalt = false;
    await this.reconnect.connect();
  }

  /** Ends the connection until the next `connect`. */
  disconnect(): void {
    this.reconnect.stop();
    this.clearConfirmTimer();
    this.transport.stop();
    this.presence.cancelResubscribe();
    this.teardownSocket();
    if (this.sm.canTransition('disconnect')) this.sm.transition('disconnect');
    this.queue.pause();
    this.heartbeat.stop();
    this.tokenManager.cancelScheduledRefresh();
    console.log('[SocketClient] Disconnected');
  }

  destroy(): void {
    this.isDestroyed = true;
    this.subscriptions = [];
    this.latestWins.clear();
    this.presence.destroy();
    this.disconnect();
    this.unsubscribeNetwork?.();
    this.unsubscribeLifecycle?.();
    this.unsubscribeNetwork = null;
    this.unsubscribeLifecycle = null;
    this.reconnect.destroy();
    this.queue.destroy();
    this.heartbeat.destroy();
    this.breaker.destroy();
    this.tokenManager.destroy();
    console.log('[SocketClient] Destroyed');
  }

  // ---- outbox ----

  sendMessage(input: EnqueueInput): Promise<QueuedMessage> {
    return this.queue.enqueue(input);
  }

  /** Takes a message that has not gone out yet out of the outbox; false once it is on its way. */
  withdrawMessage(clientMessageId: string): boolean {
    return this.queue.withdraw(clientMessageId);
  }

  onMessageSent(callback: ((m: QueuedMessage) => void) | null): void {
    this.queue.onSent(callback);
  }

  onMessageFailed(callback: ((m: QueuedMessage) => void) | null): void {
    this.queue.onFailed(callback);
  }

  onMessageAck(callback: ((ack: MessageAck) => void) | null): void {
    this.queue.onAckReceived(callback);
  }

  getPendingMessageCount(): number {
    return this.queue.getPendingCount();
  }

  getInFlightSendCount(): number {
    return this.queue.getInFlightCount();
  }

  hasPendingMessage(clientMessageId: string): boolean {
    return this.queue.hasMessage(clientMessageId);
  }

  // ---- emit ----

  supports(event: string): boolean {
    return isSupportedEvent(event);
  }

  /** Sends a client event by its delivery policy. */
  async emit(event: string, payload?: unknown): Promise<AckEnvelope> {
    if (!isSupportedEvent(event)) throw new UnsupportedEventError(event);
    if (event === 'msg:send') throw new Error("Use sendMessage() for 'msg:send' (queue policy), not emit()");
    if (!this.isLive()) {
      if (EMIT_POLICIES[event] !== 'latest-wins') throw new NotConnectedError(event);
      this.coalesce(event, payload);
      console.log(`[SocketClient] '${event}' coalesced for reconnect (latest-wins)`);
      return { ok: true, deferred: true };
    }
    return this.rawEmit(event, payload);
  }

  emitIfSupported(event: string, payload?: unknown): Promise<AckEnvelope> {
    if (!isSupportedEvent(event)) return Promise.resolve({ ok: false, unsupported: true, event });
    return this.emit(event, payload);
  }

  /** Follows these users' presence, now and after every reconnect. */
  subscribePresence(userIds: unknown[]): Promise<AckEnvelope> {
    return this.presence.subscribe(userIds);
  }

  unsubscribePresence(): void {
    this.presence.unsubscribe();
  }

  getPresenceSubscription(): string[] | null {
    return this.presence.current();
  }

  // ---- subscriptions and queries ----

  /** Subscribes to a server event on this and every later socket. */
  on(event: string, callback: Listener): () => void {
    const selfUserId = this.config.selfUserId;
    const wrapped: Listener =
      event === 'typing:update' && selfUserId
        ? (payload: { userId?: unknown } | undefined, ...rest: unknown[]) => {
            if (payload?.userId === selfUserId) return;
            callback(payload, ...rest);
          }
        : callback;
    const record = { event, callback: wrapped };
    this.subscriptions.push(record);
    this.socket?.on(event, wrapped);
    return () => {
      this.subscriptions = this.subscriptions.filter((s) => s !== record);
      this.socket?.off(event, wrapped);
    };
  }

  onStateChange(listener: (data: ConnectionStateData) => void): () => void {
    return this.sm.onStateChange(listener);
  }

  getState(): ConnectionStateData {
    return this.sm.getStateData();
  }

  getStatus(): ConnectionStatus {
    return this.deriveStatus(this.sm.getState());
  }

  hasEverConnected(): boolean {
    return this.everConnected;
  }

  isTerminallyHalted(): boolean {
    return this.terminalHalt;
  }

  isConnected(): boolean {
    return this.sm.isConnected();
  }

  isConnecting(): boolean {
    return this.sm.isConnecting();
  }

  getCircuitStats(): CircuitStats {
    return this.breaker.getStats();
  }

  getTransportState(): TransportState {
    return this.transport.state();
  }

  getSocket(): CoreSocket | null {
    return this.socket;
  }

  setActivityState(state: ActivityState): void {
    this.heartbeat.setActivityState(state);
  }

  get cursors(): ConversationCursorStore {
    if (!this.cursorStore) this.cursorStore = new ConversationCursorStore(this.storageAdapter);
    return this.cursorStore;
  }

  getCursor(convId: string): Promise<number | null> {
    return this.cursors.getCursor(convId);
  }

  noteCursor(convId: string, seq: number): Promise<number> {
    return this.cursors.noteCursor(convId, seq);
  }

  // ---- attempts and the socket ----

  private async tokenForAttempt(options?: { forceFresh?: boolean }): Promise<string | null> {
    const fresh = options?.forceFresh === true || this.forceFreshOnNextAttempt;
    this.forceFreshOnNextAttempt = false;
    return fresh ? this.config.getToken({ forceFresh: true }) : this.config.getToken();
  }

  private createSocket(token: string): void {
    this.teardownSocket();
    this.presence.socketCreated();
    const auth = {
      token,
      device: { type: this.config.deviceType, id: this.config.deviceId },
      protocol: PROTOCOL_VERSION,
    };
    this.transport.socketCreated();
    const socket = makeSocket(this.config.url, {
      auth,
      ...this.transport.options(),
      rememberUpgrade: false,
      reconnection: false,
      timeout: this.config.connectionTimeout,
      forceNew: true,
    });
    this.socket = socket;
    socket.on('connect', () => this.handleConnect(socket));
    socket.on('disconnect', (reason: string) => this.handleDisconnect(reason));
    socket.on('connect_error', (error: unknown) => this.handleConnectError(error));
    socket.on('conn:ready', (payload: ConnReady | undefined) => this.handleConnReady(payload));
    socket.on('hb:ack', (payload: { ts?: number; tokenTtl?: number } | undefined) => {
      this.heartbeat.receivePong(payload?.ts);
      this.scheduleTokenRefresh(payload?.tokenTtl);
    });
    socket.on('sys:shutdown', (payload: { reconnectDelayMs?: number } | undefined) => {
      const delay = payload?.reconnectDelayMs ?? SERVER_SHUTDOWN_DEFAULT_DELAY;
      console.log('[SocketClient] sys:shutdown, reconnect delay:', delay);
      this.reconnect.noteServerDirectedDelay(delay);
    });
    socket.on('sys:session_revoked', (payload: { did?: string } | undefined) => {
      const did = payload?.did;
      if (did !== undefined && did !== null && did !== this.config.deviceId) {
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
    for (const s of this.subscriptions) socket.on(s.event, s.callback);
  }

  // Listeners first, so that taking the socket down never runs its own disconnect handling.
  private teardownSocket(): void {
    const socket = this.socket;
    if (!socket) return;
    this.clearConfirmTimer();
    socket.removeAllListeners();
    socket.disconnect();
    this.socket = null;
  }

  private handleConnect(socket: CoreSocket): void {
    if (this.sm.getState() === 'confirmed') return;
    const engine = socket.io.engine;
    this.transport.setActive(engine?.transport?.name);
    engine?.on('upgrade', (transport: { name?: string }) => {
      if (this.socket === socket) this.transport.setActive(transport?.name);
    });
    console.log(
      `[SocketClient] Socket connected (transport: ${this.transport.active ?? '?'}) — waiting for conn:ready`,
    );
    this.authRefreshedThisCycle = false;
    if (this.sm.canTransition('socket_open')) this.sm.transition('socket_open');
    this.clearConfirmTimer();
    this.confirmTimer = setTimeout(() => {
      this.confirmTimer = null;
      if (this.sm.getState() === 'confirmed') return;
      console.warn('[SocketClient] conn:ready confirmation timeout');
      this.transport.countPollingFailure();
      this.reconnect.onAttemptFailed(new Error('Confirmation timeout'));
    }, this.config.confirmationTimeout);
  }

  private handleDisconnect(reason: string): void {
    console.log(`[SocketClient] Socket disconnected: ${reason} (transport: ${this.transport.active ?? '?'})`);
    this.transport.noteDrop(reason);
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
    this.transport.countPollingFailure();
    if (cls.countAgainstBreaker) this.breaker.recordFailure(error);
    this.reconnect.onAttemptFailed(error);
  }

  private handleConnReady(payload: ConnReady | undefined): void {
    this.clearConfirmTimer();
    console.log('[SocketClient] conn:ready, sessionId:', payload?.sessionId, 'protocol:', payload?.protocol);
    this.sm.transition('connection_confirmed', { sessionId: payload?.sessionId ?? null });
    this.authRefreshedThisCycle = false;
    this.reconnect.clearServerDirectedDelay();
    this.everConnected = true;
    this.breaker.recordSuccess();
    this.transport.confirmed();
    this.scheduleTokenRefresh(payload?.tokenTtl);
    this.heartbeat.setServerHeartbeatInterval(payload && 'heartbeatMs' in payload ? payload.heartbeatMs : undefined);
    this.heartbeat.start();
    this.queue.resume();
    this.flushLatestWins();
    this.presence.scheduleResubscribe();
  }

  private scheduleTokenRefresh(tokenTtl: unknown): void {
    if (typeof tokenTtl === 'number' && tokenTtl > 0) this.tokenManager.scheduleProactiveRefresh(tokenTtl * 1000);
  }

  private connectionLost(): void {
    this.clearConfirmTimer();
    this.heartbeat.stop();
    this.queue.pause();
    this.tokenManager.cancelScheduledRefresh();
    this.reconnect.onConnectionLost();
  }

  private async refreshAndReconnect(reason: string): Promise<void> {
    console.warn(`[SocketClient] Refreshing token — ${reason}`);
    this.forceFreshOnNextAttempt = true;
    const ok = await this.tokenManager.refresh();
    if (this.isDestroyed) return;
    if (ok) {
      this.teardownSocket();
      if (this.sm.canTransition('disconnect')) this.sm.transition('disconnect');
      this.queue.pause();
      this.heartbeat.stop();
      this.reconnect.connect().catch((error) => console.error('[SocketClient] Reconnect after refresh failed:', error));
      return;
    }
    if (this.sm.getState() === 'disconnected') return;
    console.warn('[SocketClient] Token refresh failed transiently — session preserved, retrying reconnect');
    this.teardownSocket();
    this.connectionLost();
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
    this.transport.countPollingFailure();
    this.breaker.recordFailure(error ?? new Error('UNAUTHORIZED after successful refresh'));
    this.reconnect.onAttemptFailed(error);
  }

  private terminalRefusal(code: string, reason: string | undefined, message: string): void {
    console.error(`[SocketClient] Terminal connect refusal: ${code}`);
    this.terminalHalt = true;
    this.disconnect();
    if (this.config.onTerminalError) this.config.onTerminalError({ code, reason, message });
    else this.config.onAuthFailure?.();
  }

  private authFailure(): void {
    console.error('[SocketClient] Authentication failure');
    this.terminalHalt = true;
    this.disconnect();
    this.config.onAuthFailure?.();
  }

  private deriveStatus(state: ConnectionState): ConnectionStatus {
    if (state === 'confirmed') return 'connected';
    if (state === 'disconnected') return 'offline';
    if (this.config.emitConnectingState && !this.everConnected) return 'connecting';
    return 'reconnecting';
  }

  private isLive(): boolean {
    return this.sm.getState() === 'confirmed' && this.socket?.connected === true;
  }

  // ---- network and visibility ----

  private handleNetworkStatus(status: NetworkStatus): void {
    console.log('[SocketClient] Network status:', status.online ? status.quality : 'offline');
    const prevOnline = this.lastOnline;
    const prevType = this.lastConnectionType;
    this.lastOnline = status.online;
    this.lastConnectionType = status.connectionType;
    this.heartbeat.updateNetworkStatus(status);
    this.config.onNetworkChange?.(status);
    if (!status.online || this.terminalHalt) return;
    const onlineEdge = prevOnline === false;
    const typeChange =
      prevOnline === true &&
      knownType(prevType) &&
      knownType(status.connectionType) &&
      prevType !== status.connectionType;
    if (onlineEdge) {
      this.transport.reset('network online edge');
      this.breaker.forceHalfOpen();
    } else if (typeChange) {
      this.transport.forgiveFlaps();
    }
    const state = this.sm.getState();
    if (state === 'confirmed' || state === 'waiting_for_confirm') return;
    if (state === 'connecting') {
      if (!onlineEdge) return;
      this.teardownSocket();
      this.reconnect.kickInFlightAttempt();
      return;
    }
    if (state === 'reconnecting' && !onlineEdge && !typeChange) return;
    this.reconnect.connect().catch((error) => console.error('[SocketClient] Network-triggered connect failed:', error));
  }

  private setBackgroundMode(background: boolean): void {
    if (background) {
      this.backgroundSince = Date.now();
      this.heartbeat.setBackgroundMode(true);
      return;
    }
    const spent = this.backgroundSince === null ? 0 : Date.now() - this.backgroundSince;
    this.backgroundSince = null;
    const returnStep = () => {
      if (this.isDestroyed) return;
      this.heartbeat.setBackgroundMode(false);
      if (this.sm.isConnected() || this.terminalHalt) return;
      this.reconnect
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

  // ---- sending ----

  private rawEmit(event: string, payload: unknown): Promise<AckEnvelope> {
    const socket = this.socket;
    if (!socket?.connected) return Promise.reject(new NotConnectedError(event));
    if (VOLATILE_EVENTS.has(event)) {
      socket.emit(event, payload);
      return Promise.resolve({ ok: true });
    }
    return new Promise<AckEnvelope>((resolve, reject) => {
      socket
        .timeout(this.config.messageAckTimeout)
        .emit(event, payload, (error: unknown, ack: AckEnvelope | undefined) => {
          if (error) {
            if (EMIT_POLICIES[event] !== 'latest-wins') {
              reject(new Error(`ACK_TIMEOUT:${event}`));
              return;
            }
            if (event === 'presence:sub' && this.presence.active) {
              console.warn(`[SocketClient] '${event}' ack missing — deferred to the sticky resubscribe`);
            } else {
              this.coalesce(event, payload);
              console.warn(`[SocketClient] '${event}' ack missing (disconnect/timeout) — re-coalesced (latest-wins)`);
            }
            resolve({ ok: true, deferred: true });
            return;
          }
          const envelope = ack ?? { ok: false };
          if (envelope.ok === false && envelope.code === AckErrorCode.SESSION_EXPIRED) {
            console.warn(`[SocketClient] SESSION_EXPIRED on ${event} — refresh+reconnect`);
            void this.refreshAndReconnect('session expired');
          }
          resolve(envelope);
        });
    });
  }

  // The outbox's transport: `msg:send` with an acknowledgement, its refusals turned into errors.
  private sendQueued(record: QueuedMessage): Promise<SendOutcome> {
    const socket = this.socket;
    if (!socket?.connected) return Promise.reject(new Error('Socket not connected'));
    return new Promise<SendOutcome>((resolve, reject) => {
      socket
        .timeout(this.config.messageAckTimeout)
        .emit('msg:send', sendPayload(record), (error: unknown, ack: AckEnvelope | undefined) => {
          if (error) {
            reject(new Error('ACK_TIMEOUT'));
            return;
          }
          if (ack?.ok) {
            const messageAck = acceptedAck(record, ack);
            if (!messageAck) {
              resolve({ ackReceived: false });
              return;
            }
            this.queue
              .handleAck(messageAck)
              .catch((e) => console.error('[SocketClient] handleAck error:', e))
              .finally(() => resolve({ ackReceived: true }));
            return;
          }
          if (ack?.code === AckErrorCode.SESSION_EXPIRED) void this.refreshAndReconnect('session expired');
          reject(refusalError(ack));
        });
    });
  }

  private coalesce(event: string, payload: unknown): void {
    this.latestWins.hold(event, payload);
  }

  private flushLatestWins(): void {
    const entries = this.latestWins.drain();
    if (entries.length === 0) return;
    console.log(`[SocketClient] Flushing ${entries.length} coalesced latest-wins events`);
    for (const { event, payload } of entries) {
      this.rawEmit(event, payload).then(
        (ack) => {
          if (event === 'presence:sub') this.presence.snapshot(ack);
        },
        (error: unknown) => {
          if (error instanceof NotConnectedError) this.coalesce(event, payload);
          else this.config.onError?.(error instanceof Error ? error : new Error(errorMessage(error)));
        },
      );
    }
  }

  private clearConfirmTimer(): void {
    if (this.confirmTimer) clearTimeout(this.confirmTimer);
    this.confirmTimer = null;
  }
}

interface ConnReady {
  sessionId?: string;
  protocol?: number;
  tokenTtl?: number;
  heartbeatMs?: number | null;
}

function activityOf(state: LifecycleState): ActivityState {
  return state === 'active' ? 'active' : 'idle';
}

function knownType(type: string | null): boolean {
  return type !== null && type !== 'unknown';
}
