// The updater module: the update found by the last check, its install without a restart, and the
// install with progress that ends in a restart. Loaded the first time an update check runs.
import { invoke } from '../../platform/native';
import { listenPayload, safeUnlisten } from '../../platform/windows';
import type { UpdateMetadata } from '../../platform/commands';
import type { EventPayload } from '../../platform/events';

export interface FoundUpdate {
  version: string;
}

/** A progress report: 0..1, or null while the download's size is not known. */
export type ProgressReport = (progress: number | null) => void;

let pending: UpdateMetadata | null = null;
let staged: string | null = null;
let staging: Promise<boolean> | null = null;
let downloads = 0;

// Each download has an id of its own, so that its progress events are told from another page's.
function nextDownloadId(): string {
  downloads += 1;
  return `update-${Date.now().toString(36)}-${downloads}`;
}

/** Asks the updater; keeps what it found as the pending update, or clears it (also on a failure). */
export async function checkForUpdate(): Promise<FoundUpdate | null> {
  try {
    const found = await invoke('plugin:updater|check');
    pending = found && typeof found.rid === 'number' && typeof found.version === 'string' ? found : null;
  } catch {
    pending = null;
  }
  return pending ? { version: pending.version } : null;
}

export function hasPendingUpdate(): boolean {
  return pending !== null;
}

/** The version installed in this run that waits for a restart, or null. */
export function stagedUpdateVersion(): string | null {
  return staged;
}

/** Installs the pending update without restarting; one such job at a time. */
export function stagePendingUpdate(): Promise<boolean> {
  const update = pending;
  if (!update) return Promise.resolve(false);
  if (staged === update.version) return Promise.resolve(true);
  if (staging) return staging;
  staging = (async () => {
    try {
      await invoke('plugin:updater|download_and_install', { rid: update.rid, id: nextDownloadId() });
      staged = update.version;
      return true;
    } catch {
      return false;
    } finally {
      staging = null;
    }
  })();
  return staging;
}

/** Turns the updater's download events into progress reports. */
export function progressTracker(report: ProgressReport): (event: EventPayload<'updater:progress'>) => void {
  let total = 0;
  let received = 0;
  return (event) => {
    if (event.event === 'Started') {
      total = Math.max(0, Number(event.data?.contentLength ?? 0) || 0);
      received = 0;
      report(total > 0 ? 0 : null);
    } else if (event.event === 'Progress') {
      received += Math.max(0, Number(event.data?.chunkLength ?? 0) || 0);
      report(total > 0 ? Math.min(received / total, 1) : null);
    } else if (event.event === 'Finished') {
      report(1);
    }
  };
}

/** Downloads and installs the pending update with progress, then restarts; failures reject. */
export async function runPendingUpdate(onProgress: ProgressReport): Promise<void> {
  const update = pending;
  if (!update) return;
  if (staged === update.version) {
    onProgress(1);
    await invoke('plugin:process|restart');
    return;
  }
  const id = nextDownloadId();
  const track = progressTracker(onProgress);
  const subscription = listenPayload('updater:progress', (event) => {
    if (event?.id === id) track(event);
  });
  try {
    // Listening before the download starts, so its first event is not missed; without events
    // the install still runs and the wall keeps its preparing form.
    await subscription.catch(() => null);
    await invoke('plugin:updater|download_and_install', { rid: update.rid, id });
  } finally {
    safeUnlisten(subscription);
  }
  staged = update.version;
  await invoke('plugin:process|restart');
}
