// The realtime core's IndexedDB database: the outbox (`messages`) and the sync cursors.
import Dexie, { type Table } from 'dexie';
import type { MessageStatus, QueuedMessage, StorageAdapter } from './storage';

export const DEFAULT_DB_NAME = 'varnela-socket-core';

export interface SyncCursorRecord {
  key: string;
  seq: number;
}

class CoreDatabase extends Dexie {
  messages!: Table<QueuedMessage, string>;
  syncCursors!: Table<SyncCursorRecord, string>;

  constructor(name: string, options?: ConstructorParameters<typeof Dexie>[1]) {
    super(name, options);
    this.version(1).stores({
      messages: 'id, clientMessageId, conversationId, status, createdAt',
      syncCursors: 'key',
    });
  }
}

const QUEUED_STATUSES: MessageStatus[] = ['pending', 'sending', 'failed'];

export class WebStorageAdapter implements StorageAdapter {
  private readonly db: CoreDatabase;
  // The cursors read or written in this run. Every cursor of the database passes through this
  // adapter, so a value here is the stored one, and a cursor noted with each incoming message
  // costs no database read on the way to its row.
  private readonly cursors = new Map<string, number | null>();
  // Set once the core that opened it has stopped: a write on its way after that lands nowhere.
  private sealed = false;

  constructor(name: string = DEFAULT_DB_NAME, options?: ConstructorParameters<typeof Dexie>[1]) {
    this.db = new CoreDatabase(name, options);
  }

  /** Records still to send or failed, oldest first; empty on a storage error. */
  async getQueuedMessages(): Promise<QueuedMessage[]> {
    try {
      return await this.db.messages.where('status').anyOf(QUEUED_STATUSES).sortBy('createdAt');
    } catch (error) {
      console.error('[WebStorageAdapter] getQueuedMessages error:', error);
      return [];
    }
  }

  async addMessage(message: QueuedMessage): Promise<void> {
    if (this.sealed) return;
    await this.db.messages.add(message);
  }

  async updateMessage(id: string, changes: Partial<QueuedMessage>): Promise<void> {
    if (this.sealed) return;
    await this.db.messages.update(id, changes);
  }

  async removeMessage(id: string): Promise<void> {
    if (this.sealed) return;
    await this.db.messages.delete(id);
  }

  async clearQueue(): Promise<void> {
    await this.db.messages.clear();
  }

  /** The stored cursor, or null when absent or unreadable. */
  async getSyncCursor(key: string): Promise<number | null> {
    const known = this.cursors.get(key);
    if (known !== undefined) return known;
    try {
      const row = await this.db.syncCursors.get(key);
      const found = row ? row.seq : null;
      if (this.sealed) return found;
      // A write that landed while the read was on its way is newer than what the read found.
      if (!this.cursors.has(key)) this.cursors.set(key, found);
      return this.cursors.get(key) ?? null;
    } catch (error) {
      console.error('[WebStorageAdapter] getSyncCursor error:', error);
      return null;
    }
  }

  async setSyncCursor(key: string, seq: number): Promise<void> {
    if (this.sealed) return;
    this.cursors.set(key, seq);
    try {
      await this.db.syncCursors.put({ key, seq });
    } catch (error) {
      // What the database holds is no longer known: the next read asks it.
      this.cursors.delete(key);
      throw error;
    }
  }

  async clearAll(): Promise<void> {
    this.cursors.clear();
    await this.db.transaction('rw', this.db.messages, this.db.syncCursors, async () => {
      await this.db.messages.clear();
      await this.db.syncCursors.clear();
    });
  }

  async getMessageCountByStatus(): Promise<Partial<Record<MessageStatus, number>>> {
    try {
      const counts: Partial<Record<MessageStatus, number>> = {};
      await this.db.messages.each((m) => {
        counts[m.status] = (counts[m.status] ?? 0) + 1;
      });
      return counts;
    } catch (error) {
      console.error('[WebStorageAdapter] getMessageCountByStatus error:', error);
      return {};
    }
  }

  /**
   * Drops every write from now on (cursors and outbox): each resolves having written nothing, in
   * the database or in memory. `clearAll` still empties the database.
   */
  seal(): void {
    this.sealed = true;
  }

  close(): void {
    this.db.close();
  }
}

/** Deletes a database by name; failures are the caller's to ignore. */
export async function deleteDatabase(name: string): Promise<void> {
  await Dexie.delete(name);
}
