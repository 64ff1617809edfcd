// What the avatar menu's entries do. Kept in one place so the menu only draws; each entry calls one
// function here.
import { showWindow } from '../../platform/windows';
import { closeAvatarMenu, openDialogFromMenu } from '../../store';
import { setAppearOffline, setStatus } from '../directory';

const ignore = () => {};

export const SELECTABLE_STATUSES = ['available', 'busy', 'dnd'] as const;
export type SelectableStatus = (typeof SELECTABLE_STATUSES)[number];

/** Sets the presence status at once; the server's refusal puts the old one back with a toast. */
export function setMyStatus(status: SelectableStatus): Promise<void> {
  return setStatus(status);
}

export { setAppearOffline };

/** Opens one of the main window's dialogs from the menu, closing the menu. */
export function openFromMenu(dialog: 'status' | 'profile'): void {
  openDialogFromMenu(dialog);
}

/** Closes the menu and brings the settings window forward. */
export function openSettingsFromMenu(): void {
  closeAvatarMenu();
  void showWindow('settings').catch(ignore);
}

/** Closes the menu and asks whether to sign out (the sign-out wipes this computer's data). */
export function signOutFromMenu(): void {
  openDialogFromMenu('logout');
}
