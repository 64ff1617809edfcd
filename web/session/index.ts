// The web session: workspace hosts, the signed-in session and its profile, the scope that ends with
// it, the REST client and API table, and the sign-out. This is what the layers above use of it; the
// rest (the native request bridge, the token refresh, the host pins) stays inside, and its tests
// reach the pieces they drive through testSupport.ts.

// Workspace hosts: what the user types, the tenant's host and the addresses derived from it.
export {
  healthUrl,
  hostFromSlugOrHost,
  HostPinError,
  isWorkspaceHost,
  parseWorkspace,
  realtimeBase,
  TENANT_DOMAIN,
  tenantHost,
} from './hosts';

// The signed-in session: its record and tokens, the profile kept beside it, sign-in and leaving.
export {
  clearSession,
  getAccessToken,
  getSession,
  hasSessionAtBoot,
  isAuthLost,
  leaveSession,
  loadProfile,
  readStoredSession,
  refreshSession,
  saveLoginSession,
  saveProfile,
  setOnTenantSuspended,
  type SessionRecord,
  type StoredProfile,
} from './session';

// The sign-out and what it wipes, and the callbacks the windows give it.
export { handOverToLogin, installSessionCallbacks, logout, wipeAllLocal, type SignOutSteps } from './signout';

// Work and state that live for one session: its scope, the objects it owns, the context an answer
// was asked for.
export { endSessionScope, isSessionEnded, SessionEndedError, sessionScope, type SessionScope } from './scope';
export { sessionOwned, type SessionLife } from './owned';
export { claimContext, rollbackFields, type ContextClaim } from './context';

// The REST client and API table, file transfers, and the records the server sends.
export { api, logoutUnstoredGrant, type Consent, type CreateTaskBody, type InvitePreview } from './api';
export { ApiError, CLIENT_VERSION, clientPlatform, fileDownloadRequest, uploadToPresignedUrl } from './client';
export type {
  FileItem,
  KvkkState,
  LoginResult,
  PrivacyDocument,
  RestConversation,
  RestMessage,
  RestMessageFile,
} from './types';
