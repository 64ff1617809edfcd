// The directory of people with their profile cards, and the user's own status.
import { addWorkspaceHooks } from '../../conversations';
import { onServerEvent } from '../../realtime';
import { onDirectoryChanged, refreshDirectory, refreshDirectoryOnReconnect } from './directory';

export * from './directory';
export * from './avatars';
export { AvatarPicker } from './AvatarPicker';
export { DirectoryTab, ProfileCard } from './DirectoryTab';

let installed: (() => void) | null = null;

/** Makes the full, paged directory the one the boot and the realtime events load; once. */
export function installDirectory(): void {
  if (installed) return;
  installed = addWorkspaceHooks({ loadDirectory: refreshDirectory });
  onServerEvent('conn:ready', () => refreshDirectoryOnReconnect());
  onServerEvent('sys:directory_changed', () => onDirectoryChanged());
}
