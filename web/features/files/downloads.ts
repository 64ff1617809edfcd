// Downloads into the Downloads folder: one per file id at a time, with progress and cancel, a
// history of saved files, and showing a saved file in its folder.
import { useSyncExternalStore } from 'react';
import { v4 as uuidv4 } from 'uuid';
import { cancelTransfer, downloadToFile, revealPath, type RevealResult } from '../../cache';
import { fileDownloadRequest, sessionScope } from '../../session';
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

let entries: Record<string, DownloadEntry> = {};
const entryListeners = new Set<() => void>();
let history: HistoryEntry[] | null = null;
const historyListeners = new Set<() => void>();
let onCompleted: ((done: { fileId: string; name: string; path: string }) => void) | null = null;

function setEntry(fileId: string, entry: DownloadEntry | null): void {
  const next = { ...entries };
  if (entry) next[fileId] = entry;
  else delete next[fileId];
  entries = next;
  for (const l of entryListeners) l();
}

// Changes the entry only while it still belongs to the transfer.
function updateOwn(fileId: string, id: string, change: Partial<DownloadEntry> | null): void {
  const entry = entries[fileId];
  if (!entry || entry.id !== id) return;
  setEntry(fileId, change ? { ...entry, ...change } : null);
}

/** The download state of a file id, for views. */
export function useDownload(fileId: string | undefined): DownloadEntry | undefined {
  return useSyncExternalStore(
    (l) => {
      entryListeners.add(l);
      return () => entryListeners.delete(l);
    },
    () => (fileId ? entries[fileId] : undefined),
  );
}

export function downloadEntry(fileId: string): DownloadEntry | undefined {
  return entries[fileId];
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

function readHistory(): HistoryEntry[] {
  if (history) return history;
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '[]');
    history = Array.isArray(parsed)
      ? (parsed as HistoryEntry[]).filter((e) => e && typeof e.path === 'string' && typeof e.name === 'string')
      : [];
  } catch {
    history = [];
  }
  return history;
}

function writeHistory(next: HistoryEntry[]): void {
  history = next;
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(next));
  } catch {
    // The list stays in memory for this run.
  }
  for (const l of historyListeners) l();
}

/** The download history, newest first, for views. */
export function useDownloadHistory(): HistoryEntry[] {
  return useSyncExternalStore((l) => {
    historyListeners.add(l);
    return () => historyListeners.delete(l);
  }, readHistory);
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
  if (entries[fileId]?.phase === 'active') return null;
  // A download belongs to its session: one that ends after the sign-out leaves no trace here.
  const scope = sessionScope();
  const id = uuidv4();
  setEntry(fileId, { id, loaded: 0, total: null, phase: 'active' });
  // Cancelled by the user, or by the end of the session (whose sign-out has let the entry go).
  const cancelled = () => !scope.alive || (entries[fileId]?.id === id && entries[fileId].cancelRequested === true);
  try {
    const request = await fileDownloadRequest(fileId);
    if (cancelled()) {
      updateOwn(fileId, id, null);
      return null;
    }
    const path = await downloadToFile(
      id,
      request.url,
      name,
      request.headers,
      (p) => updateOwn(fileId, id, { loaded: p.loaded, total: p.total }),
      cancelled,
      sizeBytes,
    );
    if (!scope.alive) return null;
    if (path === null) {
      updateOwn(fileId, id, null);
      return null;
    }
    updateOwn(fileId, id, { phase: 'done', path });
    setTimeout(() => updateOwn(fileId, id, null), DONE_SHOWN_MS);
    const saved = lastSegment(path);
    writeHistory(
      [
        { fileId, name: saved, path, at: new Date().toISOString() },
        ...readHistory().filter((e) => e.path !== path),
      ].slice(0, HISTORY_MAX),
    );
    onCompleted?.({ fileId, name: saved, path });
    return path;
  } catch (error) {
    if (!scope.alive) return null;
    updateOwn(fileId, id, null);
    throw error;
  }
}

/** Cancels the running download of a file id. */
export function cancelDownload(fileId: string): void {
  const entry = entries[fileId];
  if (!entry || entry.phase !== 'active') return;
  setEntry(fileId, { ...entry, cancelRequested: true });
  void cancelTransfer(entry.id);
}

/** Shows a saved file in its folder; a file gone from disk marks its history entries missing. */
export async function revealInFolder(path: string): Promise<RevealResult> {
  const result = await revealPath(path);
  if (result === 'missing') writeHistory(readHistory().map((e) => (e.path === path ? { ...e, missing: true } : e)));
  return result;
}

/** Shows a saved file in its folder; a file gone from disk, or a folder that would not open, says so. */
export async function revealWithNotice(path: string): Promise<void> {
  const result = await revealInFolder(path);
  if (result === 'missing') showToast(i18n.t('errors:revealMissing'));
  else if (result === 'error') showToast(i18n.t('errors:revealFailed'));
}

/** Cancels the running downloads and forgets them and the read history (sign-out). */
export function resetDownloads(): void {
  for (const entry of Object.values(entries)) if (entry.phase === 'active') void cancelTransfer(entry.id);
  entries = {};
  history = null;
  for (const l of entryListeners) l();
}
