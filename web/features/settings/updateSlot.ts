// The settings window's end of the updater: the check and the install, both owned by the updates
// feature.
import { checkForUpdates, installPendingUpdate } from '../updates';

export interface FoundUpdate {
  version: string;
}

/** The update the updater reports, or null; a failure counts as nothing found. */
export async function checkForUpdateSafely(): Promise<FoundUpdate | null> {
  try {
    const found = await checkForUpdates();
    return found && typeof found.version === 'string' ? { version: found.version } : null;
  } catch {
    return null;
  }
}

/** Downloads and installs the found update with progress, then restarts; rejects when it cannot. */
export function installFoundUpdate(onProgress: (progress: number | null) => void): Promise<void> {
  return installPendingUpdate(onProgress);
}
