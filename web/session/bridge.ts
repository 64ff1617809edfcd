// The page's end of the native request path: every REST request leaves through `api_fetch`,
// whose byte reply carries the response metadata and body in one frame.
import { v4 as uuidv4 } from 'uuid';
import type { CommandArgs } from '../platform/commands';
import { invoke } from '../platform/native';

export interface ApiFetchOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  redirect?: string;
  signal?: AbortSignal;
}

export interface ApiFetchMeta {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
}

export interface ApiFetchHeaders {
  get(name: string): string | null;
}

export const ABORT_TEXT = 'istek iptal edildi';
export const FRAME_NO_HEADER = 'api_fetch çerçevesi kısa (başlıksız)';
export const FRAME_META_OVERRUN = 'api_fetch çerçevesi kısa (meta taşıyor)';

export function abortError(): DOMException {
  return new DOMException(ABORT_TEXT, 'AbortError');
}

/** Splits a reply frame: u32 LE metadata length, UTF-8 JSON metadata, then the body (a view into the frame, not a copy). */
export function parseApiFetchFrame(reply: ArrayBuffer | Uint8Array): { meta: ApiFetchMeta; body: Uint8Array } {
  const bytes = reply instanceof Uint8Array ? reply : new Uint8Array(reply);
  if (bytes.byteLength < 4) throw new Error(FRAME_NO_HEADER);
  const length = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, true);
  if (4 + length > bytes.byteLength) throw new Error(FRAME_META_OVERRUN);
  const meta = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + length))) as ApiFetchMeta;
  return { meta, body: bytes.subarray(4 + length) };
}

/** A browser-like response over one frame; the body can be read any number of times. */
export class ApiFetchResponse {
  readonly status: number;
  readonly statusText: string;
  readonly url: string;
  readonly ok: boolean;
  readonly headers: ApiFetchHeaders;
  readonly #body: Uint8Array;

  constructor(meta: ApiFetchMeta, body: Uint8Array) {
    this.status = meta.status;
    this.statusText = meta.statusText ?? '';
    this.url = meta.url ?? '';
    this.ok = meta.status >= 200 && meta.status <= 299;
    const map = new Map<string, string>();
    for (const pair of meta.headers ?? []) map.set(String(pair[0]).toLowerCase(), String(pair[1]));
    this.headers = { get: (name) => map.get(name.toLowerCase()) ?? null };
    this.#body = body;
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    return this.#body.slice().buffer as ArrayBuffer;
  }

  async text(): Promise<string> {
    return new TextDecoder().decode(this.#body);
  }

  async json(): Promise<unknown> {
    return JSON.parse(await this.text());
  }

  async blob(): Promise<Blob> {
    // The blob takes its own copy of the bytes.
    const type = this.headers.get('content-type');
    const part = this.#body as Uint8Array<ArrayBuffer>;
    return type ? new Blob([part], { type }) : new Blob([part]);
  }
}

function toResponse(reply: unknown): ApiFetchResponse {
  const bytes = reply instanceof Uint8Array ? reply : new Uint8Array(reply as ArrayBuffer);
  const { meta, body } = parseApiFetchFrame(bytes);
  return new ApiFetchResponse(meta, body);
}

/** Sends one request through the native side; resolves for every HTTP status. */
export async function apiFetch(url: string, options: ApiFetchOptions = {}): Promise<ApiFetchResponse> {
  const { signal } = options;
  if (signal?.aborted) throw abortError();
  const args: CommandArgs<'api_fetch'> = {
    method: (options.method ?? 'GET').toUpperCase(),
    url,
    headers: options.headers ?? {},
    followRedirects: options.redirect !== 'manual',
  };
  if (options.body !== undefined) args.body = options.body;
  if (!signal) return toResponse(await invoke('api_fetch', args));

  const cancelId = uuidv4();
  args.cancelId = cancelId;
  const pending = invoke('api_fetch', args);
  // A cancelled request still fails on the native side later; nobody waits for that.
  pending.catch(() => {});
  let onAbort: () => void = () => {};
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => {
      try {
        invoke('api_fetch_cancel', { cancelId }).catch(() => {});
      } catch {
        // No bridge left to cancel through; the abort stands all the same.
      }
      reject(abortError());
    };
    signal.addEventListener('abort', onAbort, { once: true });
  });
  try {
    return toResponse(await Promise.race([pending, aborted]));
  } finally {
    signal.removeEventListener('abort', onAbort);
  }
}
