// The outbox: every written message goes out as `msg:send` from here, durably, in the order of
// writing, one at a time per conversation, each awaiting its acknowledgement, with retries,
// rate-limit back-off, size limits and expiry.
import { errorMessage } from './protocol';
import { random } from './random';
import { withTimeout } from './timing';
import type { QueuedMessage, StorageAdapter } from './storage';

export interface EnqueueInput {
  conversationId: string;
  body: string;
  type?: string;
  clientMessageId?: string;
  replyTo?: string;
  fileRef?: string;
  forwardOf?: string;
  mentions?: unknown[];
  // What the sender's window shows of the message, kept with it to show it again after a
  // restart; never sent.
  shown?: unknown;
}

export interface MessageAck {
  clientMessageId: string;
  serverMessageId?: string;
  serverSeq?: number;
  status: 'delivered' | 'duplicate' | 'error';
  timestamp?: string;
  error?: string;
}

export interface MessageQueueConfig {
  maxRetries: number;
  retryDelay: number;
  retryDelayMax: number;
  messageTimeout: number;
  cleanupInterval: number;
  maxMessageAge: number;
  sendWatchdogTimeout: number;
  rateLimitMaxRetries: number;
  rateLimitBackoffMax: number;
  maxQueueSizePerConversation: number;
  maxTotalQueueSize: number;
  enableLRUEviction: boolean;
  onMetric?: (name: string, value?: number) => void;
}

export const MESSAGE_QUEUE_DEFAULTS: Readonly<MessageQueueConfig> = Object.freeze({
  maxRetries: 3,
  retryDelay: 1000,
  retryDelayMax: 30000,
  messageTimeout: 30000,
  cleanupInterval: 60000,
  maxMessageAge: 604800000,
  sendWatchdogTimeout: 45000,
  rateLimitMaxRetries: 8,
  rateLimitBackoffMax: 60000,
  maxQueueSizePerConversation: 50,
  maxTotalQueueSize: 500,
  enableLRUEviction: true,
});

/** What the transport reports for one send: whether the acknowledgement was already handled. */
export interface SendOutcome {
  ackReceived: boolean;
}

export type SendFunction = (message: QueuedMessage) => Promise<SendOutcome>;

type Timer = ReturnType<typeof setTimeout>;

