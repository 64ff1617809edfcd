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
