// Conversations and their messages: the data layer that every conversation view stands on. This is
// what the features use of it; the rest stays inside the layer, and its tests reach the pieces they
// drive through testSupport.ts.

// The sign-in and sign-out of the main window, and its focus.
export {
  clearMsgCache,
  leaveDisabledAccount,
  logout,
  removeShownNotifications,
  sessionDeviceId,
  setAuthed,
  setTab,
  setWindowFocused,
  wipeAllLocal,
} from './bootstrap';
// Where the features beside conversations join the boot, what this layer made of a realtime
// event, and the sign-out.
export { addWorkspaceHooks } from './workspaceHooks';
export { setConversationNotifier } from './notifier';

// The list of conversations, the selected one, groups and the flags of each.
export {
  addGroupMembers,
  clearArchiveNotice,
  createGroup,
  deleteChat,
  demoteGroupAdmin,
  ensureChatWithPerson,
  fetchMembers,
  focusComposerOf,
  isChatMuted,
  leaveGroup,
  makeGroupAdmin,
  markUnread,
  openChatForTyping,
  openChatWithPerson,
  openSelfChat,
  rederiveDirectAvatars,
  removeGroupMember,
  renameGroup,
  selectAdjacentChat,
  selectChat,
  selectNextUnread,
  setArchived,
  setArchivedView,
  setDraft,
  setMuteDuration,
  sortChats,
  toggleFavorite,
  togglePin,
} from './chats';
export { isIdShape } from './deviceLists';
export { jumpToReply, jumpToSearchHit, openChatAtSeq } from './jumps';
export { loadOlderMessages } from './receiving';
export { countUnreadLocal, markChatRead, markReadIfVisible, unreadTotal } from './receipts';

// Writing: sending, forwarding, editing, deleting, reacting and typing.
export { forwardTo, notePendingSend, notifyTyping, outboxShown, retryMessage, sendMessage } from './sending';
export {
  canDeleteForEveryone,
  canEdit,
  deleteForEveryone,
  deleteMessage,
  deleteMessageOf,
  editMessage,
  reactionCueText,
  reactToMessage,
} from './presence';
export { isDeletedForMe } from './deletedForMe';

// How messages and conversations read on screen.
export {
  clockTime,
  coreToViewMessage,
  formatSize,
  initialsOf,
  isTaskKind,
  listTime,
  messagePreviewText,
  ownDeliveryState,
  paletteColor,
  patchMessage,
  setChatPreview,
  systemEventText,
  uiLocale,
} from './models';
export { linkMatches, textSegments } from './segments';
export { noteAvatarLoaded, requestAvatarRepair } from './avatarRepair';
export { facesOf, useFaces, type Faces } from './faces';
export type { EmojiCatalog, EmojiRecord } from './emoji-catalog';
export { importEmojiCatalog } from './emojiCatalogModule';
