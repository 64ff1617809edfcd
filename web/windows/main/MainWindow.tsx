// The root of the `main` window: the title bar, the connection strip, the rail and the pane of the
// current tab, with the shell's screens above them; and the main window's end of the sign-in.
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../ui/components/Controls';
import { WindowControls } from '../../ui/components/WindowControls';
import { ConfirmDialog } from '../../ui/components/Modal';
import { bindAppStore, cx } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import {
  currentWindow,
  hideWindow,
  listenFromSender,
  listenPayload,
  safeUnlisten,
  showWindow,
} from '../../platform/windows';
import { hasSessionAtBoot } from '../../session';
import {
  AvatarMenu,
  ConnectionBar,
  DisabledWall,
  ForcePasswordWall,
  Rail,
  Splash,
  SuspendedWall,
  Toast,
} from '../../features/shell';
import { ChatsPane } from '../../features/chats';
import { MessageInfoDialog } from '../../features/messages';
import { DropOverlay } from './DropOverlay';
import styles from './MainWindow.module.css';
import { useAutostartStep } from './autostartStep';
import { useDeviceLocaleReport } from './localeReport';
import { useDropOverlay, type DropHandler } from './dropCover';
import { ToneFallbackHost } from './ToneFallbackHost';
import { CallsTab, useCallSignal } from '../../features/calls';
import { FilesTab, MediaViewer, clearMediaCache, stageDroppedFiles, useFilesSession } from '../../features/files';
import { ForcedUpdateWall, UpdateCard, installUpdates } from '../../features/updates';
import { ActivityFeed, installActivity } from '../../features/activity';
import { DirectoryTab, installDirectory } from '../../features/directory';
import { MyTasksView, TaskPopover, installTasks } from '../../features/tasks';
import { QuickSwitcher } from '../../features/search';
import { MainDialogs } from '../../features/dialogs';
import { KvkkDialog } from './KvkkDialog';
import {
  useFocusTracking,
  useLockBroadcast,
  useMainWindowEvents,
  useNarrow,
  useShortcuts,
  useSplashTimer,
  useWaitingLinks,
} from './mainEvents';
import {
  clearMsgCache,
  noteAvatarLoaded,
  removeShownNotifications,
  requestAvatarRepair,
  setAuthed,
  setWindowFocused,
} from '../../conversations';
import { LockScreen } from '../../features/idle-lock';
import { useDesktopDuties } from './desktopDuties';
import { answerSignOutRequests } from './signOutRequests';
import { answerInviteListeners } from './inviteLinks';
import { closeConfirm, endBootSignedOut, setSecretsMemoryOnly, setSignedOut, useAppStore } from '../../store';

const ignore = () => {};

// The shared components read presence and the pending confirmation from this window's store.
bindAppStore({
  usePresence: (userId) => useAppStore((s) => s.presence[userId]),
  useConfirm: () => useAppStore((s) => s.confirm),
  closeConfirm,
  requestAvatarRepair,
  noteAvatarLoaded,
});
installDirectory();
installActivity();
installTasks();
installUpdates();

/** The main window's end of the sign-in: boot check, sign-in events, the store's bootstrap. */
function useAccount(): void {
  useEffect(() => {
    let alive = true;
    // Before the boot reads the session: a dismissed keyring prompt is announced once. The notice
    // is optional; the boot goes on whether or not its listener could be registered.
    const memoryOnly = listenPayload('secrets:memory-only', () => setSecretsMemoryOnly(true));
    void memoryOnly
      .then(ignore, ignore)
      .then(() => hasSessionAtBoot().catch(() => false))
      .then(async (stored) => {
        performance.mark('boot:session');
        if (!alive || !stored) {
          if (!alive) return;
          endBootSignedOut();
          // Nobody is signed in: message previews an earlier run left on screen go.
          void removeShownNotifications();
          return;
        }
        setAuthed(true);
        await showWindow('main').catch(ignore);
        await hideWindow('login').catch(ignore);
      });
    // The login window shows main and hides itself after a sign-in; a sign-out shows login.
    const changed = listenPayload('auth:changed', (payload) => {
      if (!alive) return;
      if (payload?.authed === true) setAuthed(true);
      else if (payload?.authed === false) setSignedOut();
    });
    // Only the login window may ask for the sign-out that precedes an invitation.
    const inviteLogout = answerSignOutRequests();
    const inviteLinks = answerInviteListeners();
    // Reading marks wait for a focused window.
    const focus = () => setWindowFocused(true);
    const blur = () => setWindowFocused(false);
    window.addEventListener('focus', focus);
    window.addEventListener('blur', blur);
    // The settings window's storage page empties the message or the media cache.
    const settingsCmd = listenFromSender('settings:cmd', (payload) => {
      if (payload?.cmd === 'clearMsgCache') void clearMsgCache();
      if (payload?.cmd === 'clearMediaCache') void clearMediaCache();
    });
    return () => {
      alive = false;
      window.removeEventListener('focus', focus);
      window.removeEventListener('blur', blur);
      safeUnlisten(settingsCmd);
      safeUnlisten(memoryOnly);
      safeUnlisten(changed);
      safeUnlisten(inviteLogout);
      safeUnlisten(inviteLinks);
    };
  }, []);
}

