// The socket's side of the realtime core: the connection statuses, the facade's configuration and
// its defaults, the part of a Socket.IO socket the facade uses, and how sockets are made.
import { io } from 'socket.io-client';
import type { NetworkStatus } from './adapters';
import type { MessageQueueConfig } from './MessageQueue';
import {
  CIRCUIT_BREAKER_DEFAULTS,
  TRANSPORT_FALLBACK,
  type CircuitBreakerConfig,
  type TransportFallbackConfig,
  type TransportStrategy,
} from './protocol';
import type { ConnectionStateData } from './StateMachine';
import type { RefreshResult } from './TokenManager';

export type ConnectionStatus = 'connected' | 'connecting' | 'reconnecting' | 'offline';
export type TransportName = 'websocket' | 'polling';

export interface TerminalErrorInfo {
  code: string;
  reason?: string;
  message: string;
}

export interface PresenceEntry {
  userId: string;
  online: boolean;
  lastSeen?: string;
  status?: string;
  statusMessage?: string;
  [other: string]: unknown;
}

export interface SocketClientConfig {
  url: string;
  deviceType: string;
  deviceId: string;
  getToken: (options?: { forceFresh?: boolean }) => Promise<string | null>;
  refreshToken: () => Promise<RefreshResult>;
  onAuthFailure?: () => void;
  onTerminalError?: (info: TerminalErrorInfo) => void;
  onPresenceSnapshot?: (entries: PresenceEntry[]) => void;
  onStatusChange?: (status: ConnectionStatus) => void;
  selfUserId?: string;
  emitConnectingState?: boolean;
  onStateChange?: (data: ConnectionStateData) => void;
  onNetworkChange?: (status: NetworkStatus) => void;
  onError?: (error: Error) => void;
  messageQueue?: Partial<MessageQueueConfig>;
  reconnectionDelay: number;
  reconnectionDelayMax: number;
  reconnectionAttempts: number;
  connectionTimeout: number;
  confirmationTimeout: number;
  messageAckTimeout: number;
  getTokenTimeout: number;
  presenceResubDebounceMs: number;
  adaptiveHeartbeat: boolean;
  transportStrategy: TransportStrategy;
  transportFallback: TransportFallbackConfig;
  circuitBreaker: CircuitBreakerConfig;
}

type RequiredKeys = 'url' | 'deviceType' | 'deviceId' | 'getToken' | 'refreshToken';
export type SocketClientInit = Pick<SocketClientConfig, RequiredKeys> & Partial<Omit<SocketClientConfig, RequiredKeys>>;

export const SOCKET_CLIENT_DEFAULTS = Object.freeze({
  reconnectionDelay: 500,
  reconnectionDelayMax: 30000,
  reconnectionAttempts: 10,
  connectionTimeout: 20000,
  confirmationTimeout: 5000,
  messageAckTimeout: 15000,
  getTokenTimeout: 15000,
  presenceResubDebounceMs: 2000,
  adaptiveHeartbeat: true,
  transportStrategy: 'auto' as TransportStrategy,
  transportFallback: TRANSPORT_FALLBACK,
  circuitBreaker: CIRCUIT_BREAKER_DEFAULTS,
});

export type Listener = (...args: any[]) => void; // eslint-disable-line @typescript-eslint/no-explicit-any

/** The part of a Socket.IO client socket that the facade uses. */
export interface CoreSocket {
  readonly connected: boolean;
  readonly id?: string;
  readonly io: { engine?: { transport?: { name?: string }; on(event: string, fn: Listener): unknown } | null };
  on(event: string, fn: Listener): unknown;
  off(event: string, fn?: Listener): unknown;
  emit(event: string, ...args: unknown[]): unknown;
  timeout(ms: number): { emit(event: string, ...args: unknown[]): unknown };
  removeAllListeners(event?: string): unknown;
  disconnect(): unknown;
}

export interface SocketOptions {
  auth: { token: string; device: { type: string; id: string }; protocol: number };
  transports: TransportName[];
  upgrade: boolean;
  tryAllTransports: boolean;
  rememberUpgrade: boolean;
  reconnection: boolean;
  timeout: number;
  forceNew: boolean;
}

export type IoFactory = (url: string, options: SocketOptions) => CoreSocket;

const defaultIo: IoFactory = (url, options) => io(url, options) as unknown as CoreSocket;
// Per process, not per session: how sockets are made (tests put in a fake one).
let ioFactory: IoFactory = defaultIo;

/** Makes a socket the way it is set now. */
export function makeSocket(url: string, options: SocketOptions): CoreSocket {
  return ioFactory(url, options);
}

/** Replaces how sockets are made (tests: a fake socket, or the real client with a test CA). */
export function setIoFactory(factory: IoFactory | null): void {
  ioFactory = factory ?? defaultIo;
}
