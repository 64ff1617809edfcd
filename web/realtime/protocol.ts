// The vocabulary of the realtime connection: protocol constants, the delivery policy of every
// client event, the configuration record with its defaults, the core's error types and the
// classification of refused connections.
import { CLIENT_EVENTS, type EmitPolicy } from './clientEvents';

export const PROTOCOL_VERSION = 1;
export const SOCKET_CORE_VERSION = '1.11.0';
export const MAX_REPORT_BYTES = 8192;
export const AckErrorCode = { SESSION_EXPIRED: 'SESSION_EXPIRED', RATE_LIMITED: 'RATE_LIMITED' } as const;

export type { EmitPolicy } from './clientEvents';

/** The delivery policy of every client event, by its name. */
export const EMIT_POLICIES: Readonly<Record<string, EmitPolicy>> = Object.freeze(
  Object.fromEntries(Object.entries(CLIENT_EVENTS).map(([event, entry]) => [event, entry.policy])),
);

/** The client events sent without an acknowledgement while connected. */
export const VOLATILE_EVENTS: ReadonlySet<string> = new Set(
  Object.entries(CLIENT_EVENTS)
    .filter(([, entry]) => entry.volatile)
    .map(([event]) => event),
);

export type TransportStrategy = 'auto' | 'websocket-only' | 'polling-only';

export interface TransportFallbackConfig {
  wsDropsBeforePolling: number;
  wsHealthyResetMs: number;
  pollingFailuresBeforeWsRetry: number;
}

export const TRANSPORT_FALLBACK: Readonly<TransportFallbackConfig> = Object.freeze({
  wsDropsBeforePolling: 2,
  wsHealthyResetMs: 60000,
  pollingFailuresBeforeWsRetry: 3,
});

export interface CircuitBreakerConfig {
  failureThreshold: number;
  successThreshold: number;
  timeout: number;
  halfOpenMaxCalls: number;
  halfOpenSuccessRatio: number;
}

export const CIRCUIT_BREAKER_DEFAULTS: Readonly<CircuitBreakerConfig> = Object.freeze({
  failureThreshold: 5,
  successThreshold: 3,
  timeout: 60000,
  halfOpenMaxCalls: 3,
  halfOpenSuccessRatio: 0.66,
});

/** An acknowledgement as the server sends it. */
export interface AckEnvelope {
  ok: boolean;
  code?: string;
  retryable?: boolean;
  data?: unknown;
  deferred?: boolean;
  unsupported?: boolean;
  event?: string;
  [other: string]: unknown;
}

export class NotConnectedError extends Error {
  constructor(event: string) {
    super(`Cannot emit '${event}': not connected (fail-fast policy)`);
    this.name = 'NotConnectedError';
  }
}

export class UnsupportedEventError extends Error {
  constructor(event: string) {
    super(
      `Cannot emit '${event}': not a supported C2S event (capability gate). Use client.supports('${event}') / emitIfSupported() to gate a forward-compatible emit.`,
    );
    this.name = 'UnsupportedEventError';
  }
}

export function isSupportedEvent(event: string): boolean {
  return Object.prototype.hasOwnProperty.call(EMIT_POLICIES, event);
}

/** The coalescing key of a latest-wins event: name, colon, and the payload's conversation. */
export function latestWinsKey(event: string, payload: unknown): string {
  if (payload && typeof payload === 'object' && 'convId' in payload) {
    return `${event}:${String((payload as { convId: unknown }).convId)}`;
  }
  return `${event}:`;
}

export type ConnectErrorKind = 'refresh-retry' | 'terminal' | 'transient';

export interface ConnectErrorClass {
  kind: ConnectErrorKind;
  code?: string;
  countAgainstBreaker?: boolean;
  reason?: string;
}

const TERMINAL_CODES: ReadonlySet<string> = new Set([
  'ACCOUNT_DISABLED',
  'TENANT_NOT_FOUND',
  'TENANT_SUSPENDED',
  'PROTOCOL_UNSUPPORTED',
]);
const AUTH_TEXTS = ['jwt expired', 'invalid token', 'token expired', 'unauthorized'];

/** Sorts a refused connection into refresh-retry, terminal or transient. */
export function classifyConnectError(error: unknown): ConnectErrorClass {
  const data = (error as { data?: unknown } | null)?.data;
  const dataObj = data && typeof data === 'object' ? (data as { code?: unknown; reason?: unknown }) : null;
  const code = typeof dataObj?.code === 'string' && dataObj.code ? dataObj.code : undefined;
  const reason = typeof dataObj?.reason === 'string' ? dataObj.reason : undefined;
  const withReason = (c: ConnectErrorClass): ConnectErrorClass => (reason !== undefined ? { ...c, reason } : c);
  if (code) {
    if (code === 'UNAUTHORIZED') return withReason({ kind: 'refresh-retry', code });
    if (TERMINAL_CODES.has(code)) return withReason({ kind: 'terminal', code });
    if (code === 'SERVER_SHUTTING_DOWN') return withReason({ kind: 'transient', code, countAgainstBreaker: false });
    return withReason({ kind: 'transient', code, countAgainstBreaker: true });
  }
  const message = String((error as { message?: unknown } | null)?.message ?? '').toLowerCase();
  if (AUTH_TEXTS.some((t) => message.includes(t))) return withReason({ kind: 'refresh-retry', code: 'UNAUTHORIZED' });
  return withReason({ kind: 'transient', countAgainstBreaker: true });
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error);
}
