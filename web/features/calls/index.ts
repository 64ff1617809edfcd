// Calls: the call object's state machine in `main`, the media owner in `call-video`, and what the
// call windows share.
export { startCall, callCmd, endCall, broadcastCallState, type CallPerson } from './signal/callSignal';
export { useCallSignal, installCallSignal } from './mainWiring';
export { useCallState, sendCallCmd, useCallMedia, type BroadcastCall, type CallMedia } from './callWindows';
export { markToneFallbackHost, selectCallTone, useCallTone, type ToneKind } from './callTones';
export * from './windows';
export {
  countMissedSince,
  deleteCallEntry,
  installCallHistory,
  isMissedCall,
  loadMoreCallHistory,
  mapCallHistoryItem,
  markCallsSeen,
  refreshCallHistory,
  refreshCallHistorySoon,
} from './signal/history';
export { clearRingNotification, notifyIncomingCall, notifyMissedCall } from './signal/notifications';
export { CallsTab } from './CallsTab';
