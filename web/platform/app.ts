// Application version as the desktop shell reports it. Loaded on first use only.
import { invoke } from './native';

/** The shell's answer for the application version, unchecked. */
export function fetchAppVersion(): Promise<unknown> {
  return invoke('plugin:app|version');
}
