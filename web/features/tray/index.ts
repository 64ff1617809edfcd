// The tray, the window badge and the notification pause.
export {
  SNOOZE_CHOICES,
  SNOOZE_FOREVER,
  SNOOZE_EXPIRY_SLACK_MS,
  armSnoozeExpiry,
  isSnoozeChoice,
  isSnoozed,
  railSnoozeLabel,
  setSnooze,
  snoozeRemaining,
  snoozeUntilFor,
  traySnoozeLabel,
  type SnoozeChoice,
  type SnoozeRemaining,
} from './snooze';
export {
  TRAY_CALL_TICK_MS,
  buildTrayRecord,
  followTray,
  isMissedCallRow,
  missedCallCount,
  refreshTray,
  snoozeChoiceOfMenuId,
  trayCallLabel,
  trayInputOf,
  type TrayCall,
  type TrayInput,
} from './trayState';
export { SnoozeChip } from './SnoozeChip';
