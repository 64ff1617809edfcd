// The workspace REST API, one method per endpoint. The rest of the interface calls these and
// never builds a REST request itself.
import { v4 as uuidv4 } from 'uuid';
import { deviceLocale, i18n } from '../i18n';
import { appVersionField, FLAG_DEVICE_ID, type ServerSettings } from '../platform/prefs';
import { apiFetch, type ApiFetchResponse } from './bridge';
import {
  apiRequest,
  ApiError,
  buildUrl,
  clientHeaders,
  clientPlatform,
  fetchBlob,
  fileDownloadPath,
  readJson,
  seg,
  toApiError,
  type QueryValue,
} from './client';
import { pinLoginTarget } from './hosts';
import { isAccountState, ME_MALFORMED_TEXT } from './session';
import type {
  AccountState,
  ActivityRow,
  CallHistoryEntry,
  FileItem,
  GalleryItem,
  LoginResult,
  PrivacyDocument,
  PstnStatus,
  RestConversation,
  RestMessage,
  RestTask,
  RestUser,
} from './types';

export interface DeviceInfo {
  id?: string;
  platform: string;
  deviceName: string;
  appVersion?: string;
  locale: string;
}

/** The device record of a sign-in or an invitation completion. */
export function deviceInfo(): DeviceInfo {
  let id: string | null = null;
  try {
    id = localStorage.getItem(FLAG_DEVICE_ID);
  } catch {
    id = null;
  }
  return {
    ...(id ? { id } : {}),
    platform: clientPlatform(),
    deviceName: i18n.t('common:deviceName'),
    ...appVersionField(),
    locale: deviceLocale(),
  };
}

/**
 * A call outside the stored session to the host the caller names: pins it as the login target
 * first. A `token` the caller holds (a grant not stored) goes as its Authorization.
 */
async function publicCall(
  host: string,
  method: string,
  path: string,
  body?: unknown,
  token?: string,
): Promise<ApiFetchResponse> {
  await pinLoginTarget(host);
  const headers = clientHeaders();
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await apiFetch(buildUrl(host, path), {
    method,
    headers,
    body: body !== undefined ? JSON.stringify(body) : undefined,
  });
  if (!response.ok) throw await toApiError(response);
  return response;
}

async function publicRequest<T>(host: string, method: string, path: string, body?: unknown): Promise<T> {
  return readJson<T>(await publicCall(host, method, path, body));
}

/** Ends on the server a session this device got but will not keep (its grant was never stored). */
export async function logoutUnstoredGrant(host: string, accessToken: string): Promise<void> {
  await publicCall(host, 'POST', '/auth/logout', undefined, accessToken);
}

// Keeps only the fields that hold a value.
function present<T extends Record<string, unknown>>(fields: T): Partial<T> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(fields)) {
    if (value !== undefined && value !== null) out[key] = value;
  }
  return out as Partial<T>;
}

const get = <T = unknown>(path: string, query?: Record<string, QueryValue>) => apiRequest<T>(path, { query });
const post = <T = unknown>(path: string, body?: unknown) => apiRequest<T>(path, { method: 'POST', body });
const put = <T = unknown>(path: string, body?: unknown) => apiRequest<T>(path, { method: 'PUT', body });
const patch = <T = unknown>(path: string, body?: unknown) => apiRequest<T>(path, { method: 'PATCH', body });
const del = <T = unknown>(path: string) => apiRequest<T>(path, { method: 'DELETE' });

