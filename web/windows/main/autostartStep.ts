// The start-with-system step the main window takes once at mount.
import { useEffect } from 'react';
import { invoke } from '../../platform/native';
import { FLAG_AUTOSTART_MIGRATED, readSettings, setMirroredFlag } from '../../platform/prefs';

const ignore = () => {};

/** Once at mount: a copy running from a stable place registers itself to start with the system the
 * first time, and later follows the `launchAtStartup` preference upwards. Every failure is swallowed. */
export async function runAutostartStep(): Promise<void> {
  const stable = await invoke('autostart_path_stable').catch(() => true);
  if (stable === false) return;
  const enabled = () => invoke('plugin:autostart|is_enabled').catch(() => false);
  const enable = () => invoke('plugin:autostart|enable').catch(ignore);
  let migrated: string | null = null;
  try {
    migrated = localStorage.getItem(FLAG_AUTOSTART_MIGRATED);
  } catch {
    migrated = null;
  }
  if (migrated === null) {
    if (!(await enabled())) await enable();
    setMirroredFlag(FLAG_AUTOSTART_MIGRATED, '1');
    return;
  }
  if (readSettings().launchAtStartup && !(await enabled())) await enable();
}

export function useAutostartStep(): void {
  useEffect(() => {
    void runAutostartStep().catch(ignore);
  }, []);
}
