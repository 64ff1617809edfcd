// The main window's standing duties while it is mounted: events from the other windows and the
// shell, the watchdog answer, tray actions, closing, focus, width and the keyboard shortcuts.
import { useEffect, useState } from 'react';
import { i18n } from '../../i18n';
import { invoke } from '../../platform/native';
import { readSettings } from '../../platform/prefs';
import {
  currentWindow,
  emitAll,
  listenFromSender,
  onTrayAction,
  safeUnlisten,
  showWindow,
  type Unlisten,
} from '../../platform/windows';
import {
  clearUnreadMarker,
  closeAvatarMenu,
  closeDialog,
  closeMenus,
  getState,
  hideSplash,
  leaveArchiveView,
  mergePrefs,
  openNewChatDialog,
  selectedChatId,
  setChatSearch,
  setDetail,
  setSwitcher,
  setViewer,
  toggleSwitcher,
  useAppStore,
  type Tab,
} from '../../store';
import {
  focusComposerOf,
  markChatRead,
  openChatAtSeq,
  openChatForTyping,
  selectAdjacentChat,
  selectChat,
  selectNextUnread,
  setTab,
} from '../../conversations';
import { listenDeepLinks, type DeepLink } from '../../features/deep-links';
import { setSnooze, snoozeChoiceOfMenuId } from '../../features/tray';
import { callCmd } from '../../features/calls';
import { setOsLocked } from '../../features/idle-lock';
import { newTaskForSelected } from '../../features/tasks';
import { refreshDirectoryOnReconnect } from '../../features/directory';
import { openTaskTarget } from './desktopDuties';
import { forwardInvite } from './inviteLinks';

const ignore = () => {};

export const NARROW_WINDOW_PX = 1144;
export const FOCUS_READ_DELAY_MS = 2500;
export const SPLASH_MIN_MS = 600;
export const SPLASH_MAX_MS = 1600;

const showMain = () => showWindow('main').catch(ignore);

/** Tells the native watchdog that this window is alive, with its warning in the current language. */
export function answerWatchdog(): void {
  invoke('main_pong', {
    watchdogTitle: i18n.t('notifications:watchdog.title'),
    watchdogBody: i18n.t('notifications:watchdog.body'),
  }).catch(ignore);
}

/** What a tray menu entry does. */
export function onTrayMenu(id: string): void {
  if (id === 'open') {
    void showWindow(getState().authed ? 'main' : 'login').catch(ignore);
    return;
  }
  if (id === 'settings') {
    void showWindow('settings').catch(ignore);
    return;
  }
  // The way back to a call whose windows were hidden.
  if (id === 'call') {
    callCmd('restore');
    return;
  }
  const choice = snoozeChoiceOfMenuId(id);
  if (choice) setSnooze(choice);
}

// The links that need a signed-in user and came while nobody was: opened after the sign-in.
let waitingLinks: DeepLink[] = [];

/** Opens a chat at a message to be typed in; one the user has moved away from meanwhile takes no focus. */
function openChatAt(convId: string, seq: number): void {
  void openChatAtSeq(convId, seq).then((opened) => {
    if (opened) focusComposerOf(convId);
  });
}

/** Where a varnela:// link leads. Chats, calls and tasks need a signed-in user: while signed out
 * they are only remembered (see `useWaitingLinks`). */
export function followDeepLink(link: DeepLink): void {
  if (link.kind === 'invite') {
    void showWindow('login')
      .catch(ignore)
      .then(() => forwardInvite(link.slug, link.token));
    return;
  }
  if (!getState().authed) {
    waitingLinks.push(link);
    return;
  }
  if (link.kind === 'task') {
    openTaskTarget(link.convId, link.taskId);
    return;
  }
  void showMain().then(() => {
    if (link.kind === 'chat') {
      if (link.seq !== undefined) openChatAt(link.convId, link.seq);
      else openChatForTyping(link.convId);
    } else if (link.kind === 'calls') setTab('calls');
  });
}

/** Opens the links remembered while signed out once a sign-in has loaded its chats. */
export function useWaitingLinks(): void {
  const ready = useAppStore((s) => s.authed && !s.booting);
  useEffect(() => {
    if (!ready || waitingLinks.length === 0) return;
    const links = waitingLinks;
    waitingLinks = [];
    links.forEach(followDeepLink);
  }, [ready]);
}

/** Every close request is held; the window hides to the tray or the process quits, as chosen. */
export async function onCloseRequest(event: { preventDefault(): void }): Promise<void> {
  event.preventDefault();
  if (readSettings().minimizeToTray) await currentWindow().hide().catch(ignore);
  else await invoke('quit_app').catch(ignore);
}

/** The events of other windows and of the shell, registered at mount and removed at unmount; each
 * is taken only from the senders the event table allows. */
export function useMainWindowEvents(): void {
  useEffect(() => {
    const subs: Array<Promise<Unlisten> | Unlisten> = [
      listenFromSender('app:ping', answerWatchdog),
      listenFromSender('settings:changed', (payload) => {
        if (payload && typeof payload === 'object') mergePrefs(payload);
      }),
      listenFromSender('open:chat', (payload) => {
        if (typeof payload?.chatId === 'string') void showMain().then(() => selectChat(payload.chatId));
      }),
      listenFromSender('notif:click', (payload) => {
        if (typeof payload?.convId === 'string')
          void showMain().then(() => openChatAt(payload.convId, Number(payload.seq)));
      }),
      listenFromSender('notif:call-click', () => void showMain().then(() => setTab('calls'))),
      listenFromSender('os:lock', (payload) => setOsLocked(payload?.locked === true)),
      onTrayAction(onTrayMenu),
      listenDeepLinks(followDeepLink),
      currentWindow().onCloseRequested(onCloseRequest),
    ];
    answerWatchdog();
    invoke('os_lock_state')
      .then((locked) => setOsLocked(locked === true))
      .catch(ignore);
    return () => subs.forEach((sub) => safeUnlisten(sub));
  }, []);
}

