// The invitation: check the link, greet the invitee, sign out an existing sign-in when the user
// agrees, then set a password, accept the legal documents and create the account.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Ban, Clock, KeyRound, Link2Off, MailCheck } from 'lucide-react';
import { colourVars as c } from '../../ui/theme';
import { lastWorkspaceStore } from '../../platform/prefs';
import { emitAll, hideWindow, showWindow } from '../../platform/windows';
import { api, type InvitePreview } from '../../session/api';
import { ApiError } from '../../session/client';
import { hostFromSlugOrHost, isWorkspaceHost, tenantHost } from '../../session/hosts';
import { hasSessionAtBoot, loadProfile, saveLoginSession } from '../../session/session';
import type { PrivacyDocument } from '../../session/types';
import { LegalDocList } from './legal';
import {
  ErrorLine,
  linkStyle,
  NoticeCard,
  PasswordField,
  PrimaryButton,
  StepHeader,
  useErrorText,
} from './loginControls';
import { allRequiredTicked, consentsOf, type Ticks } from './legalDocuments';
import { fatalCardOf, inviteCompleteFailure, type FatalCard } from './loginErrors';
import { passwordAcceptable } from './passwordRules';
import { signOutStoredSession } from './signOutStored';

interface ActiveSignIn {
  email: string;
  tenantName: string;
  sameHost: boolean;
}

type Phase = 'loading' | 'welcome' | 'password';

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

async function describeActiveSignIn(host: string): Promise<ActiveSignIn | null> {
  if (!(await hasSessionAtBoot())) return null;
  const profile = loadProfile();
  const slug = profile?.tenant?.slug;
  const profileHost = profile?.host || (slug ? tenantHost(slug) : '');
  return {
    email: profile?.user?.email ?? '',
    tenantName: profile?.tenant?.name ?? '',
    sameHost: profileHost === host,
  };
}

const FATAL_ICONS = { used: MailCheck, expired: Clock, invalid: Link2Off } as const;

