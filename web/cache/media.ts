// The native side's media and transfer commands as the interface uses them: the object-URL cache
// shared by every view of the main window, the on-disk media cache, stream registration for
// media elements, uploads to presigned URLs and downloads to the Downloads folder with their
// progress, and showing a saved file in its folder.
import { invoke, invokeRaw, mediaBaseUrl } from '../platform/native';
import { listenPayload } from '../platform/windows';
import type { HeaderMap } from '../platform/commands';
import { mediaCacheOwner } from './msgCache';

// ---- object URLs ----

interface UrlEntry {
  url: string;
  uses: number;
}

/**
 * Object URLs by key, least recently used first, at most `max` of them. A URL that a view holds
 * (acquired and not yet released) is never revoked: eviction skips it and takes it once it is
 * released, so the map may run over its size while many URLs are in use. One URL may stand under
 * several keys (a thumbnail falls back to the whole file's URL); it is revoked once, when the
 * last key that holds it goes.
 */
export class ObjectUrlCache {
  private entries = new Map<string, UrlEntry>();
  private pending = new Map<string, Promise<string>>();
  private holders = new Map<string, number>();

  constructor(
    readonly max = 100,
    private revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}

  get size(): number {
    return this.entries.size;
  }

  /** The cached URL of a key, which becomes the most recent; undefined when absent. */
  peek(key: string): string | undefined {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    this.entries.delete(key);
    this.entries.set(key, entry);
    return entry.url;
  }

  /** Caches a URL under a key (a URL already there for the key is replaced and released). */
  put(key: string, url: string): string {
    const old = this.entries.get(key);
    if (old) {
      this.entries.delete(key);
      if (old.url !== url && old.uses === 0) this.drop(old.url);
    }
    if (old?.url !== url) this.holders.set(url, (this.holders.get(url) ?? 0) + 1);
    this.entries.set(key, { url, uses: old?.url === url ? old.uses : 0 });
    this.evict();
    return url;
  }

  /** The URL of a key: cached, or the shared fetch of it, or a new fetch whose URL is cached. */
  async load(key: string, fetchUrl: () => Promise<string>): Promise<string> {
    const hit = this.peek(key);
    if (hit) return hit;
    const running = this.pending.get(key);
    if (running) return running;
    const task = fetchUrl().then((url) => this.put(key, url));
    this.pending.set(key, task);
    try {
      return await task;
    } finally {
      if (this.pending.get(key) === task) this.pending.delete(key);
    }
  }

  /** Marks the key's URL as shown by one more view; false when the key is not cached. */
  acquire(key: string): boolean {
    const entry = this.entries.get(key);
    if (!entry) return false;
    entry.uses += 1;
    return true;
  }

  /** One view stopped showing the key's URL; an unused URL may then be evicted. */
  release(key: string): void {
    const entry = this.entries.get(key);
    if (!entry || entry.uses === 0) return;
    entry.uses -= 1;
    this.evict();
  }

  uses(key: string): number {
    return this.entries.get(key)?.uses ?? 0;
  }

  /** Releases every URL and forgets pending fetches. */
  clear(): void {
    for (const url of this.holders.keys()) this.revoke(url);
    this.entries.clear();
    this.pending.clear();
    this.holders.clear();
  }

  // One key let go of a URL; the last one revokes it.
  private drop(url: string): void {
    const left = (this.holders.get(url) ?? 1) - 1;
    if (left > 0) {
      this.holders.set(url, left);
      return;
    }
    this.holders.delete(url);
    this.revoke(url);
  }

  private evict(): void {
    if (this.entries.size <= this.max) return;
    for (const [key, entry] of this.entries) {
      if (this.entries.size <= this.max) return;
      if (entry.uses > 0) continue;
      this.entries.delete(key);
      this.drop(entry.url);
    }
  }
}

/** The one object-URL cache of the main window. */
export const objectUrls = new ObjectUrlCache(100);

// ---- the on-disk media cache ----

/** The native cache's key of an interface key ("thumb:" + id is stored as "thumb_" + id). */
export function nativeMediaKey(key: string): string {
  return key.startsWith('thumb:') ? `thumb_${key.slice('thumb:'.length)}` : key;
}

/**
 * A cached file as a blob (typed with the MIME type when given); null on a miss, a failure, or
 * while the cache is bound to nobody. The read names the owner the cache is bound to now.
 */
export async function mediaCacheGet(key: string, mime?: string): Promise<Blob | null> {
  const owner = mediaCacheOwner();
  if (!owner) return null;
  try {
    const bytes = await invoke('media_cache_get', { fileId: nativeMediaKey(key), owner });
    if (!bytes || bytes.byteLength === 0) return null;
    return new Blob([bytes], mime ? { type: mime } : {});
  } catch {
    return null;
  }
}

/**
 * Stores a file in the native cache for the owner it is bound to when the put is asked for: one
 * still on its way when another owner takes the cache (or a wipe leaves it to nobody) is refused
 * natively. Failures are ignored.
 */
export async function mediaCachePut(key: string, blob: Blob): Promise<void> {
  const owner = mediaCacheOwner();
  if (!owner) return;
  try {
    await invokeRaw('media_cache_put', blob, { fileId: nativeMediaKey(key), owner });
  } catch {
    // The file is fetched from the server again next time.
  }
}

