// The conversation layer's calls into the notifications, which register themselves here while
// the main window lives; every call is optional.
import type { ChatItem, SystemEvent, ViewMessage } from '../store';

export interface ConversationNotifier {
  // A sign-in's bootstrap began: the permission is probed.
  signedIn?(): void;
  // The last counted, not deleted message of an incoming batch.
  incoming?(chat: ChatItem, message: ViewMessage): void;
  // A task event of a new message.
  taskEvent?(chat: ChatItem, event: SystemEvent): void;
  // The realtime core caught the conversation up after a gap.
  syncSettled?(convId: string): void;
  // The conversation list was refreshed from the server.
  listRefreshed?(chats: ChatItem[]): void;
  // The first load of a sign-in ended.
  bootstrapped?(chats: ChatItem[]): void;
  // Messages were deleted for everyone.
  deleted?(convId: string, seqs: number[]): void;
  // The conversation left the list.
  forget?(convId: string): void;
}

// Installed once by the notifications for the window's life; the tables it keeps are its
// session's own and end with it.
let current: ConversationNotifier = {};

/** Installs the notifier (null removes it). */
export function setConversationNotifier(notifier: ConversationNotifier | null): void {
  current = notifier ?? {};
}

/** The installed notifier. */
export const notifier = (): ConversationNotifier => current;
