// The root of the `main` window while its full view is being built: the boot check of the stored
// sign-in, the main window's end of the sign-in events, and a signed-in view with sign-out.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { LogoMark } from '../../ui/components/LogoMark';
import { Button } from '../../ui/components/Controls';
import { fontStack, useTheme } from '../../ui/theme';
import { emitAll, hideWindow, listenFromSender, listenPayload, safeUnlisten, showWindow } from '../../platform/windows';
import { hasSessionAtBoot, installSessionCallbacks, loadProfile, logout, type StoredProfile } from '../../session';

const ignore = () => {};

interface Account {
  authed: boolean;
  profile: StoredProfile | null;
}

const SIGNED_OUT: Account = { authed: false, profile: null };

/** Whether this window is signed in, and the stored profile of the sign-in. */
function useAccount(): Account {
  const [account, setAccount] = useState<Account>(SIGNED_OUT);

  useEffect(() => {
    let alive = true;
    // Signed in: the stored profile is what the view shows; the session callbacks sign out on loss.
    const signedIn = () => {
      if (!alive) return;
      installSessionCallbacks();
      setAccount({ authed: true, profile: loadProfile() });
    };
    void hasSessionAtBoot().then(async (stored) => {
      if (!alive || !stored) return;
      signedIn();
      await showWindow('main').catch(ignore);
      await hideWindow('login').catch(ignore);
    });
    // The login window shows main and hides itself after a sign-in; a sign-out shows login.
    const changed = listenPayload('auth:changed', (payload) => {
      if (payload?.authed === true) signedIn();
      else if (payload?.authed === false && alive) setAccount(SIGNED_OUT);
    });
    // Only the login window may ask for the sign-out that precedes an invitation.
    const inviteLogout = listenFromSender('auth:invite-logout', () => {
      void logout()
        .then(() => emitAll('auth:wiped', { ok: true }))
        .catch((error) => console.error('[session] davet çıkışı düştü:', error));
    });
    return () => {
      alive = false;
      safeUnlisten(changed);
      safeUnlisten(inviteLogout);
    };
  }, []);

  return account;
}

export function MainWindow() {
  const { t } = useTranslation('common');
  const theme = useTheme().t;
  const { authed, profile } = useAccount();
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
      style={{ height: '100vh', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 10, background: theme.win, color: theme.text, fontFamily: fontStack }}
    >
      <LogoMark colour={theme.brand} size={48} />
      {authed && (
        <>
          <div data-testid="main-name" style={{ fontSize: 18, fontWeight: 600 }}>
            {profile?.user?.name}
          </div>
          <div data-testid="main-host" style={{ fontSize: 13, color: theme.text2 }}>
            {profile?.host}
          </div>
          <Button theme={theme} variant="ghost" label={signingOut ? t('logout.signingOut') : t('presence.signOut')} disabled={signingOut} onClick={signOut} style={{ marginTop: 8 }} />
        </>
      )}
    </div>
  );
}