export function mediaCacheStats() {
  const owner = mediaCacheOwner();
  return invoke('media_cache_stats', owner ? { owner } : {});
}

// ---- streams for media elements ----

/**
 * Registers a remote file for ranged reads through the loopback listener and gives the URL a
 * media element plays it from. The bearer value goes to the native side only; it is never logged.
 */
export async function registerMediaStream(fileId: string, url: string, auth: string, mime: string): Promise<string> {
  await invoke('media_stream_register', { fileId, url, auth, mime });
  return mediaStreamUrl(fileId);
}

/** The listener URL of a registered stream. */
export function mediaStreamUrl(fileId: string): string {
  return `${mediaBaseUrl()}${encodeURIComponent(fileId)}`;
}

// ---- transfers ----

// An upload's body is held whole on the native side until it has been sent, so at most three
// uploads run at once. Downloads go to disk as they arrive and take no slot. Neither holds one of
// the engine's connections to the listener: calls travel over the view's socket, and an upload's
// post ends as soon as its bytes are across.
export const MAX_NATIVE_TRANSFERS = 3;
let runningTransfers = 0;
const waitingTransfers: Array<() => void> = [];

/** Runs an upload once fewer than MAX_NATIVE_TRANSFERS run. */
export async function withTransferSlot<T>(work: () => Promise<T>): Promise<T> {
  if (runningTransfers >= MAX_NATIVE_TRANSFERS) await new Promise<void>((go) => waitingTransfers.push(go));
  else runningTransfers += 1;
  try {
    return await work();
  } finally {
    const next = waitingTransfers.shift();
    if (next) next();
    else runningTransfers -= 1;
  }
}

/** The failure of an upload whose signal was aborted before it was handed to the native side. */
export const UPLOAD_ABORTED_TEXT = 'yükleme iptal edildi';

export interface TransferProgress {
  loaded: number;
  total: number | null;
}

/**
 * Sends a body to a URL (a presigned upload) and answers the HTTP status. The body may be a
 * file: it is handed over as it is, without reading it into the page's memory. An upload whose
 * signal is aborted while it waits for a transfer slot is not sent; one aborted while it runs is
 * cancelled on the native side, which sends no more of it, and fails with UPLOAD_ABORTED_TEXT.
 */
export async function uploadToUrl(
  id: string,
  url: string,
  method: string,
  headers: HeaderMap,
  body: Blob | Uint8Array,
  onProgress?: (p: TransferProgress) => void,
  signal?: AbortSignal,
): Promise<number> {
  const unlisten = await listenPayload('upload:progress', (p) => {
    if (!p || p.id !== id) return;
    onProgress?.({ loaded: Number(p.loaded ?? 0), total: p.total ? Number(p.total) : null });
  });
  try {
    return Number(
      await withTransferSlot(async () => {
        if (signal?.aborted) throw new DOMException(UPLOAD_ABORTED_TEXT, 'AbortError');
        const cancel = () => void invoke('upload_cancel', { id }).catch(() => {});
        signal?.addEventListener('abort', cancel, { once: true });
        try {
          return await invokeRaw('upload_to_url', body, {
            'x-up-id': id,
            'x-up-url': url,
            'x-up-method': method,
            'x-up-headers': JSON.stringify(headers ?? {}),
          });
        } finally {
          signal?.removeEventListener('abort', cancel);
        }
      }),
    );
  } finally {
    unlisten();
  }
}

/**
 * Downloads a URL into the Downloads folder under a name the native side makes safe and free;
 * answers the saved path, or null when the transfer was cancelled. With the size the file should
 * have (above 0), a body past it fails the download.
 */
export async function downloadToFile(
  id: string,
  url: string,
  name: string,
  headers: HeaderMap,
  onProgress?: (p: TransferProgress) => void,
  cancelled: () => boolean = () => false,
  expectedBytes?: number,
): Promise<string | null> {
  const size = expectedBytes !== undefined && expectedBytes > 0 ? expectedBytes : null;
  const unlisten = await listenPayload('download:progress', (p) => {
    if (!p || p.id !== id) return;
    onProgress?.({ loaded: Number(p.loaded ?? 0), total: p.total ? Number(p.total) : null });
  });
  try {
    // A cancel that came while the progress listener was being set up ends it before it starts.
    return cancelled() ? null : await invoke('download_to_file', { id, url, name, headers, size });
  } finally {
    unlisten();
  }
}

/** Asks the native side to stop a download; failures are ignored. */
export async function cancelTransfer(id: string): Promise<void> {
  await invoke('download_cancel', { id }).catch(() => {});
}

export type RevealResult = 'ok' | 'missing' | 'error';

/** Shows a saved file in its folder: "missing" when it is gone from disk. */
export async function revealPath(path: string): Promise<RevealResult> {
  try {
    await invoke('reveal_in_folder', { path });
    return 'ok';
  } catch (error) {
    return String(error).includes('NOT_FOUND') ? 'missing' : 'error';
  }
}

/** The bytes of a file the user dropped on this window; the native side reads nothing else. */
export function readDroppedBytes(path: string, maxBytes?: number): Promise<ArrayBuffer> {
  return invoke('read_file_for_upload', { path, maxBytes: maxBytes ?? null });
}
