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

/** A file of the user's own list, one row of the files tab. */
export interface FileItem {
  fileId: string;
  name: string;
  mime: string;
  sizeBytes: number;
  sentAt: string;
  thumbnailUrl?: string | null;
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