export interface CursorPage<T = Record<string, unknown>> {
  items: T[];
  nextCursor?: string | null;
}
export interface MessagePage<T = Record<string, unknown>> {
  items: T[];
  hasMore: boolean;
}
export interface ChangePage<T = Record<string, unknown>> {
  items: T[];
  lastUpdateSeq: number;
}
export interface UploadGrant {
  fileId: string;
  uploadUrl: string;
  headers: Record<string, string>;
}
export interface InvitePreview {
  tenantName: string;
  invitee: { name: string; email: string };
  [other: string]: unknown;
}
export interface Consent {
  kind: string;
  version: number;
  source: string;
}
export interface MessagesOptions {
  afterSeq?: number;
  beforeSeq?: number;
  limit?: number;
}
export interface ConvTasksOptions {
  status?: string;
  cursor?: string | null;
  limit?: number;
}
export interface MeTasksOptions {
  role?: string;
  status?: string;
  cursor?: string | null;
  limit?: number;
}
export interface CreateTaskBody {
  /** The popover's id of the task, which makes a repeated create idempotent; a new one when absent. */
  clientTaskId?: string;
  title: string;
  dueDate?: string | null;
  assigneeUserId?: string | null;
  originSeq?: number | null;
}

type Json = Record<string, unknown>;
type Cursor = string | null | undefined;
const cursorQuery = (cursor: Cursor) => cursor ?? undefined;

