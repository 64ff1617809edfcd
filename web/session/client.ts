// The REST client: authenticated requests with the client headers and one renewal on 401, the
// error type of every failed answer, and the file helpers that move raw bytes.
import { v4 as uuidv4 } from 'uuid';
import { uploadToUrl } from '../cache';
import { apiFetch, type ApiFetchResponse } from './bridge';
import { apiBase, pinSessionHost } from './hosts';
import { AuthLostError, getAccessToken, getSession, refreshSession, type SessionRecord } from './session';
import { sessionScope, type SessionScope } from './scope';

/** The version this client announces to the server (not the shell's application version). */
export const CLIENT_VERSION = '1.5.0';
/** The platform this desktop client announces where the page names neither a Mac nor Linux. */
export const DESKTOP_PLATFORM = 'windows';

export type ClientPlatform = 'macos' | 'linux' | typeof DESKTOP_PLATFORM;

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly retryable: boolean;
  readonly details?: unknown;
  constructor(status: number, code: string, message: string, retryable = false, details?: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.retryable = retryable;
    if (details !== undefined) this.details = details;
  }
}

/** The operating system the client runs on, as the server's device list names it. */
export function clientPlatform(): ClientPlatform {
  const platform = typeof navigator !== 'undefined' ? (navigator.platform ?? '').toLowerCase() : '';
  if (platform.includes('mac')) return 'macos';
  if (platform.includes('linux')) return 'linux';
  return DESKTOP_PLATFORM;
}

export function clientHeaders(): Record<string, string> {
  return { 'X-Client-Platform': clientPlatform(), 'X-Client-Version': CLIENT_VERSION };
}

/** The error of a failed answer, from its envelope {error: {code, message, retryable, details}}. */
export async function toApiError(response: ApiFetchResponse): Promise<ApiError> {
  let envelope: unknown;
  try {
    envelope = (await response.json()) as unknown;
  } catch {
    return new ApiError(response.status, 'UNKNOWN', response.statusText);
  }
  const error = (envelope as { error?: unknown } | null)?.error;
  if (!error || typeof error !== 'object') return new ApiError(response.status, 'UNKNOWN', response.statusText);
  const e = error as { code?: unknown; message?: unknown; retryable?: unknown; details?: unknown };
  return new ApiError(
    response.status,
    typeof e.code === 'string' ? e.code : e.code != null ? String(e.code) : 'UNKNOWN',
    typeof e.message === 'string' ? e.message : e.message != null ? String(e.message) : response.statusText,
    e.retryable != null ? Boolean(e.retryable) : false,
    e.details ?? undefined,
  );
}

export type QueryValue = string | number | boolean | null | undefined;

export interface ApiRequestOptions {
  method?: string;
  query?: Record<string, QueryValue>;
  body?: unknown;
}

/** The URL of a path under the host's API base with the query's present values. */
export function buildUrl(host: string, path: string, query?: Record<string, QueryValue>): string {
  const url = `${apiBase(host)}${path}`;
  if (!query) return url;
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(query)) {
    if (value === undefined) continue;
    params.set(name, String(value));
  }
  const text = params.toString();
  return text ? `${url}?${text}` : url;
}

async function requireSession(): Promise<SessionRecord> {
  const session = await getSession();
  if (!session) throw new AuthLostError('NO_SESSION');
  return session;
}

function authorized(token: string | null): Record<string, string> {
  const headers = clientHeaders();
  if (token) headers.Authorization = `Bearer ${token}`;
  return headers;
}

/**
 * An authenticated call: the parsed JSON answer, or undefined for 204 and an empty body. The call
 * belongs to the session it is made in: once that session has ended (while the call waits for its
 * token, its answer or its renewal after a 401) it is cancelled, nothing more is sent for it, and
 * it rejects with SessionEndedError instead of resolving.
 */
export function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  return sendRequest<T>(sessionScope(), path, options, false);
}

