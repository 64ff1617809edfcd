// Pictures, voice notes, PDFs and office previews as object URLs (from the native media cache
// or the server), video through a registered stream, and the view hooks over them.
import { useEffect, useRef, useState } from 'react';
import { api, ApiError, fileDownloadRequest, sessionScope } from '../../session';
import { mediaCacheGet, mediaCachePut, objectUrls, registerMediaStream, wipeMediaCache } from '../../cache';
import { showToast } from '../../store';
import { i18n } from '../../i18n';

const retyped = (blob: Blob, mime: string | undefined) =>
  mime && blob.type !== mime ? new Blob([blob], { type: mime }) : blob;

// Fetched blobs go to the native cache in the background.
function keepOnDisk(key: string, blob: Blob): void {
  void mediaCachePut(key, blob);
}

// A read belongs to the session it starts in: what answers after that session ended (from the
// disk cache or the server) rejects with SessionEndedError, so it gets no URL in the memory cache
// and no copy in the disk cache of the next account.

/** The whole file as an object URL: cached, from the native cache, or from the server. */
export function mediaObjectUrl(fileId: string, mime?: string): Promise<string> {
  const scope = sessionScope();
  return objectUrls.load(fileId, async () => {
    const cached = await mediaCacheGet(fileId, mime);
    scope.check();
    if (cached) return URL.createObjectURL(cached);
    const blob = retyped(await api.downloadFile(fileId), mime);
    scope.check();
    keepOnDisk(fileId, blob);
    return URL.createObjectURL(blob);
  });
}

/** The thumbnail as an object URL, or the whole file's when there is no thumbnail. */
export function thumbnailObjectUrl(fileId: string): Promise<string> {
  const key = `thumb:${fileId}`;
  const scope = sessionScope();
  return objectUrls.load(key, async () => {
    try {
      const cached = await mediaCacheGet(key);
      scope.check();
      if (cached) return URL.createObjectURL(cached);
      const blob = await api.downloadThumbnail(fileId);
      scope.check();
      keepOnDisk(key, blob);
      return URL.createObjectURL(blob);
    } catch {
      scope.check();
      // The whole file stands in; its URL is shared with the file's own key.
      return mediaObjectUrl(fileId);
    }
  });
}

/** The server's PDF rendering of an office file as an object URL. */
export function officePdfObjectUrl(fileId: string): Promise<string> {
  const scope = sessionScope();
  return objectUrls.load(`office:${fileId}`, async () => {
    const pdf = await api.officePdf(fileId);
    scope.check();
    return URL.createObjectURL(retyped(pdf, 'application/pdf'));
  });
}

/** Releases every cached URL and forgets pending fetches. */
export function clearObjectUrls(): void {
  objectUrls.clear();
}

/** Wipes the native media cache and the object URLs, then says so. */
export async function clearMediaCache(): Promise<void> {
  await wipeMediaCache().catch(() => {});
  clearObjectUrls();
  showToast(i18n.t('notifications:toast.mediaCacheCleared'), { kind: 'ok' });
}

/** Holds a cached key's URL while the view that shows it is mounted, so it is never revoked meanwhile. */
export function useHeldUrl(key: string | null, url: string | null): void {
  useEffect(() => {
    if (!key || !url || !objectUrls.acquire(key)) return undefined;
    return () => objectUrls.release(key);
  }, [key, url]);
}

function useObjectUrl(
  key: string | null,
  load: (() => Promise<string>) | null,
): { url: string | null; failed: boolean; retry: () => void } {
  const [state, setState] = useState<{ key: string | null; url: string | null; failed: boolean }>(() => ({
    key,
    url: key ? (objectUrls.peek(key) ?? null) : null,
    failed: false,
  }));
  const [attempt, setAttempt] = useState(0);
  const loader = useRef(load);
  loader.current = load;
  const current = state.key === key ? state : { key, url: key ? (objectUrls.peek(key) ?? null) : null, failed: false };
  useEffect(() => {
    if (!key || !loader.current) return undefined;
    let live = true;
    loader.current().then(
      (url) => live && setState({ key, url, failed: false }),
      () => live && setState({ key, url: null, failed: true }),
    );
    return () => {
      live = false;
    };
  }, [key, attempt]);
  useHeldUrl(key, current.url);
  return { url: current.url, failed: current.failed, retry: () => setAttempt((n) => n + 1) };
}

