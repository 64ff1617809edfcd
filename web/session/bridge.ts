// The page's end of the native request path: every REST request leaves through `api_fetch`,
// whose byte reply carries the response metadata and body in one frame.
import { v4 as uuidv4 } from 'uuid';
import type { CommandArgs } from '../platform/commands';
import { invoke, invokeBlob, type StreamedReply } from '../platform/native';

export interface ApiFetchOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  redirect?: string;
  signal?: AbortSignal;
  /**
   * The caller reads the body as a blob: the answer streams from the native side into a Blob
   * the engine fills, where the backend can, instead of crossing into the page as bytes.
   */
  asBlob?: boolean;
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

/** A reply frame as the bridge hands it over: one buffer, or the buffers a large one came in, in order. */
export type ApiFetchReply = ArrayBuffer | Uint8Array | readonly ArrayBuffer[];

// The first `n` bytes of the pieces, which hold at least that many: a view where the first
// piece holds them, else a copy of just those bytes.
function head(pieces: readonly Uint8Array[], n: number): Uint8Array {
  if (pieces[0].byteLength >= n) return pieces[0].subarray(0, n);
  const out = new Uint8Array(n);
  let at = 0;
  for (const piece of pieces) {
    if (at === n) break;
    const take = piece.subarray(0, n - at);
    out.set(take, at);
    at += take.byteLength;
  }
  return out;
}

/**
 * Splits a reply frame given in pieces: u32 LE metadata length, UTF-8 JSON metadata, then the
 * body, as views into the pieces (not a copy), from the piece where it starts.
 */
export function parseApiFetchPieces(pieces: readonly Uint8Array[]): { meta: ApiFetchMeta; body: Uint8Array[] } {
  let size = 0;
  for (const piece of pieces) size += piece.byteLength;
  if (size < 4) throw new Error(FRAME_NO_HEADER);
  const prefix = head(pieces, 4);
  const length = new DataView(prefix.buffer, prefix.byteOffset, 4).getUint32(0, true);
  if (4 + length > size) throw new Error(FRAME_META_OVERRUN);
  const meta = JSON.parse(new TextDecoder().decode(head(pieces, 4 + length).subarray(4))) as ApiFetchMeta;
  const body: Uint8Array[] = [];
  let skip = 4 + length;
  for (const piece of pieces) {
    if (skip > piece.byteLength) {
      skip -= piece.byteLength;
      continue;
    }
    body.push(piece.subarray(skip));
    skip = 0;
  }
  return { meta, body };
}

/** Splits a reply frame: u32 LE metadata length, UTF-8 JSON metadata, then the body (a view into the frame, not a copy). */
export function parseApiFetchFrame(reply: ArrayBuffer | Uint8Array): { meta: ApiFetchMeta; body: Uint8Array } {
  const bytes = reply instanceof Uint8Array ? reply : new Uint8Array(reply);
  const { meta, body } = parseApiFetchPieces([bytes]);
  return { meta, body: body[0] };
}

/** A browser-like response over one frame; the body can be read any number of times. */
export class ApiFetchResponse {
  readonly status: number;
  readonly statusText: string;
  readonly url: string;
  readonly ok: boolean;
  readonly headers: ApiFetchHeaders;
  readonly #body: readonly Uint8Array[] | Blob;

  /** `body` is the body's bytes, the pieces they came in, in order, or a Blob; every read copies them. */
  constructor(meta: ApiFetchMeta, body: Uint8Array | readonly Uint8Array[] | Blob) {
    this.status = meta.status;
    this.statusText = meta.statusText ?? '';
    this.url = meta.url ?? '';
    this.ok = meta.status >= 200 && meta.status <= 299;
    const map = new Map<string, string>();
    for (const pair of meta.headers ?? []) map.set(String(pair[0]).toLowerCase(), String(pair[1]));
    this.headers = { get: (name) => map.get(name.toLowerCase()) ?? null };
    this.#body = body instanceof Uint8Array ? [body] : body;
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    if (this.#body instanceof Blob) return this.#body.arrayBuffer();
    let size = 0;
    for (const piece of this.#body) size += piece.byteLength;
    const out = new Uint8Array(size);
    let at = 0;
    for (const piece of this.#body) {
      out.set(piece, at);
      at += piece.byteLength;
    }
    return out.buffer;
  }

  async text(): Promise<string> {
    if (this.#body instanceof Blob) return new TextDecoder().decode(await this.#body.arrayBuffer());
    // A character may be cut between two pieces: the decoder carries its first bytes over.
    const decoder = new TextDecoder();
    let text = '';
    for (const piece of this.#body) text += decoder.decode(piece, { stream: true });
    return text + decoder.decode();
  }

  async json(): Promise<unknown> {
    return JSON.parse(await this.text());
  }

  async blob(): Promise<Blob> {
    const type = this.headers.get('content-type');
    // A body that came as a Blob is a slice of it: its bytes stay where the engine holds them.
    if (this.#body instanceof Blob) return this.#body.slice(0, this.#body.size, type ?? '');
    // The blob takes its own copy of the pieces, at once: they are never joined first.
    const parts = this.#body as Uint8Array<ArrayBuffer>[];
    return type ? new Blob(parts, { type }) : new Blob(parts);
  }
}

function toResponse(reply: ApiFetchReply | StreamedReply): ApiFetchResponse {
  if ('blob' in reply) return new ApiFetchResponse(reply.value as ApiFetchMeta, reply.blob);
  const pieces = Array.isArray(reply)
    ? reply.map((piece: ArrayBuffer) => new Uint8Array(piece))
    : [reply instanceof Uint8Array ? reply : new Uint8Array(reply as ArrayBuffer)];
  const { meta, body } = parseApiFetchPieces(pieces);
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
  const send = (): Promise<ApiFetchReply | StreamedReply> =>
    (options.asBlob ? invokeBlob('api_fetch', args) : null) ?? invoke('api_fetch', args);
  if (!signal) return toResponse(await send());

  const cancelId = uuidv4();
  args.cancelId = cancelId;
  const pending = send();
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
