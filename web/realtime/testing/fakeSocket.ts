// A stand-in for a Socket.IO client socket, driven by the test as if it were the server.
import type { CoreSocket, IoFactory, SocketOptions } from '../SocketClient';

type Fn = (...args: any[]) => void; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface SentEvent {
  event: string;
  payload: unknown;
  ack?: (error: unknown, response?: unknown) => void;
  answered: boolean;
}

export class FakeSocket implements CoreSocket {
  connected = false;
  id = `fake-${Math.random().toString(36).slice(2, 8)}`;
  disconnectCalls = 0;
  readonly sent: SentEvent[] = [];
  private readonly handlers = new Map<string, Set<Fn>>();
  private readonly engineHandlers = new Map<string, Set<Fn>>();
  readonly io: CoreSocket['io'];

  constructor(
    readonly url: string,
    readonly options: SocketOptions,
  ) {
    const engine = {
      transport: { name: options.transports[0] as string },
      on: (event: string, fn: Fn) => {
        if (!this.engineHandlers.has(event)) this.engineHandlers.set(event, new Set());
        this.engineHandlers.get(event)!.add(fn);
      },
    };
    this.io = { engine };
  }

  on(event: string, fn: Fn): this {
    if (!this.handlers.has(event)) this.handlers.set(event, new Set());
    this.handlers.get(event)!.add(fn);
    return this;
  }

  off(event: string, fn?: Fn): this {
    if (fn) this.handlers.get(event)?.delete(fn);
    else this.handlers.delete(event);
    return this;
  }

  removeAllListeners(): this {
    this.handlers.clear();
    return this;
  }

  emit(event: string, ...args: unknown[]): this {
    this.sent.push({ event, payload: args[0], answered: false });
    return this;
  }

  timeout(ms: number): { emit(event: string, ...args: unknown[]): unknown } {
    return {
      emit: (event: string, payload: unknown, ack: (error: unknown, response?: unknown) => void) => {
        const entry: SentEvent = { event, payload, answered: false };
        const timer = setTimeout(() => {
          if (entry.answered) return;
          entry.answered = true;
          ack(new Error('operation has timed out'));
        }, ms);
        entry.ack = (error, response) => {
          if (entry.answered) return;
          entry.answered = true;
          clearTimeout(timer);
          ack(error, response);
        };
        this.sent.push(entry);
        return this;
      },
    };
  }

  disconnect(): this {
    this.disconnectCalls++;
    this.connected = false;
    this.failPendingAcks();
    return this;
  }

  // ---- the server's side ----

  /** The handshake succeeded: `connect` fires. */
  open(transport?: string): void {
    if (transport) (this.io.engine!.transport as { name: string }).name = transport;
    this.connected = true;
    this.fire('connect');
  }

  /** The connection went away with this reason. */
  drop(reason = 'transport close'): void {
    this.connected = false;
    this.failPendingAcks();
    this.fire('disconnect', reason);
  }

  refuse(error: { message: string; data?: unknown }): void {
    const e = Object.assign(new Error(error.message), { data: error.data });
    this.fire('connect_error', e);
  }

  upgrade(name: string): void {
    for (const fn of this.engineHandlers.get('upgrade') ?? []) fn({ name });
  }

  fire(event: string, ...args: unknown[]): void {
    for (const fn of [...(this.handlers.get(event) ?? [])]) fn(...args);
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  sentOf(event: string): SentEvent[] {
    return this.sent.filter((s) => s.event === event);
  }

  /** Answers the oldest unanswered acknowledged event of that name. */
  answer(event: string, response: unknown): SentEvent {
    const entry = this.sent.find((s) => s.event === event && s.ack && !s.answered);
    if (!entry) throw new Error(`nothing to answer for ${event}`);
    entry.ack!(null, response);
    return entry;
  }

  private failPendingAcks(): void {
    for (const s of this.sent) if (s.ack && !s.answered) s.ack(new Error('socket has been disconnected'));
  }
}

/** A socket factory that keeps every socket it made. */
export function fakeIo(): { factory: IoFactory; sockets: FakeSocket[]; last(): FakeSocket } {
  const sockets: FakeSocket[] = [];
  return {
    sockets,
    factory: (url, options) => {
      const s = new FakeSocket(url, options);
      sockets.push(s);
      return s;
    },
    last() {
      const s = sockets[sockets.length - 1];
      if (!s) throw new Error('no socket made yet');
      return s;
    },
  };
}
