// The store keys of updates: the card or the wall, the version they name, and the install's state.

export type UpdateMode = 'optional' | 'forced' | null;

export interface UpdateState {
  // "optional" shows the update card, "forced" the full-window wall.
  update: UpdateMode;
  updateInfo: { latestVersion: string } | null;
  // The updater has an installable update.
  updateReady: boolean;
  // Download progress from 0 to 1 during an install; null while the size is not known.
  updateProgress: number | null;
  // The update is installed and waits for a restart.
  updateStaged: boolean;
  // An install runs; with a null progress the wall then shows "preparing", not the required form.
  updateInstalling: boolean;
}

export function initialUpdateState(): UpdateState {
  return {
    update: null,
    updateInfo: null,
    updateReady: false,
    updateProgress: null,
    updateStaged: false,
    updateInstalling: false,
  };
}
