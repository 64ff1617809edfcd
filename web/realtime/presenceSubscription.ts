// The sticky presence subscription: the users whose presence this session follows, sent once per
// socket (a roster already sent on it is not sent again) and again, debounced, after every
// reconnect; each accepted subscription's snapshot goes to the facade's listener.
import { errorMessage, type AckEnvelope } from './protocol';
import type { PresenceEntry } from './socketTypes';

export interface PresenceLink {
  /** Whether the connection is confirmed and its socket open. */
  isLive(): boolean;
  /** Sends `presence:sub` for these users. */
  send(userIds: string[]): Promise<AckEnvelope>;
  onSnapshot?: (entries: PresenceEntry[]) => void;
  onError?: (error: Error) => void;
  debounceMs: number;
}

/** The user ids sorted and joined with commas. */
export function rosterKey(userIds: string[]): string {
  return [...userIds].sort().join(',');
}

export class PresenceSubscription {
  private list: string[] | null = null;
  private emittedKey: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastEmitAt = 0;

  constructor(private readonly link: PresenceLink) {}

  /** Follows these users' presence, now and after every reconnect. */
  async subscribe(userIds: unknown[]): Promise<AckEnvelope> {
    const list: string[] = [];
    for (const id of userIds) if (typeof id === 'string' && id && !list.includes(id)) list.push(id);
    if (list.length === 0) return { ok: true, deferred: true };
    this.list = list;
    const key = rosterKey(list);
    if (!this.link.isLive()) {
      console.log('[SocketClient] presence subscription recorded (offline) — will resubscribe on reconnect');
      return { ok: true, deferred: true };
    }
    if (key === this.emittedKey) return { ok: true, deferred: true };
    this.cancelResubscribe();
    return this.send(list, key);
  }

  unsubscribe(): void {
    this.list = null;
  }

  /** The users followed, or null. */
  current(): string[] | null {
    return this.list ? [...this.list] : null;
  }

  get active(): boolean {
    return this.list !== null;
  }

  /** A new socket has been sent no roster yet. */
  socketCreated(): void {
    this.emittedKey = null;
  }

  /** Sends the roster again on a confirmed connection, no sooner than the debounce after the last send. */
  scheduleResubscribe(): void {
    if (!this.list || this.timer) return;
    const delay = Math.max(0, this.lastEmitAt + this.link.debounceMs - Date.now());
    this.timer = setTimeout(() => {
      this.timer = null;
      const list = this.list;
      if (!list || !this.link.isLive()) return;
      const key = rosterKey(list);
      if (key === this.emittedKey) return;
      this.send(list, key).catch((error: unknown) =>
        this.link.onError?.(error instanceof Error ? error : new Error(errorMessage(error))),
      );
    }, delay);
  }

  /** Hands an accepted subscription's presence list to the listener. */
  snapshot(ack: AckEnvelope): void {
    if (!ack.ok || ack.deferred) return;
    const presence = (ack.data as { presence?: PresenceEntry[] } | undefined)?.presence;
    if (presence) this.link.onSnapshot?.(presence);
  }

  cancelResubscribe(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Follows nobody and sends nothing more. */
  destroy(): void {
    this.list = null;
    this.cancelResubscribe();
  }

  private async send(list: string[], key: string): Promise<AckEnvelope> {
    this.lastEmitAt = Date.now();
    const ack = await this.link.send(list);
    if (ack.ok && !ack.deferred) {
      this.emittedKey = key;
      this.snapshot(ack);
    }
    return ack;
  }
}