async function sendRequest<T>(
  started: SessionScope,
  path: string,
  options: ApiRequestOptions,
  retried: boolean,
): Promise<T> {
  const session = await requireSession();
  started.check();
  await pinSessionHost(session.host);
  const token = await getAccessToken();
  const scope = tokenScope(started, token);
  const headers = authorized(token);
  const hasBody = options.body !== undefined;
  if (hasBody) headers['Content-Type'] = 'application/json';
  const response = await scoped(scope, () =>
    apiFetch(buildUrl(session.host, path, options.query), {
      method: options.method ?? 'GET',
      headers,
      body: hasBody ? JSON.stringify(options.body) : undefined,
      signal: scope.signal,
    }),
  );
  if (response.status === 401 && !retried) {
    // The renewal's own failure fails the call as it stands; a renewal that answers after the
    // session ended is not followed by a request for whoever stands now.
    await refreshSession();
    scope.check();
    return sendRequest<T>(scope, path, options, true);
  }
  if (!response.ok) throw await toApiError(response);
  return readJson<T>(response);
}

// The scope a request goes out in once its token is known. A token is never sent once the session
// it was asked for has ended (the next account may stand by now). No token (the session was lost
// while it was asked for) carries nothing of that session: the request goes without Authorization
// in the scope that stands now.
function tokenScope(started: SessionScope, token: string | null): SessionScope {
  if (token === null) return sessionScope();
  started.check();
  return started;
}

// Runs a request of the scope: once its session has ended, whatever the request answers (the
// cancellation included) is SessionEndedError.
async function scoped<T>(scope: SessionScope, request: () => Promise<T>): Promise<T> {
  let result: T;
  try {
    result = await request();
  } catch (error) {
    scope.check();
    throw error;
  }
  scope.check();
  return result;
}

/** The JSON of a successful answer; undefined for 204 and for an empty body. */
export async function readJson<T = unknown>(response: ApiFetchResponse): Promise<T> {
  if (response.status === 204) return undefined as T;
  const text = await response.text();
  if (!text) return undefined as T;
  return JSON.parse(text) as T;
}

/** Raw bytes of an authenticated GET, typed by the answer's content type; tied to its session as apiRequest is. */
export async function fetchBlob(path: string): Promise<Blob> {
  const started = sessionScope();
  const session = await requireSession();
  const token = await getAccessToken();
  const scope = tokenScope(started, token);
  const response = await scoped(scope, () =>
    apiFetch(`${apiBase(session.host)}${path}`, { headers: authorized(token), signal: scope.signal, asBlob: true }),
  );
  if (!response.ok) throw await toApiError(response);
  return response.blob();
}

/** A path segment built from an id, percent-encoded so that it stays one segment. */
export function seg(id: string | number): string {
  const text = String(id);
  // URL parsers fold these into the path (also when encoded); they name no resource.
  if (text === '.' || text === '..' || text === '') throw new TypeError(`invalid path id: "${text}"`);
  return encodeURIComponent(text);
}

export function fileDownloadPath(fileId: string): string {
  return `/files/${seg(fileId)}/download`;
}

export interface DownloadRequest {
  url: string;
  headers: Record<string, string>;
}

/** What the native download and streaming commands need to fetch a file; sends nothing. */
export async function fileDownloadRequest(fileId: string): Promise<DownloadRequest> {
  const session = await requireSession();
  const token = await getAccessToken();
  return { url: `${apiBase(session.host)}${fileDownloadPath(fileId)}`, headers: authorized(token) };
}

/**
 * Uploads a file to a presigned URL, reporting whole percentages (never 100 before the upload
 * call has returned, then 100). The file is handed to the native side without being read here;
 * an aborted signal keeps an upload that still waits for its turn from starting.
 */
export async function uploadToPresignedUrl(
  uploadUrl: string,
  headers: Record<string, string>,
  file: Blob,
  onProgress?: (percent: number) => void,
  signal?: AbortSignal,
): Promise<void> {
  const status = await uploadToUrl(
    uuidv4(),
    uploadUrl,
    'PUT',
    headers ?? {},
    file,
    (p) => {
      if (!p.total) return;
      onProgress?.(Math.min(99, Math.round((p.loaded / p.total) * 100)));
    },
    signal,
  );
  if (!(status >= 200 && status <= 299)) throw new Error(`upload ${status}`);
  onProgress?.(100);
}
