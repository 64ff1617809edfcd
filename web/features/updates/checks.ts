// Update checks of the main window: at each sign-in and every 30 minutes, the server's policy and
// the updater's finding turned into the card or the wall; the install from them; and the daily
// report of the running version to the server.
import { api, sessionOwned, sessionScope, type SessionLife, type SessionScope } from '../../session';
import { i18n } from '../../i18n';
import { loadAppVersion } from '../../platform/prefs';
import { isMacPlatform } from '../../ui/components/text';
import {
  beginUpdateInstall,
  dropUpdateInstall,
  failUpdateInstall,
  getState,
  markUpdateReady,
  markUpdateStaged,
  setUpdate,
  setUpdateProgress,
  showToast,
  showUpdateWall,
  type AppState,
} from '../../store';
import { updateDecision, type VersionPolicy } from './decision';
import { runOncePerDay } from './runOncePerDay';

export const CHECK_INTERVAL_MS = 1_800_000;

/** The updater module, fetched on first use. */
export const loadUpdater = () => import('./updater');

// The window's own: the session of the check that runs (a check of an ended session holds no
// later one back), and the version this window's run has offered already.
let checking: SessionScope | null = null;
let lastOfferedVersion: string | null = null;

// The check loop of one sign-in, which ends with its session.
class UpdateLoop {
  timer: ReturnType<typeof setInterval> | null = null;
  constructor(life: SessionLife) {
    life.onEnd(() => this.stop());
  }
  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }
}

const updateLoop = sessionOwned((life) => new UpdateLoop(life));

// The call phase is "idle" while no call object exists.
function inCall(state: AppState): boolean {
  const call = (state as { call?: { phase?: string } | null }).call;
  return !!call && (call.phase ?? 'idle') !== 'idle';
}

function usablePolicy(answer: unknown): VersionPolicy | null {
  if (!answer || typeof answer !== 'object') return null;
  const { latestVersion, forceUpdate } = answer as Record<string, unknown>;
  return { latestVersion: typeof latestVersion === 'string' ? latestVersion : '', forceUpdate: forceUpdate === true };
}

/**
 * One update check; does nothing while signed out or while another check of this session runs.
 * A check whose answers come after its session ended (a sign-out, another account) changes nothing.
 */
export async function runUpdateCheck(host: string): Promise<void> {
  if (!getState().authed || checking?.alive) return;
  const scope = sessionScope();
  checking = scope;
  try {
    const module = loadUpdater();
    const [policy, found, updater] = await Promise.all([
      api
        .versionCheck(host)
        .then(usablePolicy)
        .catch(() => null),
      module.then((m) => m.checkForUpdate()).catch(() => null),
      module,
    ]);
    if (!scope.alive) return;
    const decision = updateDecision({
      policy,
      found,
      stagedVersion: updater.stagedUpdateVersion(),
      lastOfferedVersion,
      isMac: isMacPlatform(),
      inCall: inCall(getState()),
    });
    if (decision.forceWall && policy) showUpdateWall(policy.latestVersion);
    if (decision.markReady && found) markUpdateReady(found.version);
    if (decision.startForced) {
      await startUpdate();
      return;
    }
    if (decision.offerToast && decision.newOfferedVersion) {
      lastOfferedVersion = decision.newOfferedVersion;
      setUpdate('optional');
      if (decision.markStaged) markUpdateStaged();
      else if (decision.stage && (await updater.stagePendingUpdate()) && scope.alive) markUpdateStaged();
    }
  } catch (error) {
    // An update check never shows an error.
    console.warn('[updates] check failed:', error);
  } finally {
    if (checking === scope) checking = null;
  }
}

function reportDeviceVersion(): Promise<boolean> {
  return runOncePerDay(() => api.stampDeviceVersion());
}

/** Stops the loop of this session (a previous sign-in's ended with its session). */
export function stopUpdateLoop(): void {
  updateLoop().stop();
}

/** Called at each sign-in: a check now, then one every 30 minutes, with the daily version report. */
export function startUpdateLoop(host: string): void {
  stopUpdateLoop();
  void runUpdateCheck(host);
  void loadAppVersion().then(reportDeviceVersion);
  updateLoop().timer = setInterval(() => {
    void runUpdateCheck(host);
    if (getState().authed) void reportDeviceVersion();
  }, CHECK_INTERVAL_MS);
}

export { setUpdate } from '../../store';

/** Installs the pending update behind the wall with its progress; a failure returns to the card. */
export async function startUpdate(): Promise<void> {
  const before = getState().update;
  beginUpdateInstall();
  try {
    const updater = await loadUpdater();
    if (!updater.hasPendingUpdate()) {
      // Nothing to install after all (a later check found none): the wall or card of before,
      // without the install's progress and without the offer to install.
      dropUpdateInstall(before);
      return;
    }
    await updater.runPendingUpdate(setUpdateProgress);
  } catch (error) {
    console.warn('[updates] install failed:', error);
    failUpdateInstall();
    showToast(i18n.t('settings:about.installFailed'), { kind: 'error' });
  }
}

/** For the settings window's own check (its own page and copy of the updater module). */
export async function checkForUpdates(): Promise<{ version: string } | null> {
  return (await loadUpdater()).checkForUpdate();
}

/** For the settings window's install: progress reports, then the restart; failures reject. */
export async function installPendingUpdate(onProgress: (progress: number | null) => void): Promise<void> {
  return (await loadUpdater()).runPendingUpdate(onProgress);
}

/** Forgets the page's check state, for tests. */
export function resetUpdateChecksForTesting(): void {
  stopUpdateLoop();
  checking = null;
  lastOfferedVersion = null;
}