const table = {
  // ---- before a session exists ----
  login: (host: string, email: string, password: string) =>
    publicRequest<LoginResult>(host, 'POST', '/auth/login', { email, password, device: deviceInfo() }),
  resetRequest: (host: string, email: string) => publicRequest<unknown>(host, 'POST', '/auth/reset/request', { email }),
  resetVerify: (host: string, email: string, code: string) =>
    publicRequest<{ resetTicket: string }>(host, 'POST', '/auth/reset/verify', { email, code }),
  resetComplete: async (host: string, resetTicket: string, newPassword: string): Promise<void> => {
    await publicCall(host, 'POST', '/auth/reset/complete', { resetTicket, newPassword });
  },
  invitePreview: (host: string, token: string) => publicRequest<InvitePreview>(host, 'GET', `/invites/${seg(token)}`),
  inviteComplete: (host: string, token: string, password: string, kvkkVersion: number, consents: Consent[] = []) =>
    publicRequest<LoginResult>(host, 'POST', `/invites/${seg(token)}/complete`, {
      password,
      kvkkVersion,
      ...(consents.length > 0 ? { consents } : {}),
      device: deviceInfo(),
    }),
  versionCheck: (host: string) =>
    publicRequest<{ latestVersion: string; forceUpdate: boolean }>(host, 'GET', '/app/version-check'),
  kvkkTexts: (host: string) => publicRequest<PrivacyDocument[]>(host, 'GET', '/kvkk/texts'),

  // ---- profile and settings ----
  logout: () => post('/auth/logout'),
  kvkkAccept: (version: number, kind = 'aydinlatma', source?: string) =>
    post('/kvkk/accept', { version, kind, ...present({ source }) }),
  // Checked before anyone keeps it: a profile without its user or workspace is a failure.
  me: async (): Promise<AccountState> => {
    const answer = await get<unknown>('/me');
    if (!isAccountState(answer)) throw new Error(ME_MALFORMED_TEXT);
    return answer;
  },
  patchStatusMessage: (statusMessage: string, clearAfter?: string | null) =>
    patch('/me/status-message', clearAfter === undefined ? { statusMessage } : { statusMessage, clearAfter }),
  patchStatus: (status: string) => patch('/me/status', { status }),
  getSettings: () => get<ServerSettings>('/me/settings'),
  putSettings: (settings: Json | object) => put('/me/settings', settings),
  directory: (q?: string, cursor?: Cursor, limit = 200) =>
    get<CursorPage<RestUser>>('/directory', { q: q ? q : undefined, cursor: cursorQuery(cursor), limit }),
  user: (userId: string) => get<RestUser>(`/users/${seg(userId)}`),
  myDevices: () => get<{ items: Json[] }>('/me/devices'),
  revokeMyDevice: (deviceId: string) => post(`/me/devices/${seg(deviceId)}/revoke`),
  updateDeviceLocale: (locale: string) => put('/devices/me/push-tokens', { locale, ...appVersionField() }),
  stampDeviceVersion: async () => {
    const version = appVersionField();
    if (!version.appVersion) return undefined;
    return put('/devices/me/push-tokens', version);
  },

  // ---- conversations and messages ----
  createDirect: (peerUserId: string) => post<RestConversation>('/conversations', { type: 'direct', peerUserId }),
  createGroup: (name: string, memberIds: string[]) =>
    post<RestConversation>('/conversations', { type: 'group', name, memberIds }),
  conversations: (cursor?: Cursor, limit = 100) =>
    get<CursorPage<RestConversation>>('/conversations', { cursor: cursorQuery(cursor), limit }),
  conversation: (id: string) => get<RestConversation>(`/conversations/${seg(id)}`),
  sync: (since: number | string) =>
    get<{ removedConversationIds: string[]; syncCursor: number | string }>('/sync', { since }),
  patchConversation: (id: string, changes: Json) => patch<RestConversation>(`/conversations/${seg(id)}`, changes),
  deleteConversation: (id: string) => post(`/conversations/${seg(id)}/delete`),
  messages: (id: string, options: MessagesOptions = {}) =>
    get<MessagePage<RestMessage>>(`/conversations/${seg(id)}/messages`, {
      afterSeq: options.afterSeq,
      beforeSeq: options.beforeSeq,
      limit: options.limit ?? 50,
    }),
  conversationChanges: (id: string, afterUpdateSeq: number, limit = 200) =>
    get<ChangePage<RestMessage>>(`/conversations/${seg(id)}/changes`, { afterUpdateSeq, limit }),
  receipts: (id: string, messageId: string) =>
    get<{ readBy: Json[]; deliveredTo: Json[] }>(`/conversations/${seg(id)}/messages/${seg(messageId)}/receipts`),
  messageReactions: (id: string, messageId: string) =>
    get<{ items: Json[] }>(`/conversations/${seg(id)}/messages/${seg(messageId)}/reactions`),
  addMembers: (id: string, memberIds: string[], history?: string) =>
    post<{ members: Json[] }>(`/conversations/${seg(id)}/members`, { memberIds, ...present({ history }) }),
  removeMember: (id: string, userId: string) =>
    del<{ members: Json[] }>(`/conversations/${seg(id)}/members/${seg(userId)}`),
  grantAdmin: (id: string, userId: string) =>
    post<{ members: Json[] }>(`/conversations/${seg(id)}/admins/${seg(userId)}`),
  revokeAdmin: (id: string, userId: string) =>
    del<{ members: Json[] }>(`/conversations/${seg(id)}/admins/${seg(userId)}`),
  leaveConversation: (id: string) => post(`/conversations/${seg(id)}/leave`),

  // ---- files and pictures ----
  createFile: (body: Json) => post<UploadGrant>('/files', body),
  completeFile: (fileId: string) => post(`/files/${seg(fileId)}/complete`),
  createAvatar: (body: Json) => post<UploadGrant>('/me/avatar', body),
  completeAvatar: (fileId: string) =>
    post<{ avatarUrl: string | null; avatarFileId: string | null }>('/me/avatar/complete', { fileId }),
  removeAvatar: () => del<{ avatarUrl: string | null; avatarFileId: string | null }>('/me/avatar'),
  createConversationAvatar: (id: string, body: Json) => post<UploadGrant>(`/conversations/${seg(id)}/avatar`, body),
  completeConversationAvatar: (id: string, fileId: string) =>
    post<{ avatarUrl: string | null }>(`/conversations/${seg(id)}/avatar/complete`, { fileId }),
  removeConversationAvatar: (id: string) => del<{ avatarUrl: string | null }>(`/conversations/${seg(id)}/avatar`),
  downloadFile: (fileId: string) => fetchBlob(fileDownloadPath(fileId)),
  officePdf: (fileId: string) => fetchBlob(`/files/${seg(fileId)}/office-pdf`),
  downloadThumbnail: (fileId: string) => fetchBlob(`/files/${seg(fileId)}/thumbnail`),
  gallery: (id: string, type: string, cursor?: Cursor, limit = 50) =>
    get<CursorPage<GalleryItem>>(`/conversations/${seg(id)}/files`, { type, cursor: cursorQuery(cursor), limit }),
  meFiles: (type: string, cursor?: Cursor, limit = 50, q?: string) =>
    get<CursorPage<FileItem>>('/me/files', { type, cursor: cursorQuery(cursor), limit, q }),

  // ---- calls ----
  callHistory: (cursor?: Cursor, limit = 100) =>
    get<CursorPage<CallHistoryEntry>>('/calls/history', { cursor: cursorQuery(cursor), limit }),
  deleteCallEntry: (entryId: string) => del(`/calls/history/${seg(entryId)}`),
  iceConfig: () => get<{ iceServers: unknown[] }>('/rtc/ice-config'),
  pstnStatus: async () => {
    try {
      return await get<PstnStatus>('/pstn/status');
    } catch (error) {
      if (error instanceof ApiError && error.status === 404) return null;
      throw error;
    }
  },

  // ---- activity ----
  activity: (cursor?: Cursor, filter = 'all', limit = 30) =>
    get<CursorPage<ActivityRow>>('/me/activity', {
      cursor: cursorQuery(cursor),
      filter: filter === 'all' ? undefined : filter,
      limit,
    }),
  activityUnreadCount: () => get<{ count: number }>('/me/activity/unread-count'),
  activityRead: (selection: { ids: string[] } | { all: true }) => post('/me/activity/read', selection),
  activitySeen: () => post('/me/activity/seen'),

  // ---- tasks ----
  createTask: (id: string, body: CreateTaskBody) =>
    post<RestTask>(`/conversations/${seg(id)}/tasks`, {
      clientTaskId: body.clientTaskId ?? uuidv4(),
      title: body.title,
      ...present({ dueDate: body.dueDate, assigneeUserId: body.assigneeUserId, originSeq: body.originSeq }),
    }),
  convTasks: (id: string, options: ConvTasksOptions = {}) =>
    get<CursorPage<RestTask>>(`/conversations/${seg(id)}/tasks`, {
      status: options.status,
      cursor: cursorQuery(options.cursor),
      limit: options.limit ?? 50,
    }),
  task: (taskId: string) => get<RestTask>(`/tasks/${seg(taskId)}`),
  patchTask: (taskId: string, changes: Json) => patch<RestTask>(`/tasks/${seg(taskId)}`, changes),
  setTaskStatus: (taskId: string, to: string) => post<RestTask>(`/tasks/${seg(taskId)}/status`, { to }),
  deleteTask: (taskId: string) => del(`/tasks/${seg(taskId)}`),
  restoreTask: (taskId: string) => post<RestTask>(`/tasks/${seg(taskId)}/restore`),
  meTasks: (options: MeTasksOptions = {}) =>
    get<CursorPage<RestTask>>('/me/tasks', {
      role: options.role,
      status: options.status,
      cursor: cursorQuery(options.cursor),
      limit: options.limit ?? 50,
    }),
  meTaskCounts: (since?: string | null) =>
    get<{ changedSince: number; serverTime: string; [other: string]: unknown }>('/me/tasks/counts', {
      since: since ?? undefined,
    }),
};

type AsyncMethods = Record<string, (...args: never[]) => Promise<unknown>>;

// Every method answers with a promise, also when its arguments are refused before any request.
function rejectingOnThrow<T extends AsyncMethods>(methods: T): T {
  const out: Record<string, unknown> = {};
  for (const [key, method] of Object.entries(methods)) {
    out[key] = (...args: never[]) => {
      try {
        return method(...args);
      } catch (error) {
        return Promise.reject(error);
      }
    };
  }
  return out as T;
}

export const api = rejectingOnThrow(table);

export type Api = typeof api;
