// The settings window's writes: one step for every preference change, start with Windows, and the
// test notification.
import { invoke } from '../../platform/native';
import {
  patchSettings,
  readSettings,
  serverSettingsPayload,
  hasSuppressMobilePush,
  type AppSettings,
} from '../../platform/prefs';
import { emitAll } from '../../platform/windows';
import { api, loadProfile } from '../../session';

const ignore = () => {};

/**
 * Applies a preference change: stores the stored record overlaid with the patch, tells every
 * window the patch, and, for account settings, sends them to the server (a failure leaves the
 * local value). Gives the new record.
 */
export function updateSettings(patch: Partial<AppSettings>, toServer = false): AppSettings {
  const next = patchSettings(patch);
  emitAll('settings:changed', patch);
  if (toServer) {
    const supported = hasSuppressMobilePush(loadProfile()?.settings);
    api.putSettings(serverSettingsPayload(next, supported)).catch(ignore);
  }
  return next;
}

// Moves on at every switch of start with Windows: an answer asked before the latest switch leaves
// the flag as the user set it.
let launchTurn = 0;

/**
 * Corrects the stored start-with-Windows flag to what the system says; failures leave it, and so
 * does an answer that comes after the user switched it.
 */
export async function syncLaunchAtStartup(): Promise<AppSettings | null> {
  const turn = launchTurn;
  try {
    const enabled = (await invoke('plugin:autostart|is_enabled')) === true;
    if (turn !== launchTurn) return null;
    const stored = readSettings();
    if (stored.launchAtStartup === enabled) return null;
    return patchSettings({ launchAtStartup: enabled });
  } catch {
    return null;
  }
}

/**
 * Switches start with Windows: the preference changes at once and goes back when the system
 * refuses (a copy run from a temporary folder never registers itself). Gives the record as stored
 * when the system answered, with every other setting changed meanwhile.
 */
export async function toggleLaunchAtStartup(on: boolean): Promise<AppSettings> {
  launchTurn += 1;
  updateSettings({ launchAtStartup: on });
  try {
    if (on) {
      const stable = await invoke('autostart_path_stable').catch(() => true);
      if (stable === false) throw new Error('unstable path');
      await invoke('plugin:autostart|enable');
    } else {
      await invoke('plugin:autostart|disable');
    }
    return readSettings();
  } catch {
    return updateSettings({ launchAtStartup: !on });
  }
}

export type TestNotifResult = 'sent' | 'noPermission' | 'failed';

async function notificationAllowed(): Promise<boolean> {
  const page = typeof Notification === 'undefined' ? null : Notification;
  if (!page) throw new Error('no notifications');
  if (page.permission === 'granted') return true;
  if (page.permission === 'default') {
    const shell = await invoke('plugin:notification|is_permission_granted').catch(() => false);
    if (shell === true) return true;
  }
  return (await page.requestPermission()) === 'granted';
}

/** Shows the test notification through the page's own notifications. */
export async function sendTestNotification(title: string, body: string, sound: boolean): Promise<TestNotifResult> {
  try {
    if (!(await notificationAllowed())) return 'noPermission';
    const options: NotificationOptions & { sound?: string } = { body };
    if (sound) options.sound = 'default';
    new Notification(title, options);
    return 'sent';
  } catch {
    return 'failed';
  }
}
