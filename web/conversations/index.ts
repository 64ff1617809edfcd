// Conversations and their messages: the data layer that every conversation view stands on.
export * from './models';
export * from './kicker';
export * from './receipts';
export * from './sending';
export * from './presence';
export * from './chats';
export * from './deviceLists';
export * from './jumps';
export * from './deletedForMe';
export * from './avatarRepair';
export { setConversationNotifier, type ConversationNotifier } from './notifier';
export * from './workspaceHooks';
export {
  applyIncomingMessages,
  applyMessageUpdate,
  dropConversationLocally,
  loadMessages,
  loadOlderMessages,
  mergeNewestPage,
  pullConversationChanges,
  pullRemovedConversations,
  scheduleRemovedSync,
  LIST_CAP,
  TRIM_TO,
} from './receiving';
export {
  bootstrap,
  clearMsgCache,
  setTab,
  loadDirectory,
  leaveDisabledAccount,
  logout,
  onConnectionConfirmed,
  realtimeHandlers,
  removeShownNotifications,
  resetConversationsForTesting,
  sessionDeviceId,
  setAuthed,
  setConn,
  setWindowFocused,
  wipeAllLocal,
} from './bootstrap';
export type { EmojiCatalog, EmojiGroup, EmojiRecord } from './emoji-catalog';