/** The notice that the session lives in memory for this run, shown once until dismissed. */
function MemoryOnlyNotice() {
  const { t } = useTranslation('common');
  const shown = useAppStore((s) => s.secretsMemoryOnly);
  if (!shown) return null;
  return (
    <div role="status" data-testid="secrets-memory-only" className={styles.memoryOnly}>
      <div className={styles.memoryOnlyText}>
        <div className={styles.memoryOnlyTitle}>{t('secretsMemoryOnly.title')}</div>
        <div className={styles.memoryOnlyBody}>{t('secretsMemoryOnly.body')}</div>
      </div>
      <Button variant="ghost" label={t('secretsMemoryOnly.dismiss')} onClick={() => setSecretsMemoryOnly(false)} />
    </div>
  );
}

/** The 38 px bar: the drag region with the centred title, and the window controls. */
function TitleBar() {
  const tenant = useAppStore((s) => s.tenant?.name);
  const drag = (event: React.MouseEvent) => {
    if (event.button === 0) currentWindow().startDragging().catch(ignore);
  };
  return (
    <header
      data-testid="title-bar"
      onMouseDown={drag}
      onDoubleClick={() => currentWindow().toggleMaximize().catch(ignore)}
      className={styles.titleBar}
    >
      <span className={styles.title}>{tenant ? `varnela — ${tenant}` : 'varnela'}</span>
      <WindowControls colour={colourVars.text2} />
    </header>
  );
}

/** The pane of a tab whose view is not part of this window yet. */
function EmptyPane() {
  return <div data-testid="empty-pane" className={styles.emptyPane} />;
}

const stageDropped: DropHandler = (paths, convId) => void stageDroppedFiles(paths, convId);

/** The pane of the current tab. */
function TabPane(props: { tab: string; narrow: boolean }) {
  if (props.tab === 'chats') return <ChatsPane narrow={props.narrow} />;
  if (props.tab === 'calls') return <CallsTab />;
  if (props.tab === 'directory') return <DirectoryTab />;
  if (props.tab === 'activity') return <ActivityFeed />;
  if (props.tab === 'tasks') return <MyTasksView />;
  if (props.tab === 'files') return <FilesTab />;
  return <EmptyPane />;
}

/** The avatar's menu while it is open, drawn inside the rail. */
function RailMenu() {
  const open = useAppStore((s) => s.avatarMenu && s.authed);
  return open ? <AvatarMenu /> : null;
}

/** The overlays that the idle lock covers: blurred with the window behind it. */
function UnderLockOverlays() {
  const dialog = useAppStore((s) => s.dialog);
  const update = useAppStore((s) => s.update);
  const switcher = useAppStore((s) => s.switcherOpen && s.authed);
  const kvkk = useAppStore((s) => s.dialog === 'kvkk' && s.authed);
  return (
    <>
      <MediaViewer />
      {dialog === 'msginfo' && <MessageInfoDialog />}
      <MainDialogs />
      {kvkk && <KvkkDialog />}
      <TaskPopover />
      {switcher && <QuickSwitcher />}
      <ConfirmDialog />
      {update === 'optional' && <UpdateCard />}
    </>
  );
}

/** The lock screen and what stays above it. */
function OverLockOverlays() {
  const dropShown = useDropOverlay(stageDropped);
  const toast = useAppStore((s) => s.toast);
  const toastKind = useAppStore((s) => s.toastKind);
  const toastAction = useAppStore((s) => s.toastAction);
  const splash = useAppStore((s) => s.splash);
  const locked = useAppStore((s) => s.locked);
  const update = useAppStore((s) => s.update);
  return (
    <>
      {locked && <LockScreen />}
      {update === 'forced' && <ForcedUpdateWall />}
      {toast && <Toast text={toast} kind={toastKind} action={toastAction} />}
      {dropShown && <DropOverlay />}
      {splash && <Splash />}
    </>
  );
}

export function MainWindow() {
  const [mountedAt] = useState(() => Date.now());
  useAccount();
  useMainWindowEvents();
  useWaitingLinks();
  useCallSignal();
  useLockBroadcast();
  useSplashTimer(mountedAt);
  useFocusTracking();
  const narrow = useNarrow();
  useShortcuts();
  useAutostartStep();
  useDeviceLocaleReport();
  useFilesSession();
  useDesktopDuties();
  const locked = useAppStore((s) => s.locked);
  const authed = useAppStore((s) => s.authed);
  const fullState = useAppStore((s) => s.fullState);
  const mustChange = useAppStore((s) => s.authed && s.me?.mustChangePassword === true);
  const splash = useAppStore((s) => s.splash);
  const tab = useAppStore((s) => s.tab);

  const frame = (children: ReactNode) => (
    <div data-window="main" data-authed={authed ? 'true' : 'false'} className={styles.frame}>
      {children}
    </div>
  );
  if (fullState === 'disabled') return frame(<DisabledWall />);
  if (fullState === 'suspended') return frame(<SuspendedWall />);
  if (mustChange)
    return frame(
      <>
        <ForcePasswordWall />
        {splash && <Splash />}
      </>,
    );
  // Behind the idle lock the window is blurred once and held still: the blur is a filter on what
  // it covers rather than a backdrop filter on the veil, so that the password field's caret
  // repaints only itself; and it takes no focus, clicks or keys.
  return frame(
    <>
      <div inert={locked} data-testid="under-lock" className={cx(styles.column, locked && 'lockedBehind')}>
        <TitleBar />
        <div data-testid="main-content" className={styles.column}>
          <ConnectionBar />
          <ToneFallbackHost />
          <main className={styles.content}>
            <Rail>
              <RailMenu />
            </Rail>
            <TabPane tab={tab} narrow={narrow} />
          </main>
          <MemoryOnlyNotice />
        </div>
        <UnderLockOverlays />
      </div>
      <OverLockOverlays />
    </>,
  );
}