/** The thumbnail of a file id for a tile. */
export function useThumbnail(fileId: string | undefined) {
  return useObjectUrl(fileId ? `thumb:${fileId}` : null, fileId ? () => thumbnailObjectUrl(fileId) : null);
}

/** The whole file of a file id as an object URL, or null until it is there. */
export function useMediaUrl(fileId: string | undefined, mime?: string) {
  return useObjectUrl(fileId ?? null, fileId ? () => mediaObjectUrl(fileId, mime) : null);
}

export type OfficeState = 'loading' | 'ready' | 'unavailable' | 'error';

/** The office preview of a file id while enabled. */
export function useOfficePdf(fileId: string | undefined, enabled: boolean): { url: string | null; state: OfficeState } {
  const key = enabled && fileId ? `office:${fileId}` : null;
  const [state, setState] = useState<{ key: string | null; url: string | null; state: OfficeState }>({
    key: null,
    url: null,
    state: 'loading',
  });
  useEffect(() => {
    if (!key || !fileId) return undefined;
    let live = true;
    officePdfObjectUrl(fileId).then(
      (url) => live && setState({ key, url, state: 'ready' }),
      (error) =>
        live &&
        setState({
          key,
          url: null,
          state: error instanceof ApiError && error.status === 503 ? 'unavailable' : 'error',
        }),
    );
    return () => {
      live = false;
    };
  }, [key, fileId]);
  const current = state.key === key ? state : { url: null, state: 'loading' as OfficeState };
  useHeldUrl(key, current.url);
  return { url: current.url, state: current.state };
}

/** Registers a file's stream and gives the URL a media element reads it from with ranges. */
export async function streamUrlOf(fileId: string, mime: string | undefined): Promise<string> {
  const request = await fileDownloadRequest(fileId);
  return registerMediaStream(fileId, request.url, request.headers.Authorization ?? '', mime ?? '');
}

// How often a stream is registered afresh after the element failed, before it counts as failed.
const STREAM_RENEWALS = 2;

/**
 * The stream of a file id for a media element. `renew` registers the stream again with a fresh
 * token (a registration goes stale when the token it carries has been refreshed); it answers
 * false once the renewals are used up, and the stream then counts as failed.
 */
export function useMediaStream(
  fileId: string | undefined,
  mime: string | undefined,
): { url: string | null; failed: boolean; renew: () => Promise<boolean> } {
  const [state, setState] = useState<{ fileId?: string; url: string | null; failed: boolean }>({
    url: null,
    failed: false,
  });
  const renewals = useRef(0);
  useEffect(() => {
    renewals.current = 0;
    if (!fileId) return undefined;
    let live = true;
    streamUrlOf(fileId, mime).then(
      (url) => live && setState({ fileId, url, failed: false }),
      () => live && setState({ fileId, url: null, failed: true }),
    );
    return () => {
      live = false;
    };
  }, [fileId, mime]);
  const renew = async (): Promise<boolean> => {
    if (!fileId || renewals.current >= STREAM_RENEWALS) {
      setState({ fileId, url: null, failed: true });
      return false;
    }
    renewals.current += 1;
    try {
      await streamUrlOf(fileId, mime);
      return true;
    } catch {
      setState({ fileId, url: null, failed: true });
      return false;
    }
  };
  const current = state.fileId === fileId ? state : { url: null, failed: false };
  return { url: current.url, failed: current.failed, renew };
}
