// The directory of people with their profile cards, and the user's own status. This is what the
// main window and the other features use of it; the rest stays inside.
import { addWorkspaceHooks } from '../../conversations';
import { onServerEvent } from '../../realtime';
import { onDirectoryChanged, refreshDirectory, refreshDirectoryOnReconnect } from './directory';

// The directory's data and a person's profile opened from anywhere.
export { openDirectoryProfile, refreshDirectory, refreshDirectoryOnReconnect } from './directory';

// The user's own presence: the status, its message and appearing offline.
export { setAppearOffline, setStatus, setStatusMessage } from './directory';

// The profile photos of the user and of groups, and the picker that chooses one.
export { removeGroupAvatar, removeMyAvatar, updateGroupAvatar, updateMyAvatar } from './avatars';
export { AvatarPicker } from './AvatarPicker';

// The directory tab's view.
export { DirectoryTab } from './DirectoryTab';

let installed: (() => void) | null = null;

/** Makes the full, paged directory the one the boot and the realtime events load; once. */
export function installDirectory(): void {
  if (installed) return;
  installed = addWorkspaceHooks({ loadDirectory: refreshDirectory });
  onServerEvent('conn:ready', () => refreshDirectoryOnReconnect());
  onServerEvent('sys:directory_changed', () => onDirectoryChanged());
}
