// The parts the three call windows are built from.
export {
  AvatarDisc,
  CoverCard,
  CtrlButton,
  PoorLinkBadge,
  ReconnectingBand,
  SharingBand,
  UpgradePrompt,
  dragWindow,
  formatElapsed,
  peerIssueKey,
  useAppLocked,
  useCallElapsed,
  useCloseHides,
  usePeerSpeaking,
  type CallView,
} from './callWindowKit';
export {
  DeviceMenu,
  deviceSections,
  pickDevice,
  screenShareButtonState,
  screenShareCapable,
  useScreenShareCapable,
  type ScreenShareButton,
} from './devices';
export { MediaPermissionOverlay, permissionKeys } from './MediaPermissionOverlay';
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
} from './video';
export {
  compactModeKey,
  compactStatus,
  compactTone,
  incomingLine,
  summaryText,
  toastTone,
  useCompactMode,
  type CompactMode,
} from './texts';
export { InCallKeypad, TransferPanel, formatPhoneDisplay } from '../pstn';
