// The actions of the window's own state: dialogs, menus, tabs, the detail panel, the search bar,
// the splash, locks, preferences and the user's own status.
import type { AppSettings } from '../../platform/prefs';
import type { StoredProfile } from '../../session';
import { getState, setState, type AppState } from '../appStore';
import type { DetailTab } from '../workspaceState';

export function closeDialog(): void {
  setState({ dialog: null });
}

/** Opens a dialog from the avatar menu, which closes. */
export function openDialogFromMenu(dialog: string): void {
  setState({ avatarMenu: false, dialog });
}

export function openNewChatDialog(): void {
  setState({ dialog: 'newchat', avatarMenu: false });
}

export function closeAvatarMenu(): void {
  setState({ avatarMenu: false });
}

export function toggleAvatarMenu(): void {
  setState({ avatarMenu: !getState().avatarMenu });
}

/** Closes the avatar menu and the chat switcher together. */
export function closeMenus(): void {
  setState({ avatarMenu: false, switcherOpen: false });
}

export function setSwitcher(open: boolean): void {
  setState({ switcherOpen: open });
}

export function toggleSwitcher(): void {
  setState({ switcherOpen: !getState().switcherOpen });
}

export function toggleDetail(): void {
  setState((s) => ({ detailOpen: !s.detailOpen }));
}

export function setDetail(open: boolean): void {
  setState({ detailOpen: open });
}

/** Forgets the tab the detail panel was asked to open on, once it has opened on it. */
export function takeDetailInitialTab(): void {
  setState({ detailInitialTab: null });
}

export function setDetailActiveTab(tab: AppState['detailActiveTab']): void {
  setState({ detailActiveTab: tab });
}

/** Shows the chats tab with its detail panel open on `tab`, even when the panel already shows another. */
export function openChatDetailOn(tab: DetailTab): void {
  setState((s) => ({ tab: 'chats', detailOpen: true, detailInitialTab: tab, detailTabNonce: s.detailTabNonce + 1 }));
}

export function showChatsTab(): void {
  setState({ tab: 'chats' });
}

/** The chats tab on its main list: no detail panel, no archive. */
export function showChatList(): void {
  setState({ tab: 'chats', detailOpen: false, archivedView: false });
}

/** The chats tab without the detail panel or a dialog over it. */
export function showChatsUncovered(): void {
  setState({ tab: 'chats', detailOpen: false, dialog: null });
}

/** A person's card in the directory tab, without the detail panel or a dialog over it. */
export function showDirectoryProfile(userId: string): void {
  setState({ tab: 'directory', dirSel: userId, detailOpen: false, dialog: null });
}

export function setDirSel(userId: string | null): void {
  setState({ dirSel: userId });
}

/** Leaves the archive for the main list of chats. */
export function leaveArchiveView(): void {
  setState({ archivedView: false });
}

/** Opens (empty text), changes or closes (null) the search bar; opening picks the scope. */
export function setChatSearch(text: string | null): void {
  const s = getState();
  if (text !== null && s.chatSearch === null) setState({ chatSearch: text, searchScope: s.sel ? 'chat' : 'global' });
  else setState({ chatSearch: text });
}

export function setSearchScope(scope: 'chat' | 'global'): void {
  setState({ searchScope: scope });
}

/** The composer took the focus it was asked to take. */
export function clearComposerFocus(): void {
  setState({ composerFocus: null });
}

/** Forgets where the unread divider of a conversation stood. */
export function clearUnreadMarker(convId: string): void {
  setState((s) => {
    const { [convId]: _gone, ...rest } = s.unreadMarker;
    return { unreadMarker: rest };
  });
}

export function setAppLock(locked: boolean): void {
  setState({ locked });
}

export function setSystemLock(osLocked: boolean): void {
  setState({ osLocked });
}

export function setSecretsMemoryOnly(secretsMemoryOnly: boolean): void {
  setState({ secretsMemoryOnly });
}

export function hideSplash(): void {
  setState({ splash: false });
}

/** The boot found nobody signed in: the splash goes and the boot is over. */
export function endBootSignedOut(): void {
  setState({ splash: false, booting: false });
}

export function setSignedOut(): void {
  setState({ authed: false });
}

export function setPrefs(prefs: AppSettings): void {
  setState({ prefs });
}

/** Takes the preferences another window changed over the ones held. */
export function mergePrefs(changes: Partial<AppSettings>): void {
  setState((s) => ({ prefs: { ...s.prefs, ...changes } }));
}

export function setKvkk(kvkk: StoredProfile['kvkk'] | null): void {
  setState({ kvkk });
}

export function setSnoozeUntil(snoozeUntil: number | null): void {
  setState({ snoozeUntil });
}

export function showMyStatus(myStatus: string): void {
  setState({ myStatus });
}

/** The user's own presence entry takes the status, when the user and the entry are known. */
export function setMyPresenceStatus(status: string): void {
  setState((s) => {
    const myId = s.me?.userId;
    if (!myId) return {};
    const entry = s.presence[myId] ?? { online: true, lastSeen: null, status: null, statusMessage: null };
    return { presence: { ...s.presence, [myId]: { ...entry, status } } };
  });
}

export function setMyStatusMessage(statusMessage: string): void {
  setState({ statusMessage });
}
