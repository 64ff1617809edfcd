// The one call object of the main window, as plain functions: its configuration, its broadcast to
// the call windows, the store's call it follows, the observers of its transitions and the hooks of
// the telephone calls.
import { callCore } from './signalCore';
import { signalTracker } from './signalTracker';

export const {
  broadcastCallState,
  configure: configureCallSignal,
  deps: callSignalDeps,
  followStoreCall,
  goIdle,
  startCallModule,
  observeCalls,
  patchCall,
  reset: resetCallSignalForTesting,
  setPstnHooks,
  touchServerSignal,
} = callCore;

/** The module's hidden state, for tests. */
export function callSignalStateForTesting() {
  return { tracker: signalTracker(), ...callCore.handover.snapshot() };
}
