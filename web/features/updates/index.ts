// Updates: the checks at sign-in and every 30 minutes, the update card and wall of the main
// window, the install and restart, and the daily report of the running version. The updater
// module itself (./updater) is fetched the first time a check runs.
import { addWorkspaceHooks } from '../../conversations';
import { startUpdateLoop } from './checks';

export {
  CHECK_INTERVAL_MS,
  checkForUpdates,
  installPendingUpdate,
  loadUpdater,
  runUpdateCheck,
  setUpdate,
  startUpdate,
  startUpdateLoop,
  stopUpdateLoop,
} from './checks';
export { updateDecision, type DecisionInput, type UpdateDecision, type VersionPolicy } from './decision';
export { DAY_MS, createOncePerDay, runOncePerDay } from './runOncePerDay';
export { ForcedUpdateWall, UpdateCard } from './UpdateScreens';
export type { FoundUpdate } from './updater';

let installed = false;

/** Starts the update checks at every sign-in of this window; once. */
export function installUpdates(): void {
  if (installed) return;
  installed = true;
  addWorkspaceHooks({ onSignedIn: (host) => startUpdateLoop(host) });
}
