// What the avatar menu's entries do. Kept in one place so the menu only draws; each entry calls one
// function here.
import { i18n } from '../../i18n';
import { writeSettings } from '../../platform/prefs';
import { emitAll, showWindow } from '../../platform/windows';
import { api } from '../../session';
import { getState, setState, showToast } from '../../store';
import { logout } from '../conversations';

const ignore = () => {};

export const SELECTABLE_STATUSES = ['available', 'busy', 'dnd'] as const;
export type SelectableStatus = (typeof SELECTABLE_STATUSES)[number];

/** Sets the presence status at once; the server's refusal puts the old one back with a toast. */
export async function setMyStatus(status: SelectableStatus): Promise<void> {
  const before = getState().myStatus;
  if (status === before) return;
  setState({ myStatus: status });
  try {
    await api.patchStatus(status);
  } catch {
    if (getState().myStatus === status) setState({ myStatus: before });
    showToast(i18n.t('errors:statusUpdateFailed'));
    return;
  }
  const me = getState().me?.userId;
  if (!me) return;
  setState((s) => ({
    presence: {
      ...s.presence,
      [me]: { ...(s.presence[me] ?? { online: true, lastSeen: null, statusMessage: null }), status },
    },
  }));
}

/** Hides or shows the user's online state; stored, announced to the other windows, sent to the server. */
export function setAppearOffline(hidden: boolean): void {
  const showOnline = !hidden;
  const prefs = getState().prefs;
  if (prefs.showOnline === showOnline) return;
  const next = { ...prefs, showOnline };
  writeSettings(next);
  setState({ prefs: next });
  emitAll('settings:changed', { showOnline });
  api
    .putSettings({
      readReceipts: next.readReceipts,
      showOnline: next.showOnline,
      notifSound: next.sound,
      showMessagePreview: next.showMessagePreview,
    })
    .catch(ignore);
}

/** Opens one of the main window's dialogs from the menu, closing the menu. */
export function openFromMenu(dialog: 'status' | 'profile'): void {
  setState({ avatarMenu: false, dialog });
}

/** Closes the menu and brings the settings window forward. */
export function openSettingsFromMenu(): void {
  setState({ avatarMenu: false });
  void showWindow('settings').catch(ignore);
}

/** Signs out from the menu. */
export function signOutFromMenu(): Promise<void> {
  setState({ avatarMenu: false });
  return logout();
}