export function uuidv4(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = new Uint8Array(16);
  for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const WATCHDOG_TEXT = 'SEND_WATCHDOG_TIMEOUT';

export class MessageQueue {
  private readonly config: MessageQueueConfig;
  private readonly records = new Map<string, QueuedMessage>();
  private sendFn: SendFunction | null = null;
  private readonly ackTimers = new Map<string, Timer>();
  private readonly retryTimers = new Map<string, Timer>();
  private sweepTimer: ReturnType<typeof setInterval> | null = null;
  private isProcessing = false;
  private passWanted = false;
  private isPaused = true;
  private readonly acksInProgress = new Set<string>();
  private readonly inFlight = new Set<string>();
  private readonly passRemaining = new Set<string>();
  // The writing order of the records, kept with each: their clock times may be equal.
  private nextSequence = 0;
  private sentCallback: ((m: QueuedMessage) => void) | null = null;
  private failedCallback: ((m: QueuedMessage) => void) | null = null;
  private ackCallback: ((ack: MessageAck) => void) | null = null;

  constructor(
    private readonly storage: StorageAdapter,
    config: Partial<MessageQueueConfig> = {},
  ) {
    this.config = { ...MESSAGE_QUEUE_DEFAULTS, ...config };
  }

  /** Loads the stored records and starts the expiry sweep. */
  async initialize(): Promise<void> {
    try {
      const stored = inWritingOrder(await this.storage.getQueuedMessages());
      // Messages written while the stored ones were read come after them.
      const early = this.list();
      this.records.clear();
      for (const m of stored)
        if (m.sequence !== undefined) this.nextSequence = Math.max(this.nextSequence, m.sequence + 1);
      for (const record of stored) {
        if (record.status === 'sending') record.status = 'pending';
        if (record.status === 'pending' && record.type !== 'text' && record.type !== 'file') {
          record.status = 'failed';
          record.error = `Unsupported message type: ${record.type}`;
          this.records.set(record.id, record);
          await this.storage
            .updateMessage(record.id, { status: 'failed', error: record.error })
            .catch((error) => console.error('[MessageQueue] Failed to persist quarantine:', error));
          this.failedCallback?.(record);
          console.warn(`[MessageQueue] Quarantined message ${record.id}: ${record.error}`);
          continue;
        }
        this.records.set(record.id, record);
      }
      for (const record of early) {
        record.sequence = this.nextSequence++;
        this.records.set(record.id, record);
        this.persist(record.id, { sequence: record.sequence });
      }
      console.log(`[MessageQueue] Loaded ${stored.length} messages from storage`);
      this.startSweep();
    } catch (error) {
      console.error('[MessageQueue] Failed to initialize:', error);
    }
  }

  setSendFunction(fn: SendFunction | null): void {
    this.sendFn = fn;
  }

  onSent(callback: ((m: QueuedMessage) => void) | null): void {
    this.sentCallback = callback;
  }

  onFailed(callback: ((m: QueuedMessage) => void) | null): void {
    this.failedCallback = callback;
  }

  onAckReceived(callback: ((ack: MessageAck) => void) | null): void {
    this.ackCallback = callback;
  }

  /**
   * Adds a message (evicting the oldest pending one past a limit) and returns its record. A
   * client message id that is still on its way answers its record; one that failed is replaced.
   */
  async enqueue(input: EnqueueInput): Promise<QueuedMessage> {
    const { conversationId } = input;
    const sequence = this.nextSequence++;
    const known = input.clientMessageId ? this.byClientId(input.clientMessageId) : [];
    const waiting = known.find((m) => m.status !== 'failed');
    if (waiting) return waiting;
    for (const old of known) await this.drop(old);
    const pendingOfConv = this.list().filter((m) => m.status === 'pending' && m.conversationId === conversationId);
    if (pendingOfConv.length >= this.config.maxQueueSizePerConversation) {
      if (!this.config.enableLRUEviction) throw new Error(`Message queue full for conversation ${conversationId}`);
      const oldest = oldestOf(pendingOfConv);
      console.warn(`[MessageQueue] LRU evicting message ${oldest.id} from conv ${conversationId} (per-conv limit)`);
      await this.evict(oldest, 'Per-conversation queue limit exceeded');
    }
    const active = this.list().filter((m) => m.status === 'pending' || m.status === 'sending');
    if (active.length >= this.config.maxTotalQueueSize) {
      const pending = active.filter((m) => m.status === 'pending');
      if (!this.config.enableLRUEviction || pending.length === 0) throw new Error('Message queue is full');
      const oldest = oldestOf(pending);
      console.warn(`[MessageQueue] LRU evicting message ${oldest.id} (global limit)`);
      await this.evict(oldest, 'Global queue limit exceeded');
    }
    const record: QueuedMessage = {
      id: uuidv4(),
      clientMessageId: input.clientMessageId || uuidv4(),
      conversationId,
      type: input.type || 'text',
      body: input.body,
      status: 'pending',
      retryCount: 0,
      maxRetries: this.config.maxRetries,
      createdAt: Date.now(),
      sequence,
      lastAttemptAt: null,
    };
    if (input.replyTo !== undefined) record.replyTo = input.replyTo;
    if (input.fileRef !== undefined) record.fileRef = input.fileRef;
    if (input.forwardOf !== undefined) record.forwardOf = input.forwardOf;
    if (input.mentions !== undefined) record.mentions = input.mentions;
    if (input.shown !== undefined) record.shown = input.shown;
    this.records.set(record.id, record);
    try {
      await this.storage.addMessage({ ...record });
    } catch (error) {
      this.records.delete(record.id);
      throw error;
    }
    console.log(`[MessageQueue] Enqueued message ${record.id} (conv: ${conversationId})`);
    if (!this.isPaused) void this.process();
    return record;
  }

  pause(): void {
    this.isPaused = true;
    for (const timer of this.ackTimers.values()) clearTimeout(timer);
    for (const timer of this.retryTimers.values()) clearTimeout(timer);
    this.ackTimers.clear();
    this.retryTimers.clear();
    for (const record of this.records.values()) {
      if (record.status !== 'sending') continue;
      record.status = 'pending';
      this.persist(record.id, { status: 'pending' });
      console.log(`[MessageQueue] Message ${record.id} marked pending due to disconnect`);
    }
  }

  resume(): void {
    if (!this.isPaused) return;
    this.isPaused = false;
    const pending = this.getPendingCount();
    if (pending > 0) console.log(`[MessageQueue] Resuming with ${pending} pending messages`);
    void this.process();
  }

  isPausedNow(): boolean {
    return this.isPaused;
  }

  /** Applies an acknowledgement of `msg:send`, to the record sent when the transport names it. */
  async handleAck(ack: MessageAck, sentId?: string): Promise<void> {
    const cmid = ack.clientMessageId;
    if (this.acksInProgress.has(cmid)) {
      console.log(`[MessageQueue] ACK already being processed: ${cmid}`);
      return;
    }
    this.acksInProgress.add(cmid);
    try {
      const record = this.ackedRecord(cmid, sentId);
      if (!record) {
        console.log(`[MessageQueue] Duplicate or late ACK ignored: ${cmid}`);
        return;
      }
      if (record.status === 'sent' || record.status === 'duplicate') {
        console.log(`[MessageQueue] ACK already processed for: ${cmid}`);
        return;
      }
      this.cancelAckTimer(record.id);
      const latency = record.lastAttemptAt === null ? 0 : Date.now() - record.lastAttemptAt;
      if (ack.status === 'delivered' || ack.status === 'duplicate') {
        record.status = ack.status === 'duplicate' ? 'duplicate' : 'sent';
        record.serverMessageId = ack.serverMessageId;
        record.serverSeq = ack.serverSeq;
        this.cancelRetryTimer(record.id);
        this.records.delete(record.id);
        await this.storage
          .removeMessage(record.id)
          .catch((error) => console.error('[MessageQueue] Storage error:', error));
        console.log(
          `[MessageQueue] Message ${record.id} delivered (server: ${ack.serverMessageId}, latency: ${latency}ms)`,
        );
        this.metric('ack_received', latency);
        if (ack.status === 'duplicate') this.metric('ack_duplicate');
        this.sentCallback?.(record);
        this.headReleased(record.conversationId);
      } else {
        record.error = ack.error;
        this.retryOrFail(record, record.error ?? 'Unknown error');
      }
      this.ackCallback?.(ack);
    } finally {
      this.acksInProgress.delete(cmid);
    }
  }

  /**
   * Takes a message that has not gone out yet (waiting, waiting for a retry, or failed) out of
   * memory and storage, so it is never sent. False for one on its way, which the server may
   * already hold (its acknowledgement decides), and for an unknown one.
   */
  withdraw(clientMessageId: string): boolean {
    const records = this.byClientId(clientMessageId);
    if (records.length === 0 || records.some((m) => m.status === 'sending' || this.inFlight.has(m.id))) return false;
    for (const record of records) {
      void this.drop(record);
      console.log(`[MessageQueue] Message ${record.id} withdrawn`);
      this.headReleased(record.conversationId);
    }
    return true;
  }

  /**
   * Takes every message of a conversation that has not gone out out of memory and storage (the
   * conversation is gone for the user, so nobody could see or retry them); answers how many.
   */
  withdrawConversation(conversationId: string): number {
    const gone = this.list().filter(
      (m) => m.conversationId === conversationId && m.status !== 'sending' && !this.inFlight.has(m.id),
    );
    for (const record of gone) void this.drop(record);
    return gone.length;
  }

  getPendingCount(): number {
    return this.list().filter((m) => m.status === 'pending' || m.status === 'sending').length;
  }

  getInFlightCount(): number {
    return this.inFlight.size;
  }

  getPendingAckCount(): number {
    return this.ackTimers.size;
  }

  getRetryTimerCount(): number {
    return this.retryTimers.size;
  }

  /** Every record, in writing order. */
  getMessages(): QueuedMessage[] {
    return inWritingOrder(this.list());
  }

  hasMessage(clientMessageId: string): boolean {
    return this.list().some((m) => m.clientMessageId === clientMessageId);
  }

  async clear(): Promise<void> {
    this.cancelAllTimers();
    this.records.clear();
    await this.storage.clearQueue();
    console.log('[MessageQueue] Queue cleared');
  }

  destroy(): void {
    if (this.sweepTimer) clearInterval(this.sweepTimer);
    this.sweepTimer = null;
    this.cancelAllTimers();
  }

  private list(): QueuedMessage[] {
    return [...this.records.values()];
  }

  private byClientId(clientMessageId: string): QueuedMessage[] {
    return this.list().filter((m) => m.clientMessageId === clientMessageId);
  }

  // The record an acknowledgement is for: the one the transport sent, else the one of that client
  // message id on its way, never a failed earlier try while a later one waits.
  private ackedRecord(clientMessageId: string, sentId?: string): QueuedMessage | undefined {
    const sent = sentId === undefined ? undefined : this.records.get(sentId);
    if (sent && sent.clientMessageId === clientMessageId) return sent;
    const known = this.byClientId(clientMessageId);
    return (
      known.find((m) => m.status === 'sending' || this.inFlight.has(m.id)) ??
      known.find((m) => m.status !== 'failed') ??
      known[0]
    );
  }

  // Out of memory and storage, with its timers.
  private async drop(record: QueuedMessage): Promise<void> {
    this.cancelRetryTimer(record.id);
    this.cancelAckTimer(record.id);
    this.records.delete(record.id);
    await this.storage.removeMessage(record.id).catch((error) => console.error('[MessageQueue] Storage error:', error));
  }

  // One pass at a time: the pending records oldest first, each send awaited before the next.
  private async process(): Promise<void> {
    if (this.isPaused || !this.sendFn) return;
    if (this.isProcessing) {
      this.passWanted = true;
      return;
    }
    this.isProcessing = true;
    try {
      const snapshot = inWritingOrder(this.list().filter((m) => m.status === 'pending'));
      for (const record of snapshot) this.passRemaining.add(record.id);
      for (const record of snapshot) {
        this.passRemaining.delete(record.id);
        if (this.isPaused) break;
        if (this.headOf(record.conversationId) !== record) continue;
        await this.sendOne(record);
      }
    } finally {
      this.passRemaining.clear();
      this.isProcessing = false;
    }
    if (this.passWanted && !this.isPaused) {
      this.passWanted = false;
      await this.process();
    }
    this.passWanted = false;
  }

  // The record that may go next in a conversation: its oldest pending one, and only while none
  // of it is in flight, so that the server stores a conversation's messages in writing order.
  private headOf(conversationId: string): QueuedMessage | null {
    let head: QueuedMessage | null = null;
    for (const m of this.records.values()) {
      if (m.conversationId !== conversationId) continue;
      if (m.status === 'sending' || (m.status === 'pending' && this.inFlight.has(m.id))) return null;
      if (m.status !== 'pending') continue;
      if (!head || writtenBefore(m, head)) head = m;
    }
    return head;
  }

  private async sendOne(record: QueuedMessage): Promise<void> {
    const send = this.sendFn;
    if (!send) return;
    if (this.records.get(record.id) !== record) {
      console.log(`[MessageQueue] sendMessage skipped - message ${record.id} no longer in queue`);
      return;
    }
    if (record.status !== 'pending') {
      console.log(`[MessageQueue] sendMessage skipped - message ${record.id} status: ${record.status}`);
      return;
    }
    record.status = 'sending';
    record.lastAttemptAt = Date.now();
    record.retryCount++;
    this.inFlight.add(record.id);
    this.persist(record.id, { status: 'sending', lastAttemptAt: record.lastAttemptAt, retryCount: record.retryCount });
    try {
      const outcome = await this.watchdog(send({ ...record }));
      if (outcome.ackReceived) {
        console.log(`[MessageQueue] ACK received in callback for ${record.id}, skipping timeout timer`);
      } else if (this.records.get(record.id) === record && record.status === 'sending') {
        this.startAckTimer(record);
      }
    } catch (error) {
      const text =
        error instanceof Error ? error.message || 'Unknown error' : error ? errorMessage(error) : 'Unknown error';
      console.error(`[MessageQueue] Send failed for ${record.id}:`, text);
      this.handleSendFailure(record, text);
    } finally {
      this.inFlight.delete(record.id);
    }
  }

  private watchdog(sending: Promise<SendOutcome>): Promise<SendOutcome> {
    const limit = this.config.sendWatchdogTimeout;
    if (limit <= 0) return sending;
    return withTimeout(sending, limit, () => new Error(WATCHDOG_TEXT));
  }

  private handleSendFailure(record: QueuedMessage, text: string): void {
    if (this.records.get(record.id) !== record) return;
    if (text === 'Session expired') {
      record.status = 'pending';
      record.retryCount = Math.max(0, record.retryCount - 1);
      this.persist(record.id, { status: 'pending', retryCount: record.retryCount });
      return;
    }
    if (text === 'RATE_LIMITED') {
      record.status = 'pending';
      record.error = 'Rate limited';
      this.metric('rate_limited');
      if (record.retryCount < this.config.rateLimitMaxRetries) {
        const delay = Math.min(
          5 * this.config.retryDelay * 2 ** Math.max(0, record.retryCount - 1),
          this.config.rateLimitBackoffMax,
        );
        this.persist(record.id, { status: 'pending', error: record.error });
        this.scheduleRetry(record, delay);
        return;
      }
      this.metric('rate_limit_exhausted');
      this.fail(record, 'Rate limited (retry budget exhausted)');
      return;
    }
    const watchdog = text === WATCHDOG_TEXT;
    if (watchdog || text.startsWith('ACK_TIMEOUT')) {
      if (watchdog) {
        this.metric('send_watchdog_timeout');
        console.error(`[MessageQueue] Send watchdog tripped for ${record.id} — unlocking the queue`);
      } else {
        this.metric('ack_timeout');
      }
      record.status = 'pending';
      if (this.isPaused) {
        this.persist(record.id, { status: 'pending' });
        return;
      }
      this.retryOrFail(record, watchdog ? 'Send watchdog timeout' : 'ACK timeout');
      return;
    }
    if (text.startsWith('PERMANENT:')) {
      this.fail(record, text.slice('PERMANENT:'.length));
      return;
    }
    this.retryOrFail(record, text);
  }

  private retryOrFail(record: QueuedMessage, error: string): void {
    record.status = 'pending';
    record.error = error;
    if (record.retryCount < record.maxRetries) {
      this.persist(record.id, { status: 'pending', error });
      this.scheduleRetry(record);
      return;
    }
    this.fail(record, error);
  }

  // Failed for good: stays in memory and storage as failed, and the conversation moves on.
  private fail(record: QueuedMessage, error: string, storedError: string = error): void {
    record.status = 'failed';
    record.error = error;
    this.cancelRetryTimer(record.id);
    this.persist(record.id, { status: 'failed', error: storedError });
    this.failedCallback?.(record);
    this.headReleased(record.conversationId);
  }

  private scheduleRetry(record: QueuedMessage, delay?: number): void {
    this.cancelRetryTimer(record.id);
    const wait = delay ?? this.retryDelayFor(record.retryCount);
    console.log(`[MessageQueue] Scheduling retry for ${record.id} in ${wait}ms`);
    const timer = setTimeout(() => {
      this.retryTimers.delete(record.id);
      if (this.records.get(record.id) !== record) {
        console.log(`[MessageQueue] Retry skipped - message ${record.id} no longer in queue`);
        return;
      }
      if (this.isPaused) return;
      if (this.headOf(record.conversationId) !== record) return;
      this.sendOne(record).catch((error) => console.error('[MessageQueue] Retry send error:', error));
    }, wait);
    this.retryTimers.set(record.id, timer);
  }

  private retryDelayFor(tries: number): number {
    const base = this.config.retryDelay * 2 ** Math.max(0, tries - 1);
    return Math.min(base + random() * 0.3 * base, this.config.retryDelayMax);
  }

  private startAckTimer(record: QueuedMessage): void {
    this.cancelAckTimer(record.id);
    const timer = setTimeout(() => this.handleAckTimeout(record), this.config.messageTimeout);
    this.ackTimers.set(record.id, timer);
  }

  private handleAckTimeout(record: QueuedMessage): void {
    this.ackTimers.delete(record.id);
    if (this.records.get(record.id) !== record) {
      console.log(`[MessageQueue] ACK timeout ignored - message ${record.id} already processed`);
      return;
    }
    console.warn(`[MessageQueue] ACK timeout for message ${record.id}`);
    this.metric('ack_timeout');
    record.status = 'pending';
    record.error = 'ACK timeout';
    if (record.retryCount < record.maxRetries) {
      this.persist(record.id, { status: 'pending', error: record.error });
      this.scheduleRetry(record);
      return;
    }
    this.fail(record, 'ACK timeout', 'Max retries exceeded');
  }

  private async evict(record: QueuedMessage, reason: string): Promise<void> {
    record.status = 'failed';
    record.error = reason;
    this.cancelRetryTimer(record.id);
    this.cancelAckTimer(record.id);
    await this.storage
      .updateMessage(record.id, { status: 'failed', error: reason })
      .catch((error) => console.error('[MessageQueue] Storage error:', error));
    // It stays as failed, as in storage, so that a retry of it takes its place.
    this.failedCallback?.(record);
    this.metric('queue_eviction');
  }

  private startSweep(): void {
    if (this.sweepTimer) clearInterval(this.sweepTimer);
    this.sweepTimer = setInterval(() => this.sweep(), this.config.cleanupInterval);
  }

  private sweep(): void {
    const now = Date.now();
    for (const record of this.list()) {
      if (record.status !== 'pending' || now - record.createdAt <= this.config.maxMessageAge) continue;
      record.status = 'failed';
      record.error = 'Message expired (exceeded max age in the outbox)';
      this.cancelRetryTimer(record.id);
      this.storage
        .updateMessage(record.id, { status: 'failed', error: record.error })
        .catch((error) => console.error('[MessageQueue] Failed to persist age quarantine:', error));
      this.failedCallback?.(record);
      this.metric('message_expired');
      console.warn(`[MessageQueue] Quarantined over-age message ${record.id} as failed`);
      this.headReleased(record.conversationId);
    }
  }

  // A conversation's head settled: its next message goes now, unless a pass is about to send
  // it or it waits for its own retry.
  private headReleased(conversationId: string): void {
    if (this.isPaused || !this.sendFn) return;
    const next = this.headOf(conversationId);
    if (!next || this.retryTimers.has(next.id) || this.passRemaining.has(next.id)) return;
    this.sendOne(next).catch((error) => console.error('[MessageQueue] Send error:', error));
  }

  private persist(id: string, changes: Partial<QueuedMessage>): void {
    this.storage.updateMessage(id, changes).catch((error) => console.error('[MessageQueue] Storage error:', error));
  }

  private metric(name: string, value?: number): void {
    this.config.onMetric?.(name, value);
  }

  private cancelAckTimer(id: string): void {
    const timer = this.ackTimers.get(id);
    if (timer) clearTimeout(timer);
    this.ackTimers.delete(id);
  }

  private cancelRetryTimer(id: string): void {
    const timer = this.retryTimers.get(id);
    if (timer) clearTimeout(timer);
    this.retryTimers.delete(id);
  }

  private cancelAllTimers(): void {
    for (const timer of this.ackTimers.values()) clearTimeout(timer);
    for (const timer of this.retryTimers.values()) clearTimeout(timer);
    this.ackTimers.clear();
    this.retryTimers.clear();
  }
}

// Records stored before they carried a sequence were all written before those that carry one.
function writingOrder(a: QueuedMessage, b: QueuedMessage): number {
  if (a.sequence !== undefined && b.sequence !== undefined) return a.sequence - b.sequence;
  if (a.sequence !== undefined) return 1;
  if (b.sequence !== undefined) return -1;
  return a.createdAt - b.createdAt;
}

function writtenBefore(a: QueuedMessage, b: QueuedMessage): boolean {
  return writingOrder(a, b) < 0;
}

/** The records in the order they were written. */
export function inWritingOrder(records: QueuedMessage[]): QueuedMessage[] {
  return [...records].sort(writingOrder);
}

function oldestOf(records: QueuedMessage[]): QueuedMessage {
  return inWritingOrder(records)[0];
}
