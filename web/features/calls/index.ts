// Calls: the call object's state machine in `main`, the media owner in `call-video`, and what the
// call windows share. This is what the windows and the other features use of it; the rest stays
// inside, and the tests outside reach the pieces they drive through testSupport.ts.

// The main window: its wiring, placing a call, the commands of the call windows, the calls tab
// and the count of missed calls on the rail.
export { useCallSignal } from './mainWiring';
export { startCall } from './signal/callPlacing';
export { callCmd } from './signal/callCommands';
export { CallsTab } from './CallsTab';
export { countMissedSince, loadMoreCallHistory, mapCallHistoryItem, refreshCallHistory } from './signal/history';

// Every call window: the call it shows, the commands it sends, the media of `call-video`, the tones.
export { sendCallCmd, useCallMedia, useCallState, type CallMedia } from './callWindows';
export { markToneFallbackHost, useCallTone, type ToneKind } from './callTones';

// The parts the three call windows are built from.
export {
  AvatarDisc,
  CoverCard,
  CtrlButton,
  dragWindow,
  peerIssueKey,
  PoorLinkBadge,
  ReconnectingBand,
  SharingBand,
  UpgradePrompt,
  useAppLocked,
  useCallElapsed,
  useCloseHides,
  usePeerSpeaking,
  type CallView,
} from './windows/callWindowKit';
export { DeviceMenu, screenShareButtonState, useScreenShareCapable } from './windows/devices';
export { MediaPermissionOverlay } from './windows/MediaPermissionOverlay';
export {
  bindStream,
  playAll,
  setOutput,
  useAutoHideControls,
  useElementWidth,
  usePipDrag,
  usePlayTriggers,
  useScreenZoom,
  useViewSize,
  type MediaElements,
} from './windows/video';
export { compactStatus, compactTone, incomingLine, summaryText, toastTone, useCompactMode } from './windows/texts';
export { InCallKeypad, TransferPanel } from './pstn/panels';
