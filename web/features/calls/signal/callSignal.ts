// The call signalling of the main window, as the rest of the program uses it: the one call
// object and its owner, the state machine over the realtime connection, every call timer, the
// call windows, and the hand-over of WebRTC signalling to the media owner in `call-video`.
import { callCore } from './signalCore';
import { signalTracker } from './signalTracker';

export { callCore } from './signalCore';
export type { CallSignalDeps } from './signalDeps';
export type { EndedBy } from '../shared/callDecisions';
export { gateNewCall, preflightMediaPermission } from './preflight';
export { startCall, type CallPerson } from './callPlacing';
export { inviteDecisionFor, sendInvite } from './invitations';
export {
  armConnectingWatchdog,
  armUpgradePrompt,
  CONNECTING_WATCHDOG_MS,
  endCall,
  onMediaError,
  onMediaLink,
  onMediaScreen,
  stopUpgradePrompt,
} from './callTransitions';
export { callCmd } from './callCommands';
export {
  onCallEvent,
  onCallStateRequest,
  onMediaOwnerAck,
  onMediaOwnerGone,
  onNudgeOut,
  onRtc,
  onRtcOut,
  onRtcRenew,
  registerCallSignal,
} from './signalMessages';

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
