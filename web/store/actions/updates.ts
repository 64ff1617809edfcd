// The actions of the update offer and of its install.
import { setState } from '../appStore';
import type { UpdateMode } from '../updates';

/** The card's dismiss button passes null. */
export function setUpdate(update: UpdateMode): void {
  setState({ update });
}

/** The install runs behind the wall, from no progress. */
export function beginUpdateInstall(): void {
  setState({ update: 'forced', updateProgress: 0, updateInstalling: true });
}

export function setUpdateProgress(updateProgress: number | null): void {
  setState({ updateProgress });
}

/** Nothing was left to install: the offer of before, without progress and without the offer to install. */
export function dropUpdateInstall(before: UpdateMode): void {
  setState({ update: before, updateProgress: null, updateInstalling: false, updateReady: false });
}

/** The install failed: back to the card. */
export function failUpdateInstall(): void {
  setState({ update: 'optional', updateProgress: null, updateInstalling: false });
}

/** The workspace requires a newer version: the wall shows, naming it. */
export function showUpdateWall(latestVersion: string): void {
  setState({ update: 'forced', updateInfo: { latestVersion } });
}

/** An update was found and may be installed. */
export function markUpdateReady(version: string): void {
  setState({ updateReady: true, updateInfo: { latestVersion: version } });
}

export function markUpdateStaged(): void {
  setState({ updateStaged: true });
}
