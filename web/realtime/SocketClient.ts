// The realtime facade: owns the one Socket.IO connection of the signed-in session and wires the
// parts around it (state machine, outbox, heartbeat, breaker, token renewal, the connection and its
// reconnection, transport fallback, emit rules, sticky presence subscription, network watch).
import type { LifecycleAdapter, NetworkAdapter } from './adapters';
import { CircuitBreaker, type CircuitStats } from './CircuitBreaker';
import { SocketConnection, type Subscription } from './connection';
import { ConversationCursorStore } from './DeltaSync';
import { EmitRules } from './emitRules';
import { HeartbeatManager, type ActivityState } from './HeartbeatManager';
import { MessageQueue, type EnqueueInput, type MessageAck } from './MessageQueue';
import { NetworkWatch } from './networkWatch';
import { isSupportedEvent, type AckEnvelope } from './protocol';
import { StateMachine, type ConnectionState, type ConnectionStateData } from './StateMachine';
import { TokenManager } from './TokenManager';
import { PresenceSubscription } from './presenceSubscription';
import { sendQueued } from './sendAck';
import { TransportFallback, type TransportState } from './TransportFallback';
import type { QueuedMessage, StorageAdapter } from './storage';
import {
  SOCKET_CLIENT_DEFAULTS,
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

export class SocketClient {
  private readonly config: SocketClientConfig;
  private readonly sm: StateMachine;
  private readonly queue: MessageQueue;
  private readonly heartbeat: HeartbeatManager;
  private readonly breaker: CircuitBreaker;
  private readonly tokenManager: TokenManager;
  private readonly transport: TransportFallback;
  private readonly connection: SocketConnection;
  private readonly emits: EmitRules;
  private readonly presence: PresenceSubscription;
  private readonly network: NetworkWatch;
  private subscriptions: Subscription[] = [];
  private isDestroyed = false;
  private lastStatus: ConnectionStatus = 'offline';
  private cursorStore: ConversationCursorStore | null = null;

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
    this.presence = new PresenceSubscription({
      isLive: () => this.isLive(),
      send: (userIds) => this.emits.rawEmit('presence:sub', { userIds }),
      onSnapshot: c.onPresenceSnapshot,
      onError: c.onError,
      debounceMs: c.presenceResubDebounceMs,
    });
    this.connection = new SocketConnection({
      config: c,
      sm: this.sm,
      queue: this.queue,
      heartbeat: this.heartbeat,
      breaker: this.breaker,
      tokenManager: this.tokenManager,
      transport: this.transport,
      presence: this.presence,
      subscriptions: () => this.subscriptions,
      flushHeld: () => this.emits.flushHeld(),
      disconnect: () => this.disconnect(),
      isDestroyed: () => this.isDestroyed,
    });
    this.emits = new EmitRules({
      config: c,
      socket: () => this.connection.socket,
      isLive: () => this.isLive(),
      presence: this.presence,
      onSessionExpired: () => void this.connection.refreshAndReconnect('session expired'),
    });
    this.network = new NetworkWatch({
      config: c,
      sm: this.sm,
      heartbeat: this.heartbeat,
      breaker: this.breaker,
      transport: this.transport,
      reconnect: this.connection.reconnect,
      teardownSocket: () => this.connection.teardownSocket(),
      isHalted: () => this.connection.isTerminallyHalted(),
      isDestroyed: () => this.isDestroyed,
    });

    this.heartbeat.onHeartbeatSend((ts, act) => {
      const socket = this.connection.socket;
      if (!socket?.connected) return;
      socket.emit('hb', act ? { ts, act } : { ts });
    });
    this.heartbeat.onPongTimeout(() => {
      console.warn('[SocketClient] Heartbeat timeout — connection presumed dead');
      this.transport.noteDrop('ping timeout');
      this.connection.connectionLost();
    });
    this.queue.setSendFunction((record) =>
      sendQueued(this.connection.socket, record, this.config.messageAckTimeout, this.queue, () => {
        void this.connection.refreshAndReconnect('session expired');
      }),
    );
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
    this.tokenManager.onFailure(() => this.connection.authFailure());
    await this.network.start(this.networkAdapter, this.lifecycleAdapter);
    console.log('[SocketClient] Initialized');
  }

  /** Starts a fresh attempt; resolves once its socket exists or the attempt ended early. */
  async connect(): Promise<void> {
    if (this.isDestroyed) throw new Error('SocketClient is destroyed');
    await this.connection.connect();
  }

  /** Ends the connection until the next `connect`. */
  disconnect(): void {
    this.connection.stopAttempts();
    this.transport.stop();
    this.presence.cancelResubscribe();
    this.connection.teardownSocket();
    if (this.sm.canTransition('disconnect')) this.sm.transition('disconnect');
    this.queue.pause();
    this.heartbeat.stop();
    this.tokenManager.cancelScheduledRefresh();
    console.log('[SocketClient] Disconnected');
  }

  destroy(): void {
    this.isDestroyed = true;
    this.subscriptions = [];
    this.emits.clear();
    this.presence.destroy();
    this.disconnect();
    this.network.stop();
    this.connection.reconnect.destroy();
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

  /** Takes a conversation's messages that have not gone out out of the outbox. */
  withdrawConversation(conversationId: string): number {
    return this.queue.withdrawConversation(conversationId);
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

  /** The outbox's records (waiting, on their way or failed), in writing order. */
  getQueuedMessages(): QueuedMessage[] {
    return this.queue.getMessages();
  }

  hasPendingMessage(clientMessageId: string): boolean {
    return this.queue.hasMessage(clientMessageId);
  }

  // ---- emit ----

  supports(event: string): boolean {
    return isSupportedEvent(event);
  }

  /** Sends a client event by its delivery policy. */
  emit(event: string, payload?: unknown): Promise<AckEnvelope> {
    return this.emits.emit(event, payload);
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
    this.connection.socket?.on(event, wrapped);
    return () => {
      this.subscriptions = this.subscriptions.filter((s) => s !== record);
      this.connection.socket?.off(event, wrapped);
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
    return this.connection.hasEverConnected();
  }

  isTerminallyHalted(): boolean {
    return this.connection.isTerminallyHalted();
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
    return this.connection.socket;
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

  private deriveStatus(state: ConnectionState): ConnectionStatus {
    if (state === 'confirmed') return 'connected';
    if (state === 'disconnected') return 'offline';
    if (this.config.emitConnectingState && !this.connection.hasEverConnected()) return 'connecting';
    return 'reconnecting';
  }

  private isLive(): boolean {
    return this.sm.getState() === 'confirmed' && this.connection.socket?.connected === true;
  }
}
