// The root of the `main` window while its full view is being built: the boot check of the stored
// sign-in, the main window's end of the sign-in events, the store's bootstrap, the tray badge, and
// a signed-in view with sign-out.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { LogoMark } from '../../ui/components/LogoMark';
import { Button } from '../../ui/components/Controls';
import { fontStack, useTheme } from '../../ui/theme';
import { emitAll, hideWindow, listenFromSender, listenPayload, safeUnlisten, showWindow } from '../../platform/windows';
import { hasSessionAtBoot, loadProfile } from '../../session';
import { clearMsgCache, followTrayBadge, logout, setAuthed, setWindowFocused } from '../../features/conversations';
import { setState, useAppStore } from '../../store';

const ignore = () => {};

/** The main window's end of the sign-in: boot check, sign-in events, the store's bootstrap. */
function useAccount(): void {
  useEffect(() => {
    let alive = true;
    // Before the boot reads the session: a dismissed keyring prompt is announced once.
    const memoryOnly = listenPayload('secrets:memory-only', () => setState({ secretsMemoryOnly: true }));
    const tray = followTrayBadge(useAppStore.subscribe);
    void memoryOnly
      .then(() => hasSessionAtBoot())
      .then(async (stored) => {
        if (!alive || !stored) {
          if (alive) setState({ splash: false, booting: false });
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
      else if (payload?.authed === false) setState({ authed: false });
    });
    // Only the login window may ask for the sign-out that precedes an invitation.
    const inviteLogout = listenFromSender('auth:invite-logout', () => {
      void logout()
        .then(() => emitAll('auth:wiped', { ok: true }))
        .catch((error) => console.error('[session] davet çıkışı düştü:', error));
    });
    // Reading marks wait for a focused window.
    const focus = () => setWindowFocused(true);
    const blur = () => setWindowFocused(false);
    window.addEventListener('focus', focus);
    window.addEventListener('blur', blur);
    // The settings window's storage page empties the message cache.
    const settingsCmd = listenFromSender('settings:cmd', (payload) => {
      if (payload?.cmd === 'clearMsgCache') void clearMsgCache();
    });
    return () => {
      alive = false;
      tray();
      window.removeEventListener('focus', focus);
      window.removeEventListener('blur', blur);
      safeUnlisten(settingsCmd);
      safeUnlisten(memoryOnly);
      safeUnlisten(changed);
      safeUnlisten(inviteLogout);
    };
  }, []);
}

/** The notice that the session lives in memory for this run, shown once until dismissed. */
function MemoryOnlyNotice() {
  const { t } = useTranslation('common');
  const theme = useTheme().t;
  const shown = useAppStore((s) => s.secretsMemoryOnly);
  if (!shown) return null;
  return (
    <div
      role="status"
      data-testid="secrets-memory-only"
      style={{
        position: 'absolute',
        top: 12,
        left: 12,
        right: 12,
        padding: '10px 14px',
        borderRadius: 8,
        background: theme.panel,
        color: theme.text,
        border: `1px solid ${theme.border}`,
        display: 'flex',
        gap: 12,
        alignItems: 'center',
        fontSize: 13,
      }}
    >
      <div style={{ flex: 1 }}>
        <div style={{ fontWeight: 600 }}>{t('secretsMemoryOnly.title')}</div>
        <div style={{ color: theme.text2 }}>{t('secretsMemoryOnly.body')}</div>
      </div>
      <Button
        theme={theme}
        variant="ghost"
        label={t('secretsMemoryOnly.dismiss')}
        onClick={() => setState({ secretsMemoryOnly: false })}
      />
    </div>
  );
}

export function MainWindow() {
  const { t } = useTranslation('common');
  const theme = useTheme().t;
  useAccount();
  const authed = useAppStore((s) => s.authed);
  const me = useAppStore((s) => s.me);
  const host = useAppStore((s) => (s.authed ? loadProfile()?.host : undefined));
  const [signingOut, setSigningOut] = useState(false);

  const signOut = () => {
    if (signingOut) return;
    setSigningOut(true);
    void logout().finally(() => setSigningOut(false));
  };

  return (
    <div
      data-window="main"
      data-authed={authed ? 'true' : 'false'}
      style={{
        position: 'relative',
        height: '100vh',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 10,
        background: theme.win,
        color: theme.text,
        fontFamily: fontStack,
      }}
    >
      <MemoryOnlyNotice />
      <LogoMark colour={theme.brand} size={48} />
      {authed && (
        <>
          <div data-testid="main-name" style={{ fontSize: 18, fontWeight: 600 }}>
            {me?.name}
          </div>
          <div data-testid="main-host" style={{ fontSize: 13, color: theme.text2 }}>
            {host}
          </div>
          <Button
            theme={theme}
            variant="ghost"
            label={signingOut ? t('logout.signingOut') : t('presence.signOut')}
            disabled={signingOut}
            onClick={signOut}
            style={{ marginTop: 8 }}
          />
        </>
      )}
    </div>
  );
}
