// Signing out on this device: what the main window's store runs when the user signs out, when the
// session is lost, or when the account is disabled. The conversation and call layers add their
// own steps (ending a call, stopping the realtime connection, resetting their stores).
import { wipeCaches } from '../cache';
import { wipeLocalStorageOnLogout } from '../platform/prefs';
import { emitAll, hideWindow, showWindow } from '../platform/windows';
import { api } from './api';
import { clearSession, setOnAccountDisabled, setOnAuthLost, setOnTenantSuspended } from './session';
import { endSessionScope } from './scope';

type Step = () => unknown;

export interface SignOutSteps {
  endCall?: Step;
  stopRealtime?: Step;
  removeNotifications?: Step;
  resetStores?: Step;
}

async function runStep(step: Step | undefined): Promise<void> {
  if (!step) return;
  try {
    await step();
  } catch (error) {
    console.error('[session] çıkış adımı düştü:', error);
  }
}

/** Removes everything the signed-in user left on this device, the session included. */
export async function wipeAllLocal(steps: SignOutSteps = {}): Promise<void> {
  endSessionScope();
  await runStep(steps.endCall);
  await runStep(steps.stopRealtime);
  await clearSession();
  wipeLocalStorageOnLogout();
  await wipeCaches();
  await runStep(steps.removeNotifications);
}

export interface LogoutOptions extends SignOutSteps {
  // Skips telling the server, for a session the server has already ended.
  skipServer?: boolean;
}

/** Signs out: tells the server, wipes local data, then the login window takes over. */
export async function logout(options: LogoutOptions = {}): Promise<void> {
  // The session's own work ends now; only the steps of the sign-out itself run on.
  endSessionScope();
  // A running call is ended while the connection can still carry that to the server.
  await runStep(options.endCall);
  if (!options.skipServer) {
    try {
      await api.logout();
    } catch {
      // The device forgets the session whether or not the server heard.
    }
  }
  await runStep(options.stopRealtime);
  await wipeAllLocal({ ...options, endCall: undefined, stopRealtime: undefined });
  await handOverToLogin(options.resetStores);
}

/** The end of a sign-out: the stores start afresh, every window hears it, the login window comes forward. */
export async function handOverToLogin(resetStores?: Step): Promise<void> {
  await runStep(resetStores);
  emitAll('auth:changed', { authed: false });
  await showWindow('login').catch(() => {});
  await hideWindow('main').catch(() => {});
}

export interface SessionCallbacks extends SignOutSteps {
  // Shows the full-window state "suspended" or "disabled".
  showBlockedState?: (state: 'suspended' | 'disabled') => void;
}

/** Registers the session's three callbacks as the main window's store needs them. */
export function installSessionCallbacks(callbacks: SessionCallbacks = {}): void {
  setOnAuthLost(() => logout({ ...callbacks, skipServer: true }));
  setOnTenantSuspended(() => callbacks.showBlockedState?.('suspended'));
  setOnAccountDisabled(async () => {
    callbacks.showBlockedState?.('disabled');
    await wipeAllLocal(callbacks);
  });
}
