// Shapes of the sign-in results as the interface reads them; the server may send more fields.

export interface TokenGrant {
  deviceId: string;
  refreshToken: string;
  accessToken: string;
  accessExpiresIn: number; // seconds
}

export interface TenantPolicies {
  passwordResetMode?: string;
  tasksEnabled?: boolean;
  screenShare?: unknown;
  statusMessageEditable?: boolean;
  hideNotificationPreview?: boolean;
  groupHistoryDefault?: string;
  [other: string]: unknown;
}

export interface TenantInfo {
  slug: string;
  name?: string;
  policies?: TenantPolicies;
  [other: string]: unknown;
}

export interface UserInfo {
  userId: string;
  name?: string;
  email?: string;
  title?: string;
  statusMessage?: string | null;
  avatarUrl?: string | null;
  avatarFileId?: string | null;
  pstnEnabled?: boolean;
  mustChangePassword?: boolean;
  [other: string]: unknown;
}

export interface KvkkTextState {
  kind: string;
  requirement: string;
  currentVersion: number;
  accepted: boolean;
  [other: string]: unknown;
}

export interface KvkkState {
  currentVersion?: number;
  acceptedVersion?: number | null;
  texts?: KvkkTextState[];
  [other: string]: unknown;
}

export interface AccountState {
  user: UserInfo;
  tenant: TenantInfo;
  settings: Record<string, unknown>;
  kvkk: KvkkState;
}

export interface LoginResult extends AccountState {
  tokens: TokenGrant;
}

/** A legal document of the workspace, its content in Markdown. */
export interface PrivacyDocument {
  kind: string;
  version: number;
  title: string;
  content: string;
  requirement: string;
  source: string;
  [other: string]: unknown;
}

/** What the server says of a shared file wherever it lists one. */
export interface SharedFile {
  fileId: string;
  name: string;
  mime: string;
  sizeBytes: number;
  sentAt: string;
  thumbnailUrl?: string | null;
}

/** A file of the user's own list, one row of the files tab. */
export interface FileItem extends SharedFile {
  conversationId: string;
  conversationName: string;
  conversationType: 'group' | 'direct';
}

/** The file a REST message carries. */
export interface RestMessageFile {
  fileId: string;
  name: string;
  sizeBytes: number;
  mime: string;
  width?: number | null;
  height?: number | null;
  voice?: unknown;
  durationMs?: unknown;
  waveform?: unknown;
  [other: string]: unknown;
}

/** One message as the REST history and change pages send it. */
export interface RestMessage {
  id: string;
  conversationId: string;
  seq: number;
  senderId: string;
  senderName: string;
  type: string;
  text?: string | null;
  sentAt: string;
  clientMessageId?: string | null;
  editedAt?: string | null;
  deletedAt?: string | null;
  replyTo?: { messageId?: string | null; [other: string]: unknown } | null;
  file?: RestMessageFile | null;
  system?: unknown;
  mentions?: unknown[] | null;
  forwardedFrom?: unknown;
  forwardOf?: string | null;
  reactions?: unknown[] | null;
  [other: string]: unknown;
}

// ---- the answers of the REST endpoints past the sign-in; each may carry more fields ----

/** A person of the directory, or one user's own page. */
export interface RestUser extends UserInfo {
  department?: string | null;
  location?: string | null;
  extension?: string | null;
  pstnClientReady?: boolean;
}

/** The last message of a conversation, as its list row shows it. */
export interface RestLastMessage {
  id?: string;
  seq?: number;
  senderId?: string;
  type?: string;
  text?: string | null;
  sentAt?: string;
  [other: string]: unknown;
}

/** One conversation as the list and its own page send it. */
export interface RestConversation {
  id: string;
  type: 'direct' | 'group';
  pinned?: boolean;
  muted?: boolean;
  mutedUntil?: string | null;
  archived?: boolean;
  favorite?: boolean;
  markedUnread?: boolean;
  unreadCount?: number;
  unreadMention?: boolean;
  lastMessage?: RestLastMessage | null;
  lastActivityAt?: string;
  lastSeq?: number;
  lastUpdateSeq?: number;
  myLastReadSeq?: number;
  minDeliveredSeq?: number;
  minReadSeq?: number;
  historyFromSeq?: number;
  avatarUrl?: string | null;
  peer?: { userId: string; name?: string; title?: string; avatarUrl?: string | null; [other: string]: unknown };
  group?: { name?: string; memberCount?: number; myRole?: string; avatarUrl?: string | null; [other: string]: unknown };
  members?: Array<Record<string, unknown>>;
  [other: string]: unknown;
}

/** A file of a conversation's gallery. */
export interface GalleryItem extends SharedFile {
  [other: string]: unknown;
}

/** One entry of my call history. */
export interface CallHistoryEntry {
  id: string;
  [other: string]: unknown;
}

/** The telephone line of my account. */
export interface PstnStatus {
  extension?: string | null;
  extensionDialingEnabled?: boolean;
  trunkState?: string;
  number?: { e164?: string; label?: string; shared?: boolean } | null;
  [other: string]: unknown;
}

/** One row of the activity feed. */
export interface ActivityRow {
  id: string;
  verb?: string;
  emoji?: string | null;
  actorIds?: string[];
  actorNames?: string[];
  actorCount?: number;
  convId?: string;
  messageId?: string | null;
  messageSeq?: number | null;
  eventAt?: string;
  readAt?: string | null;
  [other: string]: unknown;
}

/** One task of a conversation. */
export interface RestTask {
  id: string;
  conversationId?: string;
  title?: string;
  description?: string | null;
  status?: string;
  assignee?: { userId: string; name?: string; assignedBy?: string; [other: string]: unknown } | null;
  createdBy?: string;
  dueDate?: string | null;
  originSeq?: number | null;
  createdAt?: string;
  updatedAt?: string;
  completedAt?: string | null;
  completedBy?: string | null;
  clientTaskId?: string | null;
  lastEvent?: Record<string, unknown> | null;
  [other: string]: unknown;
}
