// The invitation's password step: the password, the legal documents to accept, and the button
// that creates the account.
import { useTranslation } from 'react-i18next';
import { KeyRound } from 'lucide-react';
import { colourVars as c } from '../../ui/theme';
import type { InvitePreview } from '../../session/api';
import { LegalDocList } from './legal';
import { ErrorLine, linkStyle, PasswordField, PrimaryButton, StepHeader } from './loginControls';
import { InviteServerLine } from './InviteWelcome';
import type { InviteAccount } from './useInviteAccount';
import type { LegalTexts } from './useLegalTexts';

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
      <div style={{ marginTop: 12 }}>
        <PasswordField value={account.password} onChange={account.setPassword} />
      </div>
      <div style={{ fontSize: 12.5, fontWeight: 600, color: c.text, margin: '16px 0 8px' }}>
        {t('invite.password.legalHeading')}
      </div>
      {docsError ? (
        <div style={{ fontSize: 12, color: c.danger }}>
          {t('invite.password.docsError')}{' '}
          <button type="button" style={linkStyle} onClick={() => void loadDocs()}>
            {t('common:retryInline')}
          </button>
        </div>
      ) : docs ? (
        <LegalDocList docs={docs} ticks={account.ticks} onChange={account.setTicks} compact />
      ) : (
        <div style={{ fontSize: 12, color: c.text2 }}>{t('invite.password.docsLoading')}</div>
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
