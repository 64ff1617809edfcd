// The invitation's welcome: greets the invitee, and when this client already holds a sign-in,
// signs it out when the user agrees before the password step.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { InvitePreview } from '../../session';
import { ErrorLine, PrimaryButton, useErrorText } from './loginControls';
import { signOutStoredSession } from './signOutStored';
import type { ActiveSignIn } from './useInvitation';
import styles from './InviteWelcome.module.css';

/** The line naming the server the invitation's account lives on. */
export function InviteServerLine({ host }: { host: string }) {
  const { t } = useTranslation('auth');
  return (
    <div className={styles.serverLine} data-testid="invite-host">
      {t('invite.password.server', { adres: host })}
    </div>
  );
}

export interface InviteWelcomeProps {
  host: string;
  preview: InvitePreview | null;
  active: ActiveSignIn | null;
  error: string | null;
  setError: (error: string | null) => void;
  // The user goes on to the password step (after the existing sign-in was signed out, `signedOut`).
  onContinue: (signedOut: boolean) => void;
}

/** The welcome step; one sign-out runs at a time. */
export function InviteWelcome({ host, preview, active, error, setError, onContinue }: InviteWelcomeProps) {
  const { t } = useTranslation('auth');
  const errorText = useErrorText();
  const [signingOut, setSigningOut] = useState(false);
  const signOutRunning = useRef(false);

  const signOut = async () => {
    if (signOutRunning.current) return;
    signOutRunning.current = true;
    setSigningOut(true);
    setError(null);
    try {
      if (!(await signOutStoredSession('invite'))) {
        setError(errorText({ key: 'invite.active.signOutFailed' }));
        return;
      }
      onContinue(true);
    } finally {
      signOutRunning.current = false;
      setSigningOut(false);
    }
  };

  return (
    <div>
      <div className={styles.card}>
        <div className={styles.greeting}>{t('invite.welcome.greeting', { ad: preview?.invitee?.name ?? '' })}</div>
        <div className={styles.invitedTo}>
          <strong className={styles.strong}>{preview?.tenantName}</strong> {t('invite.welcome.invitedTo')}
        </div>
        <div className={styles.email}>{preview?.invitee?.email}</div>
        <InviteServerLine host={host} />
      </div>
      {active ? (
        <>
          <div className={styles.activeNotice} data-testid="active-notice">
            {t('invite.active.prefix')}
            <strong className={styles.strong}>{active.email || t('invite.active.accountFallback')}</strong>
            {active.tenantName && !active.sameHost
              ? t('invite.active.tenantClause', { sirket: active.tenantName })
              : ''}
            {t('invite.active.suffix')}
          </div>
          <ErrorLine text={error} />
          <PrimaryButton
            label={signingOut ? t('invite.active.signingOut') : t('invite.active.signOutContinue')}
            disabled={signingOut}
            onClick={() => void signOut()}
          />
        </>
      ) : (
        <PrimaryButton label={t('invite.createPassword')} onClick={() => onContinue(false)} />
      )}
    </div>
  );
}
