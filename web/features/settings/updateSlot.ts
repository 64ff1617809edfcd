// The settings window's end of the updater: the check and the install, both owned by the updates
// feature. The install is looked up at run time so that this page works before that feature
// offers one; without it an update can be found but not installed from here.
import * as updates from '../updates';

export interface FoundUpdate {
  version: string;
}

type Install = (onProgress: (progress: number | null) => void) => Promise<void>;

/** The update the updater reports, or null; a failure counts as nothing found. */
export async function checkForUpdateSafely(): Promise<FoundUpdate | null> {
  try {
    const found = await updates.checkForUpdate();
    return found && typeof found.version === 'string' ? { version: found.version } : null;
  } catch {
    return null;
  }
}

/** Downloads and installs the found update with progress; rejects when it cannot. */
export async function installFoundUpdate(onProgress: (progress: number | null) => void): Promise<void> {
  const install = (updates as Record<string, unknown>).runPendingUpdate;
  if (typeof install !== 'function') throw new Error('no installer');
  await (install as Install)(onProgress);
}
