// Gap repair: pages the missing messages of a conversation from the REST API after its last
// known seq, merges them with what the order manager held back, and advances the cursor.
import type { CoreMessage } from './coreMessage';
import type { MessageOrderManager } from './MessageOrderManager';
import { withTimeout } from './timing';
import { createKeyedChain, type KeyedChain } from './keyedChain';
import type { StorageAdapter } from './storage';

export interface DeltaSyncConfig {
  batchSize: number;
  concurrency: number;
  maxRetries: number;
  retryDelay: number;
  timeout: number;
}

export const DELTA_SYNC_DEFAULTS: Readonly<DeltaSyncConfig> = Object.freeze({
  batchSize: 100,
  concurrency: 3,
  maxRetries: 3,
  retryDelay: 1000,
  timeout: 30000,
});

export interface MessagePageResult {
  messages: CoreMessage[];
  hasMore: boolean;
}

export interface DeltaSyncApi {
  fetchMessagesAfterSeq(convId: string, afterSeq: number, limit: number): Promise<MessagePageResult>;
}

export interface SyncResult {
  success: boolean;
  messageCount: number;
}

export interface SyncHint {
  reason?: string;
  convId?: string;
  [other: string]: unknown;
}

export interface DeltaSyncOptions {
  storage: StorageAdapter;
  orderManager: MessageOrderManager;
  api: DeltaSyncApi;
  getActiveConversationIds?: () => Promise<string[]>;
  onSyncStart?: (convId: string) => void;
  onMessagesReceived?: (convId: string, messages: CoreMessage[]) => void;
  onSyncComplete?: (convId: string, count: number) => void;
  onSyncError?: (convId: string, error: unknown) => void;
  onAllSyncsComplete?: (results: Map<string, SyncResult>) => void;
  config?: Partial<DeltaSyncConfig>;
}

export const SYNC_CURSOR_PREFIX = 'sync:conv:';
export const UPDATE_CURSOR_PREFIX = 'upd:conv:';

export function syncCursorKey(convId: string): string {
  return `${SYNC_CURSOR_PREFIX}${convId}`;
}

export function updateCursorKey(convId: string): string {
  return `${UPDATE_CURSOR_PREFIX}${convId}`;
}

// The raises of one storage's cursors run one after another per key, so that of two that overlap
// the later one reads what the earlier one wrote.
const raising = new WeakMap<StorageAdapter, KeyedChain>();

/** Raises a stored cursor to seq (never lowers it); resolves with the value stored afterwards. */
export function raiseCursor(storage: StorageAdapter, key: string, seq: number): Promise<number> {
  let inTurn = raising.get(storage);
  if (!inTurn) {
    inTurn = createKeyedChain();
    raising.set(storage, inTurn);
  }
  return inTurn(key, async () => {
    const stored = await storage.getSyncCursor(key);
    const top = Math.max(stored ?? 0, seq);
    if (stored === null || top > stored) await storage.setSyncCursor(key, top);
    return top;
  });
}

