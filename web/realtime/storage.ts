// What the realtime core keeps across restarts: the outbox's records and the storage behind the
// outbox and the sync cursors, whichever database holds them.

export type MessageStatus = 'pending' | 'sending' | 'sent' | 'duplicate' | 'failed';

export interface QueuedMessage {
  id: string;
  clientMessageId: string;
  conversationId: string;
  type: string;
  body: string;
  replyTo?: string;
  fileRef?: string;
  forwardOf?: string;
  mentions?: unknown[];
  // The sender's view of the message, for the outbox's owner to show it again after a restart.
  shown?: unknown;
  status: MessageStatus;
  retryCount: number;
  maxRetries: number;
  createdAt: number;
  // The writing order among the records; absent on records stored before it was kept.
  sequence?: number;
  lastAttemptAt: number | null;
  error?: string;
  serverMessageId?: string;
  serverSeq?: number;
}

export interface StorageAdapter {
  getQueuedMessages(): Promise<QueuedMessage[]>;
  addMessage(message: QueuedMessage): Promise<void>;
  updateMessage(id: string, changes: Partial<QueuedMessage>): Promise<void>;
  removeMessage(id: string): Promise<void>;
  clearQueue(): Promise<void>;
  getSyncCursor(key: string): Promise<number | null>;
  setSyncCursor(key: string, seq: number): Promise<void>;
  clearAll(): Promise<void>;
  getMessageCountByStatus(): Promise<Partial<Record<MessageStatus, number>>>;
  close(): void;
}
