// The main window's application store: its state, what reads it, and the named actions through
// which the layers above change it. This is what they use of it; the rest stays inside.

// The store itself and the shape of its state.
export {
  getState,
  initialAppState,
  resetAppStore,
  setState,
  useAppStore,
  type AppState,
  type Conn,
  type DirectoryEntry,
  type ForwardPayload,
  type PresenceEntry,
  type ReactionCue,
  type Tab,
} from './appStore';
export type {
  ChatItem,
  Mention,
  OwnState,
  ReactionSummary,
  SystemEvent,
  ViewFile,
  ViewImage,
  ViewMessage,
  ViewReply,
} from './types';
export type { PendingAttach, ViewerRecord } from './files';
export type { PstnStatus } from './pstn';
export {
  idleCall,
  type CallKind,
  type CallPhase,
  type CallState,
  type EndReason,
  type IceConfig,
  type LinkClass,
} from './call';
export { type CallHistoryRow } from './callHistory';
export {
  type ActivityFilter,
  type ActivityRow,
  type DetailTab,
  type TaskPopoverRecord,
  type TaskRecord,
} from './workspaceState';

// Reads over the state, and the keys under which slices of it are kept across runs.
export { canSeeWindow, isOnline, isWatching, selectedChatId, withoutKey, DRAFTS_KEY } from './appStore';
export { CALLS_SEEN_KEY, readCallsSeenAt } from './callHistory';
export { TASKS_SEEN_KEY } from './workspaceState';

// The window's own moments: toasts, dialogs, confirmations, the viewer, the reply and the edit.
export {
  askConfirm,
  clearJump,
  clearToastTimer,
  closeConfirm,
  openDialog,
  openMsgInfo,
  setEditing,
  setPermBanner,
  setReplyTo,
  setViewer,
  showToast,
} from './appStore';

// The named actions, by slice.
export {
  clearComposerFocus,
  clearUnreadMarker,
  closeAvatarMenu,
  closeDialog,
  closeMenus,
  endBootSignedOut,
  hideSplash,
  leaveArchiveView,
  mergePrefs,
  openChatDetailOn,
  openDialogFromMenu,
  openNewChatDialog,
  setAppLock,
  setChatSearch,
  setDetail,
  setDetailActiveTab,
  setDirSel,
  setKvkk,
  setMyPresenceStatus,
  setMyStatusMessage,
  setSearchScope,
  setSecretsMemoryOnly,
  setSignedOut,
  setSnoozeUntil,
  setSwitcher,
  setSystemLock,
  showChatList,
  showChatsTab,
  showChatsUncovered,
  showDirectoryProfile,
  showMyStatus,
  takeDetailInitialTab,
  toggleAvatarMenu,
  toggleDetail,
  toggleSwitcher,
} from './actions/shell';
export {
  appendActivityPage,
  lowerActivityUnread,
  markActivityRowsRead,
  setActivityFirstPage,
  setActivityLoading,
  setActivityRows,
  setActivityUnread,
  switchActivityFilter,
} from './actions/activity';
export {
  clearPstnDial,
  resetPstn,
  setCall,
  setCallHistory,
  setCallHistoryRows,
  setCallsSeenAt,
  setPstnDialError,
  setPstnParked,
  setPstnStatus,
} from './actions/calls';
export { setDirectoryFailed, setDirectoryLoaded, setGroupPhoto, setMyPhoto } from './actions/directory';
export {
  beginUpdateInstall,
  dropUpdateInstall,
  failUpdateInstall,
  markUpdateReady,
  markUpdateStaged,
  setUpdate,
  setUpdateProgress,
  showUpdateWall,
} from './actions/updates';
export { setPendingAttach } from './actions/files';
export {
  changeTaskLists,
  clearTaskChanges,
  dropAllTasks,
  forgetAllChatTasks,
  forgetChatTasks,
  markMyTasksStale,
  noteTaskGone,
  openTasksDetail,
  setChatDoneState,
  setChatDoneTasks,
  setChatOpenTasks,
  setChatTasksState,
  setMyTasksFilter,
  setMyTasksLoadState,
  setMyTasksPage,
  setTaskCounts,
  setTaskHighlight,
  setTaskPopover,
  setTasksSeenAt,
  startMyTasksLoad,
} from './actions/tasks';
export { appendMessage, changeMessages } from './actions/messages';
