// Update checks; loaded the first time an update check runs.
export interface UpdateInfo {
  version: string;
  notes: string;
}

// Reports the update that is available, or null when there is none.
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  return null;
}
