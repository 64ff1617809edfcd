// The invitation: check the link, greet the invitee, sign out an existing sign-in when the user
// agrees, then set a password, accept the legal documents and create the account.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Ban, Clock, Link2Off, MailCheck } from 'lucide-react';
import { colourVars as c } from '../../ui/theme';
import { hostFromSlugOrHost, isWorkspaceHost } from '../../session';
import { NoticeCard } from './loginControls';
import type { FatalCard } from './loginErrors';
import { InvitePasswordStep } from './InvitePasswordStep';
import { InviteWelcome } from './InviteWelcome';
import { useInvitation } from './useInvitation';
import { useInviteAccount } from './useInviteAccount';
import { useLegalTexts } from './useLegalTexts';
import styles from './InvitePanel.module.css';

export interface InvitePanelProps {
  slug: string;
  token: string;
  onExit: (card: FatalCard) => void;
  // The invitation created an account and signed it in.
  onDone: (host: string, email: string) => void;
}

/** The host an invitation names, or null when its workspace is not a workspace host. */
export function inviteHost(slug: string): string | null {
  const host = hostFromSlugOrHost(slug);
  return isWorkspaceHost(host) ? host : null;
}

const FATAL_ICONS = { used: MailCheck, expired: Clock, invalid: Link2Off } as const;

/** The invitation's steps; the error line is shared by the sign-out and the creation. */
export function InvitePanel(props: InvitePanelProps) {
  const { t } = useTranslation('auth');
  const { slug, token } = props;
  const host = inviteHost(slug);

  const invitation = useInvitation(host, token);
  const legal = useLegalTexts(host);
  const [error, setError] = useState<string | null>(null);
  const { phase, setPhase, fatal, setFatal, loadError, preview } = invitation;
  const account = useInviteAccount({ host, token, preview, legal, setError, setFatal, onDone: props.onDone });

  const enterPassword = (signedOut: boolean) => {
    if (signedOut) invitation.clearActive();
    setError(null);
    setPhase('password');
    if (!legal.docs) void legal.loadDocs();
  };

  if (fatal) {
    return (
      <NoticeCard
        mark={fatal}
        icon={FATAL_ICONS[fatal]}
        title={t(`invite.fatal.${fatal}.title`)}
        body={t(`invite.fatal.${fatal}.body`)}
        action={t(`invite.fatal.${fatal}.cta`)}
        onAction={() => props.onExit(fatal)}
      />
    );
  }

  if (loadError) {
    return (
      <NoticeCard
        icon={Ban}
        iconColour={c.danger}
        title={t('invite.loadError.title')}
        body={t('invite.loadError.sub')}
        action={t('common:tryAgain')}
        onAction={() => void invitation.load()}
      />
    );
  }

  if (phase === 'loading' || !host) {
    return <div className={styles.verifying}>{t('invite.verifying')}</div>;
  }

  if (phase === 'welcome') {
    return (
      <InviteWelcome
        host={host}
        preview={preview}
        active={invitation.active}
        error={error}
        setError={setError}
        onContinue={enterPassword}
      />
    );
  }

  return (
    <InvitePasswordStep
      host={host}
      preview={preview}
      legal={legal}
      account={account}
      error={error}
      onBack={() => {
        setError(null);
        setPhase('welcome');
      }}
    />
  );
}