class AbortedError extends Error {
  constructor() {
    super('Sync aborted');
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class DeltaSync {
  private readonly config: DeltaSyncConfig;
  private allRunning = false;
  private readonly syncing = new Set<string>();
  private readonly followUps = new Set<string>();
  private syncEpoch = 0;

  constructor(private readonly o: DeltaSyncOptions) {
    this.config = { ...DELTA_SYNC_DEFAULTS, ...o.config };
  }

  handleSyncHint(hint: SyncHint | null | undefined): void {
    const convId = hint?.convId;
    console.log(`[DeltaSync] sync:hint received (reason: ${hint?.reason}, conv: ${convId ?? 'ALL'})`);
    const run = convId ? this.syncConversation(convId) : this.syncAllConversations();
    run.catch((error) => console.error('[DeltaSync] Hint sync failed:', error));
  }

  /** Repairs one conversation; resolves with the number of messages fetched (0 on failure). */
  async syncConversation(convId: string): Promise<number> {
    if (this.syncing.has(convId)) {
      this.followUps.add(convId);
      console.log(`[DeltaSync] Conversation ${convId} already syncing — follow-up run queued`);
      return 0;
    }
    this.syncing.add(convId);
    const om = this.o.orderManager;
    try {
      this.o.onSyncStart?.(convId);
      const epoch = this.syncEpoch;
      if (!om.isSyncing(convId)) om.startSync(convId);
      const seeded = om.isSeeded(convId);
      const stored = (await this.o.storage.getSyncCursor(syncCursorKey(convId))) ?? 0;
      let from = Math.max(stored, seeded ? (om.getLastDeliveredSeq(convId) ?? 0) : 0);
      console.log(
        `[DeltaSync] Syncing conversation ${convId} from seq ${from}${seeded ? '' : ' (unseeded → storage cursor only)'}`,
      );
      const collected: CoreMessage[] = [];
      try {
        for (;;) {
          const page = await this.fetchWithRetries(convId, from, epoch);
          const messages = page.messages ?? [];
          if (messages.length > 0) {
            collected.push(...messages);
            this.o.onMessagesReceived?.(convId, messages);
            from = Math.max(from, ...messages.map((m) => (Number.isInteger(m.seq) ? m.seq : from)));
          }
          if (!page.hasMore || messages.length === 0 || epoch !== this.syncEpoch) break;
        }
      } catch (error) {
        if (error instanceof AbortedError) return this.aborted(convId);
        console.error(`[DeltaSync] Failed to sync conversation ${convId}:`, error);
        om.cancelSync(convId);
        this.o.onSyncError?.(convId, error);
        return 0;
      }
      if (epoch !== this.syncEpoch) return this.aborted(convId);
      om.completeSync(convId, collected);
      // A cursor raised past these pages meanwhile (a live message, a history page) stays where it is.
      if (collected.length > 0) await raiseCursor(this.o.storage, syncCursorKey(convId), from);
      this.o.onSyncComplete?.(convId, collected.length);
      console.log(`[DeltaSync] Conversation ${convId} synced: ${collected.length} messages`);
      return collected.length;
    } finally {
      this.syncing.delete(convId);
      if (this.followUps.delete(convId)) {
        console.log(`[DeltaSync] Running queued follow-up sync for ${convId}`);
        this.syncConversation(convId).catch((error) =>
          console.error(`[DeltaSync] Follow-up sync failed for ${convId}:`, error),
        );
      }
    }
  }

  /** Repairs every active conversation, a few at a time. */
  async syncAllConversations(): Promise<Map<string, SyncResult>> {
    const results = new Map<string, SyncResult>();
    if (this.allRunning) {
      console.log('[DeltaSync] Sync already in progress');
      return results;
    }
    if (!this.o.getActiveConversationIds) {
      console.warn('[DeltaSync] No getActiveConversationIds provided — nothing to sync');
      return results;
    }
    this.allRunning = true;
    try {
      const epoch = this.syncEpoch;
      const ids = await this.o.getActiveConversationIds();
      console.log(`[DeltaSync] Starting sync for ${ids.length} conversations`);
      const running = new Set<Promise<void>>();
      let next = 0;
      while ((next < ids.length || running.size > 0) && epoch === this.syncEpoch) {
        while (next < ids.length && running.size < this.config.concurrency) {
          const convId = ids[next++];
          const task: Promise<void> = this.syncConversation(convId).then(
            (messageCount) => {
              results.set(convId, { success: true, messageCount });
            },
            (error: unknown) => {
              console.error(`[DeltaSync] Sync failed for ${convId}:`, error);
              results.set(convId, { success: false, messageCount: 0 });
            },
          );
          const tracked = task.finally(() => running.delete(tracked));
          running.add(tracked);
        }
        if (running.size > 0) await Promise.race(running);
      }
      let successes = 0;
      let messages = 0;
      for (const r of results.values()) {
        if (r.success) successes++;
        messages += r.messageCount;
      }
      console.log(`[DeltaSync] Complete: ${successes}/${ids.length} conversations, ${messages} messages`);
      this.o.onAllSyncsComplete?.(results);
      return results;
    } finally {
      this.allRunning = false;
    }
  }

  cancel(): void {
    this.syncEpoch++;
    console.log(`[DeltaSync] Sync cancelled (epoch → ${this.syncEpoch})`);
  }

  isSyncing(): boolean {
    return this.allRunning || this.syncing.size > 0;
  }

  getPendingCount(): number {
    return this.syncing.size;
  }

  private aborted(convId: string): number {
    this.o.orderManager.cancelSync(convId);
    console.log(`[DeltaSync] Sync of ${convId} aborted mid-flight — cursor left un-advanced`);
    return 0;
  }

  private async fetchWithRetries(convId: string, from: number, epoch: number): Promise<MessagePageResult> {
    const tries = 1 + this.config.maxRetries;
    let lastError: unknown = null;
    for (let k = 1; k <= tries; k++) {
      if (epoch !== this.syncEpoch) throw new AbortedError();
      try {
        const page = this.o.api.fetchMessagesAfterSeq(convId, from, this.config.batchSize);
        return await withTimeout(page, this.config.timeout, () => new Error('Sync timeout'));
      } catch (error) {
        lastError = error;
        if (k === tries) break;
        const delay = this.config.retryDelay * 2 ** (k - 1);
        console.log(`[DeltaSync] Retry ${k}/${this.config.maxRetries} in ${delay}ms`);
        await sleep(delay);
      }
    }
    throw lastError ?? new Error('Sync failed');
  }
}

/** The stored conversation cursors, as the facade offers them. */
export class ConversationCursorStore {
  constructor(private readonly storage: StorageAdapter) {}

  getCursor(convId: string): Promise<number | null> {
    return this.storage.getSyncCursor(syncCursorKey(convId));
  }

  /** Raises the cursor to seq (never lowers it) and returns the stored value. */
  noteCursor(convId: string, seq: number): Promise<number> {
    return raiseCursor(this.storage, syncCursorKey(convId), seq);
  }

  /** Seeds the order manager from every stored cursor; returns how many were seeded. */
  async seedOrderManager(orderManager: MessageOrderManager, convIds: string[]): Promise<number> {
    let n = 0;
    for (const convId of convIds) {
      const cursor = await this.getCursor(convId);
      if (cursor === null) continue;
      orderManager.seedLastSeq(convId, cursor);
      n++;
    }
    return n;
  }
}
