// The connection state machine: six states, the events that move between them, and a short
// history of what happened.

export type ConnectionState =
  'disconnected' | 'connecting' | 'waiting_for_confirm' | 'confirmed' | 'reconnecting' | 'circuit_open';

export type ConnectionEvent =
  | 'connect'
  | 'socket_open'
  | 'timeout'
  | 'disconnect'
  | 'connection_confirmed'
  | 'connection_lost'
  | 'retry'
  | 'max_retries'
  | 'circuit_reset';

export interface ConnectionStateData {
  state: ConnectionState;
  previousState: ConnectionState | null;
  timestamp: number;
  retryCount: number;
  lastError: unknown;
  sessionId: string | null;
  deviceType: string;
}

export interface HistoryEntry {
  state: ConnectionState;
  timestamp: number;
  event: ConnectionEvent;
}

export interface TransitionData {
  error?: unknown;
  sessionId?: string | null;
}

export const MAX_HISTORY_SIZE = 50;

// Valid events per state, in the order the warning names them.
const TRANSITIONS: Readonly<Record<ConnectionState, ReadonlyArray<readonly [ConnectionEvent, ConnectionState]>>> = {
  disconnected: [['connect', 'connecting']],
  connecting: [
    ['socket_open', 'waiting_for_confirm'],
    ['timeout', 'reconnecting'],
    ['disconnect', 'disconnected'],
    ['connection_confirmed', 'confirmed'],
  ],
  waiting_for_confirm: [
    ['connection_confirmed', 'confirmed'],
    ['timeout', 'reconnecting'],
    ['disconnect', 'disconnected'],
  ],
  confirmed: [
    ['disconnect', 'disconnected'],
    ['connection_lost', 'reconnecting'],
  ],
  reconnecting: [
    ['retry', 'connecting'],
    ['max_retries', 'circuit_open'],
    ['disconnect', 'disconnected'],
    ['connection_confirmed', 'confirmed'],
    ['socket_open', 'waiting_for_confirm'],
  ],
  circuit_open: [
    ['circuit_reset', 'connecting'],
    ['disconnect', 'disconnected'],
  ],
};

/** A fixed-size buffer whose newest entry overwrites the oldest once full. */
export class RingBuffer<T> {
  private slots: Array<T | undefined>;
  private writeIndex = 0;
  private size = 0;

  constructor(private readonly capacity: number) {
    this.slots = new Array<T | undefined>(capacity);
  }

  push(item: T): void {
    this.slots[this.writeIndex] = item;
    this.writeIndex = (this.writeIndex + 1) % this.capacity;
    if (this.size < this.capacity) this.size++;
  }

  /** Entries oldest first. */
  toArray(): T[] {
    const start = this.size === this.capacity ? this.writeIndex : 0;
    const out: T[] = [];
    for (let i = 0; i < this.size; i++) out.push(this.slots[(start + i) % this.capacity] as T);
    return out;
  }

  clear(): void {
    this.slots = new Array<T | undefined>(this.capacity);
    this.writeIndex = 0;
    this.size = 0;
  }

  getSize(): number {
    return this.size;
  }

  getCapacity(): number {
    return this.capacity;
  }
}

export type StateListener = (data: ConnectionStateData) => void;

export class StateMachine {
  private state: ConnectionState = 'disconnected';
  private previousState: ConnectionState | null = null;
  private retryCount = 0;
  private lastError: unknown = null;
  private sessionId: string | null = null;
  private readonly listeners = new Set<StateListener>();
  private readonly stateHistory = new RingBuffer<HistoryEntry>(MAX_HISTORY_SIZE);

  constructor(private readonly deviceType: string = 'desktop') {}

  getState(): ConnectionState {
    return this.state;
  }

  getStateData(): ConnectionStateData {
    return {
      state: this.state,
      previousState: this.previousState,
      timestamp: Date.now(),
      retryCount: this.retryCount,
      lastError: this.lastError,
      sessionId: this.sessionId,
      deviceType: this.deviceType,
    };
  }

  canTransition(event: ConnectionEvent): boolean {
    return TRANSITIONS[this.state].some(([e]) => e === event);
  }

  /** Applies an event; false (and nothing changes) when the current state does not accept it. */
  transition(event: ConnectionEvent, data: TransitionData = {}): boolean {
    const valid = TRANSITIONS[this.state];
    const entry = valid.find(([e]) => e === event);
    if (!entry) {
      console.warn(
        `[StateMachine] Invalid transition: ${this.state} + ${event}`,
        `Valid events: ${valid.map(([e]) => e).join(', ')}`,
      );
      return false;
    }
    const target = entry[1];
    this.previousState = this.state;
    this.state = target;
    if (data.error !== undefined) this.lastError = data.error;
    if (data.sessionId !== undefined) this.sessionId = data.sessionId;
    if (event === 'retry') this.retryCount++;
    if (event === 'connection_confirmed') {
      this.retryCount = 0;
      this.lastError = null;
    }
    if (event === 'disconnect') {
      this.retryCount = 0;
      this.sessionId = null;
    }
    this.stateHistory.push({ state: target, timestamp: Date.now(), event });
    this.notify();
    console.log(
      `[StateMachine] ${this.previousState} -> ${this.state}`,
      `(event: ${event}, retry: ${this.retryCount})`,
    );
    return true;
  }

  /** Back to rest with counters and history cleared; listeners hear of it, nothing is logged. */
  reset(): void {
    this.previousState = this.state;
    this.state = 'disconnected';
    this.retryCount = 0;
    this.lastError = null;
    this.sessionId = null;
    this.stateHistory.clear();
    this.notify();
  }

  onStateChange(listener: StateListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getRetryCount(): number {
    return this.retryCount;
  }

  getHistory(): HistoryEntry[] {
    return this.stateHistory.toArray();
  }

  isConnected(): boolean {
    return this.state === 'confirmed';
  }

  isConnecting(): boolean {
    return this.state === 'connecting' || this.state === 'waiting_for_confirm' || this.state === 'reconnecting';
  }

  isCircuitOpen(): boolean {
    return this.state === 'circuit_open';
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(this.getStateData());
      } catch (error) {
        console.error('[StateMachine] Listener error:', error);
      }
    }
  }
}
