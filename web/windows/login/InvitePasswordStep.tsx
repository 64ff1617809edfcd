// The invitation's password step: the password, the legal documents to accept, and the button
// that creates the account.
import { useTranslation } from 'react-i18next';
import { KeyRound } from 'lucide-react';
import type { InvitePreview } from '../../session';
import { LegalDocList } from './legal';
import { ErrorLine, linkClass, PasswordField, PrimaryButton, StepHeader } from './loginControls';
import { InviteServerLine } from './InviteWelcome';
import type { InviteAccount } from './useInviteAccount';
import type { LegalTexts } from './useLegalTexts';
import styles from './InvitePasswordStep.module.css';

export interface InvitePasswordStepProps {
  host: string;
  preview: InvitePreview | null;
  legal: LegalTexts;
  account: InviteAccount;
  error: string | null;
  onBack: () => void;
}

/** The password step; what it shows comes from its props alone. */
export function InvitePasswordStep({ host, preview, legal, account, error, onBack }: InvitePasswordStepProps) {
  const { t } = useTranslation('auth');
  const { docs, docsError, loadDocs } = legal;
  return (
    <div>
      <StepHeader
        icon={KeyRound}
        title={t('invite.password.title')}
        sub={
          preview?.invitee?.email
            ? t('invite.password.sub', { email: preview.invitee.email })
            : t('invite.password.subFallback')
        }
        onBack={onBack}
      />
      <InviteServerLine host={host} />
      <div className={styles.password}>
        <PasswordField value={account.password} onChange={account.setPassword} />
      </div>
      <div className={styles.legalHeading}>{t('invite.password.legalHeading')}</div>
      {docsError ? (
        <div className={styles.docsError}>
          {t('invite.password.docsError')}{' '}
          <button type="button" className={linkClass} onClick={() => void loadDocs()}>
            {t('common:retryInline')}
          </button>
        </div>
      ) : docs ? (
        <LegalDocList docs={docs} ticks={account.ticks} onChange={account.setTicks} compact />
      ) : (
        <div className={styles.docsLoading}>{t('invite.password.docsLoading')}</div>
      )}
      <ErrorLine text={error} />
      <PrimaryButton
        label={account.creating ? t('invite.password.creating') : t('invite.password.createAndSignIn')}
        disabled={!account.canCreate}
        onClick={() => void account.create()}
      />
    </div>
  );
}
