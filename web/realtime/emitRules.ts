// How a client event goes out: an unknown event is refused, one sent while the connection is down
// fails fast unless only its newest payload matters (then it is held for the return), a volatile
// one goes without an acknowledgement and every other one waits for the server's.
import {
  AckErrorCode,
  EMIT_POLICIES,
  NotConnectedError,
  UnsupportedEventError,
  VOLATILE_EVENTS,
  errorMessage,
  isSupportedEvent,
  type AckEnvelope,
} from './protocol';
import { LatestWinsBuffer } from './latestWins';
import type { PresenceSubscription } from './presenceSubscription';
import type { CoreSocket, SocketClientConfig } from './socketTypes';

export interface EmitLink {
  config: SocketClientConfig;
  /** The socket of the current attempt, or null. */
  socket(): CoreSocket | null;
  /** Whether the connection is confirmed and its socket open. */
  isLive(): boolean;
  presence: PresenceSubscription;
  /** The server said the session expired: renew the token and connect again. */
  onSessionExpired(): void;
}

export class EmitRules {
  private readonly latestWins = new LatestWinsBuffer();

  constructor(private readonly link: EmitLink) {}

  /** Sends a client event by its delivery policy. */
  async emit(event: string, payload?: unknown): Promise<AckEnvelope> {
    if (!isSupportedEvent(event)) throw new UnsupportedEventError(event);
    if (event === 'msg:send') throw new Error("Use sendMessage() for 'msg:send' (queue policy), not emit()");
    if (!this.link.isLive()) {
      if (EMIT_POLICIES[event] !== 'latest-wins') throw new NotConnectedError(event);
      this.coalesce(event, payload);
      console.log(`[SocketClient] '${event}' coalesced for reconnect (latest-wins)`);
      return { ok: true, deferred: true };
    }
    return this.rawEmit(event, payload);
  }

  /** Sends on the open socket now: without an acknowledgement for a volatile event, else waiting for it. */
  rawEmit(event: string, payload: unknown): Promise<AckEnvelope> {
    const socket = this.link.socket();
    if (!socket?.connected) return Promise.reject(new NotConnectedError(event));
    if (VOLATILE_EVENTS.has(event)) {
      socket.emit(event, payload);
      return Promise.resolve({ ok: true });
    }
    return new Promise<AckEnvelope>((resolve, reject) => {
      socket
        .timeout(this.link.config.messageAckTimeout)
        .emit(event, payload, (error: unknown, ack: AckEnvelope | undefined) => {
          if (error) {
            if (EMIT_POLICIES[event] !== 'latest-wins') {
              reject(new Error(`ACK_TIMEOUT:${event}`));
              return;
            }
            if (event === 'presence:sub' && this.link.presence.active) {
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
            this.link.onSessionExpired();
          }
          resolve(envelope);
        });
    });
  }

  /** Sends what was held while the connection was down; what finds it down again is held again. */
  flushHeld(): void {
    const entries = this.latestWins.drain();
    if (entries.length === 0) return;
    console.log(`[SocketClient] Flushing ${entries.length} coalesced latest-wins events`);
    for (const { event, payload } of entries) {
      this.rawEmit(event, payload).then(
        (ack) => {
          if (event === 'presence:sub') this.link.presence.snapshot(ack);
        },
        (error: unknown) => {
          if (error instanceof NotConnectedError) this.coalesce(event, payload);
          else this.link.config.onError?.(error instanceof Error ? error : new Error(errorMessage(error)));
        },
      );
    }
  }

  /** Forgets everything held. */
  clear(): void {
    this.latestWins.clear();
  }

  private coalesce(event: string, payload: unknown): void {
    this.latestWins.hold(event, payload);
  }
}