/**
 * Lock broadcast: the other windows hear whether the app or the system is locked, at each change
 * and whenever a window whose page started listening since asks.
 */
export function useLockBroadcast(): void {
  const locked = useAppStore((s) => s.locked || s.osLocked);
  useEffect(() => emitAll('lock:changed', { locked }), [locked]);
  useEffect(() => {
    const sub = listenFromSender('lock:state-req', () => {
      const s = getState();
      emitAll('lock:changed', { locked: s.locked || s.osLocked });
    });
    return () => safeUnlisten(sub);
  }, []);
}

/** The splash goes 600 ms after mount, at the end of loading, or at 1,600 ms at the latest. */
export function useSplashTimer(mountedAt: number): void {
  const splash = useAppStore((s) => s.splash);
  const booting = useAppStore((s) => s.booting);
  useEffect(() => {
    if (!splash) return;
    const limit = booting ? SPLASH_MAX_MS : SPLASH_MIN_MS;
    const timer = setTimeout(() => hideSplash(), Math.max(0, limit - (Date.now() - mountedAt)));
    return () => clearTimeout(timer);
  }, [splash, booting, mountedAt]);
}

/** Focus marks the open chat read after a short look and refreshes a stale directory; blur closes the passing menus. */
export function useFocusTracking(): void {
  useEffect(() => {
    let readTimer: ReturnType<typeof setTimeout> | null = null;
    // The focus flag itself is kept by the account hook; here the passing menus and the delayed read.
    const onBlur = () => {
      if (readTimer) clearTimeout(readTimer);
      const s = getState();
      if (s.avatarMenu || s.switcherOpen) closeMenus();
    };
    const onFocus = () => {
      if (readTimer) clearTimeout(readTimer);
      // A directory older than five minutes is fetched again.
      refreshDirectoryOnReconnect();
      readTimer = setTimeout(() => {
        const s = getState();
        const sel = selectedChatId(s);
        if (!s.windowFocused || !sel) return;
        clearUnreadMarker(sel);
        markChatRead(sel);
      }, FOCUS_READ_DELAY_MS);
    };
    window.addEventListener('blur', onBlur);
    window.addEventListener('focus', onFocus);
    return () => {
      if (readTimer) clearTimeout(readTimer);
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('focus', onFocus);
    };
  }, []);
}

/** True while the window is narrower than the detail panel needs; then an open panel closes,
 * unless it shows the tasks, which lie over the chat instead. */
export function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < NARROW_WINDOW_PX);
  useEffect(() => {
    const check = () => {
      const now = window.innerWidth < NARROW_WINDOW_PX;
      setNarrow(now);
      const s = getState();
      if (now && s.detailOpen && (s.detailActiveTab ?? s.detailInitialTab) !== 'tasks') setDetail(false);
    };
    check();
    window.addEventListener('resize', check);
    return () => window.removeEventListener('resize', check);
  }, []);
  return narrow;
}

const DIGIT_TABS: Record<string, Tab> = {
  '1': 'chats',
  '2': 'calls',
  '3': 'directory',
  '4': 'files',
  '5': 'activity',
  '6': 'tasks',
};

const typingInto = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
};

/** Handles one key-down of the window; true when it took the key. */
export function onShortcut(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'target'>): boolean {
  const s = getState();
  // Behind the idle lock no shortcut acts.
  if (s.locked) return false;
  const mod = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (mod && !event.shiftKey && key === 'k') toggleSwitcher();
  else if (mod && !event.shiftKey && key === 'n') openNewChatDialog();
  else if (mod && !event.shiftKey && key === 'f') {
    if (s.tab === 'chats') setChatSearch(s.chatSearch === null ? '' : null);
  } else if (mod && key === ',') void showWindow('settings').catch(ignore);
  else if (mod && !event.shiftKey && DIGIT_TABS[key]) setTab(DIGIT_TABS[key]);
  else if (mod && event.shiftKey && key === 'u') selectNextUnread();
  else if (mod && event.shiftKey && key === 't') newTaskForSelected();
  else if (mod && event.shiftKey && key === 'r') {
    if (s.sel) markChatRead(s.sel);
  } else if (mod && !event.shiftKey && (key === 'ArrowDown' || key === 'ArrowUp')) {
    if (typingInto(event.target)) return false;
    selectAdjacentChat(key === 'ArrowDown' ? 1 : -1);
  } else if (key === 'Escape') closeTopmost();
  else return false;
  return true;
}

/** Escape closes the first open one of the passing layers. */
function closeTopmost(): void {
  const s = getState();
  if (s.viewer) setViewer(null);
  else if (s.switcherOpen) setSwitcher(false);
  else if (s.dialog && s.dialog !== 'kvkk') closeDialog();
  else if (s.avatarMenu) closeAvatarMenu();
  else if (s.chatSearch !== null) setChatSearch(null);
  else if (s.detailOpen) setDetail(false);
  else if (s.archivedView) leaveArchiveView();
}

/** The window's keyboard shortcuts. */
export function useShortcuts(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (onShortcut(event)) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