export function InvitePanel(props: InvitePanelProps) {
  const { t } = useTranslation('auth');
  const errorText = useErrorText();
  const { slug, token } = props;
  const host = inviteHost(slug);

  const [phase, setPhase] = useState<Phase>('loading');
  const [fatal, setFatal] = useState<FatalCard | null>(host ? null : 'invalid');
  const [loadError, setLoadError] = useState(false);
  const [preview, setPreview] = useState<InvitePreview | null>(null);
  const [active, setActive] = useState<ActiveSignIn | null>(null);
  const [signingOut, setSigningOut] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [docs, setDocs] = useState<PrivacyDocument[] | null>(null);
  const [docsError, setDocsError] = useState(false);
  const [ticks, setTicks] = useState<Ticks>({});
  const [password, setPassword] = useState('');
  const [creating, setCreating] = useState(false);
  const loadRun = useRef(0);
  const signOutRunning = useRef(false);

  const load = useCallback(async () => {
    if (!host) return;
    const run = ++loadRun.current;
    setPhase('loading');
    setLoadError(false);
    setFatal(null);
    try {
      const found = await api.invitePreview(host, token);
      const signedIn = await describeActiveSignIn(host);
      if (run !== loadRun.current) return;
      setPreview(found);
      setActive(signedIn);
      setPhase('welcome');
    } catch (failure) {
      if (run !== loadRun.current) return;
      if (failure instanceof ApiError) setFatal(fatalCardOf(failure));
      else setLoadError(true);
    }
  }, [host, token]);

  useEffect(() => {
    void load();
  }, [load]);

  const loadDocs = useCallback(async () => {
    if (!host) return;
    setDocsError(false);
    setDocs(null);
    try {
      setDocs(await api.kvkkTexts(host));
    } catch {
      setDocsError(true);
    }
  }, [host]);

  const enterPassword = () => {
    setError(null);
    setPhase('password');
    if (!docs) void loadDocs();
  };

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
      setActive(null);
      enterPassword();
    } finally {
      signOutRunning.current = false;
      setSigningOut(false);
    }
  };

  const aydinlatma = docs?.find((doc) => doc.kind === 'aydinlatma');
  const canCreate =
    !!host &&
    !!preview &&
    !!docs &&
    !!aydinlatma &&
    passwordAcceptable(password) &&
    allRequiredTicked(docs, ticks) &&
    !creating;

  const create = async () => {
    if (!canCreate || !docs || !aydinlatma || !host) return;
    setCreating(true);
    setError(null);
    try {
      const result = await api.inviteComplete(host, token, password, aydinlatma.version, consentsOf(docs, ticks));
      await saveLoginSession(host, result);
      lastWorkspaceStore.setLastWorkspace(host);
      setPassword('');
      emitAll('auth:changed', { authed: true });
      await showWindow('main').catch(() => {});
      await hideWindow('login').catch(() => {});
      props.onDone(host, preview?.invitee?.email ?? '');
    } catch (failure) {
      const outcome = inviteCompleteFailure(failure);
      if (outcome.kind === 'fatal') setFatal(outcome.card);
      else if (outcome.kind === 'stale') {
        setTicks({});
        setError(errorText({ key: 'invite.err.kvkkStale' }));
        void loadDocs();
      } else setError(outcome.plain ?? errorText(outcome.text));
    } finally {
      setCreating(false);
    }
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
        onAction={() => void load()}
      />
    );
  }

  if (phase === 'loading' || !host) {
    return (
      <div style={{ textAlign: 'center', fontSize: 12.5, color: c.text2, paddingTop: 24 }}>{t('invite.verifying')}</div>
    );
  }

  const serverLine = (
    <div style={{ fontSize: 11.5, color: c.text2, marginTop: 10 }} data-testid="invite-host">
      {t('invite.password.server', { adres: host })}
    </div>
  );

  if (phase === 'welcome') {
    return (
      <div>
        <div
          style={{
            background: c.brandSubtle,
            border: `0.5px solid ${c.brand}`,
            borderRadius: 12,
            padding: '14px 16px',
          }}
        >
          <div style={{ fontSize: 15, fontWeight: 600, color: c.text }}>
            {t('invite.welcome.greeting', { ad: preview?.invitee?.name ?? '' })}
          </div>
          <div style={{ fontSize: 12, color: c.text2, marginTop: 6, lineHeight: 1.5 }}>
            <strong style={{ color: c.text }}>{preview?.tenantName}</strong> {t('invite.welcome.invitedTo')}
          </div>
          <div style={{ fontSize: 12, color: c.brand, marginTop: 8 }}>{preview?.invitee?.email}</div>
          {serverLine}
        </div>
        {active ? (
          <>
            <div style={{ fontSize: 12, color: c.text2, marginTop: 14, lineHeight: 1.5 }} data-testid="active-notice">
              {t('invite.active.prefix')}
              <strong style={{ color: c.text }}>{active.email || t('invite.active.accountFallback')}</strong>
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
          <PrimaryButton label={t('invite.createPassword')} onClick={enterPassword} />
        )}
      </div>
    );
  }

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
        onBack={() => {
          setError(null);
          setPhase('welcome');
        }}
      />
      {serverLine}
      <div style={{ marginTop: 12 }}>
        <PasswordField value={password} onChange={setPassword} />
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
        <LegalDocList docs={docs} ticks={ticks} onChange={setTicks} compact />
      ) : (
        <div style={{ fontSize: 12, color: c.text2 }}>{t('invite.password.docsLoading')}</div>
      )}
      <ErrorLine text={error} />
      <PrimaryButton
        label={creating ? t('invite.password.creating') : t('invite.password.createAndSignIn')}
        disabled={!canCreate}
        onClick={() => void create()}
      />
    </div>
  );
}
