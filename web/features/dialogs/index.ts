// The main window's dialogs about the user and about conversations.
export { StatusDialog, LogoutDialog, ProfileDialog, cutStatus, STATUS_MAX } from './StatusDialogs';
export { NewChatDialog, ForwardDialog, AddMembersDialog, ArchiveNotice } from './ConversationDialogs';
export { MainDialogs } from './MainDialogs';
export { acceptKvkk, pendingLegalKinds } from './kvkk';
