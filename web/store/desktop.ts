// The main window's desktop keys: the notification pause. Read from storage when the store is made.
import { readSnoozeUntil } from '../platform/snooze';

export interface DesktopState {
  // End of the notification pause in ms since the epoch, or null when notifications are on.
  snoozeUntil: number | null;
}

export function initialDesktopState(): DesktopState {
  return { snoozeUntil: readSnoozeUntil() };
}
