// The storage adapter's contract over plain maps, for tests that do not need IndexedDB.
import type { MessageStatus, QueuedMessage, StorageAdapter } from '../storage';

export class MemoryStorage implements StorageAdapter {
  readonly messages = new Map<string, QueuedMessage>();
  readonly cursors = new Map<string, number>();

  async getQueuedMessages(): Promise<QueuedMessage[]> {
    return [...this.messages.values()]
      .filter((m) => m.status === 'pending' || m.status === 'sending' || m.status === 'failed')
      .sort((a, b) => a.createdAt - b.createdAt)
      .map((m) => ({ ...m }));
  }
  async addMessage(m: QueuedMessage): Promise<void> {
    this.messages.set(m.id, { ...m });
  }
  async updateMessage(id: string, changes: Partial<QueuedMessage>): Promise<void> {
    const m = this.messages.get(id);
    if (m) this.messages.set(id, { ...m, ...changes });
  }
  async removeMessage(id: string): Promise<void> {
    this.messages.delete(id);
  }
  async clearQueue(): Promise<void> {
    this.messages.clear();
  }
  async getSyncCursor(key: string): Promise<number | null> {
    return this.cursors.get(key) ?? null;
  }
  async setSyncCursor(key: string, seq: number): Promise<void> {
    this.cursors.set(key, seq);
  }
  async clearAll(): Promise<void> {
    this.messages.clear();
    this.cursors.clear();
  }
  async getMessageCountByStatus(): Promise<Partial<Record<MessageStatus, number>>> {
    const out: Partial<Record<MessageStatus, number>> = {};
    for (const m of this.messages.values()) out[m.status] = (out[m.status] ?? 0) + 1;
    return out;
  }
  close(): void {}
}
