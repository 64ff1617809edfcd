// Downloads into the Downloads folder: one per file id at a time, with progress and cancel, a
// history of saved files, and showing a saved file in its folder.
import { useSyncExternalStore } from 'react';
import { v4 as uuidv4 } from 'uuid';
import { cancelTransfer, downloadToFile, revealPath, type RevealResult } from '../../cache';
import { fileDownloadRequest, sessionOwned, type SessionLife } from '../../session';
import { showToast } from '../../store';
import { i18n } from '../../i18n';

export interface DownloadEntry {
  id: string;
  loaded: number;
  total: number | null;
  phase: 'active' | 'done';
  path?: string;
  cancelRequested?: true;
}

export interface HistoryEntry {
  fileId: string;
  name: string;
  path: string;
  at: string;
  missing?: true;
}

export const HISTORY_KEY = 'varnela.downloads.v1';
const HISTORY_MAX = 100;
const DONE_SHOWN_MS = 2500;

// The views that follow the downloads and the history, and the main window's announcer of each
// finished download: the window's own, whichever session stands.
const entryListeners = new Set<() => void>();
const historyListeners = new Set<() => void>();
let onCompleted: ((done: { fileId: string; name: string; path: string }) => void) | null = null;

// The downloads of one session and its history as read: the session's end cancels the running
// ones, and the views then show the next session's (none yet, and its own history).
class Downloads {
  entries: Record<string, DownloadEntry> = {};
  history: HistoryEntry[] | null = null;
  constructor(readonly life: SessionLife) {
    life.onEnd(() => {
      for (const entry of Object.values(this.entries)) if (entry.phase === 'active') void cancelTransfer(entry.id);
      for (const l of entryListeners) l();
      for (const l of historyListeners) l();
    });
  }
}

const downloads = sessionOwned((life) => new Downloads(life));

function setEntry(d: Downloads, fileId: string, entry: DownloadEntry | null): void {
  const next = { ...d.entries };
  if (entry) next[fileId] = entry;
  else delete next[fileId];
  d.entries = next;
  if (d.life.alive) for (const l of entryListeners) l();
}

// Changes the entry only while it still belongs to the transfer.
function updateOwn(d: Downloads, fileId: string, id: string, change: Partial<DownloadEntry> | null): void {
  const entry = d.entries[fileId];
  if (!entry || entry.id !== id) return;
  setEntry(d, fileId, change ? { ...entry, ...change } : null);
}

/** The download state of a file id, for views. */
export function useDownload(fileId: string | undefined): DownloadEntry | undefined {
  return useSyncExternalStore(
    (l) => {
      entryListeners.add(l);
      return () => entryListeners.delete(l);
    },
    () => (fileId ? downloads().entries[fileId] : undefined),
  );
}

export function downloadEntry(fileId: string): DownloadEntry | undefined {
  return downloads().entries[fileId];
}

/** The whole percentage of a download, or null while its total is not known. */
export function downloadPercent(entry: Pick<DownloadEntry, 'loaded' | 'total'>): number | null {
  if (!entry.total || entry.total <= 0) return null;
  return Math.min(100, Math.round((entry.loaded / entry.total) * 100));
}

/** Sets the one function called after each finished download. */
export function setDownloadCompletionListener(
  listener: ((done: { fileId: string; name: string; path: string }) => void) | null,
): void {
  onCompleted = listener;
}

// ---- history ----

function readHistory(d: Downloads = downloads()): HistoryEntry[] {
  if (d.history) return d.history;
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '[]');
    d.history = Array.isArray(parsed)
      ? (parsed as HistoryEntry[]).filter((e) => e && typeof e.path === 'string' && typeof e.name === 'string')
      : [];
  } catch {
    d.history = [];
  }
  return d.history;
}

// Writes the history of the session `d`; one that has ended writes nothing.
function writeHistory(d: Downloads, next: HistoryEntry[]): void {
  if (!d.life.alive) return;
  d.history = next;
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(next));
  } catch {
    // The list stays in memory for this run.
  }
  for (const l of historyListeners) l();
}

/** The download history, newest first, for views. */
export function useDownloadHistory(): HistoryEntry[] {
  return useSyncExternalStore(
    (l) => {
      historyListeners.add(l);
      return () => historyListeners.delete(l);
    },
    () => readHistory(),
  );
}

export function downloadHistory(): HistoryEntry[] {
  return readHistory();
}

const lastSegment = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

// ---- downloading ----

/**
 * Downloads a file under the given name into the Downloads folder (the native side makes the
 * name safe and free); answers the saved path, or null when one already runs or it was cancelled.
 * The file's size as its message names it (when known) bounds what the download may write.
 */
export async function downloadToDisk(fileId: string, name: string, sizeBytes?: number): Promise<string | null> {
  // A download belongs to its session: one that ends after the sign-out leaves no trace here.
  const d = downloads();
  const scope = d.life;
  if (d.entries[fileId]?.phase === 'active') return null;
  const id = uuidv4();
  setEntry(d, fileId, { id, loaded: 0, total: null, phase: 'active' });
  // Cancelled by the user, or by the end of the session (which has let the entry go).
  const cancelled = () => !scope.alive || (d.entries[fileId]?.id === id && d.entries[fileId].cancelRequested === true);
  try {
    const request = await fileDownloadRequest(fileId);
    if (cancelled()) {
      updateOwn(d, fileId, id, null);
      return null;
    }
    const path = await downloadToFile(
      id,
      request.url,
      name,
      request.headers,
      (p) => updateOwn(d, fileId, id, { loaded: p.loaded, total: p.total }),
      cancelled,
      sizeBytes,
    );
    if (!scope.alive) return null;
    if (path === null) {
      updateOwn(d, fileId, id, null);
      return null;
    }
    updateOwn(d, fileId, id, { phase: 'done', path });
    scope.setTimeout(() => updateOwn(d, fileId, id, null), DONE_SHOWN_MS);
    const saved = lastSegment(path);
    writeHistory(
      d,
      [
        { fileId, name: saved, path, at: new Date().toISOString() },
        ...readHistory(d).filter((e) => e.path !== path),
      ].slice(0, HISTORY_MAX),
    );
    onCompleted?.({ fileId, name: saved, path });
    return path;
  } catch (error) {
    if (!scope.alive) return null;
    updateOwn(d, fileId, id, null);
    throw error;
  }
}

/** Cancels the running download of a file id. */
export function cancelDownload(fileId: string): void {
  const d = downloads();
  const entry = d.entries[fileId];
  if (!entry || entry.phase !== 'active') return;
  setEntry(d, fileId, { ...entry, cancelRequested: true });
  void cancelTransfer(entry.id);
}

/** Shows a saved file in its folder; a file gone from disk marks its history entries missing. */
export async function revealInFolder(path: string): Promise<RevealResult> {
  const d = downloads();
  const result = await revealPath(path);
  if (result === 'missing')
    writeHistory(
      d,
      readHistory(d).map((e) => (e.path === path ? { ...e, missing: true } : e)),
    );
  return result;
}

/** Shows a saved file in its folder; a file gone from disk, or a folder that would not open, says so. */
export async function revealWithNotice(path: string): Promise<void> {
  const result = await revealInFolder(path);
  if (result === 'missing') showToast(i18n.t('errors:revealMissing'));
  else if (result === 'error') showToast(i18n.t('errors:revealFailed'));
}
