// The login window: choose the workspace, sign in, reset a forgotten password, or accept an
// invitation that arrived as a link. It stays mounted for the life of the process.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronRight, CircleCheck, Globe, KeyRound, Lock, ShieldCheck, UserCog, X } from 'lucide-react';
import { LogoMark } from '../../ui/components/LogoMark';
import { lastWorkspaceStore, onSettingsRestored } from '../../platform/prefs';
import { fontStack, ThemeProvider, useTheme, type ColourSet, type ThemeValue } from '../../ui/theme';
import { currentWindow, emitAll, hideWindow, listenFromSender, safeUnlisten, showWindow } from '../../platform/windows';
import { api } from '../../session/api';
import { parseWorkspace, TENANT_DOMAIN } from '../../session/hosts';
import { hasSessionAtBoot, saveLoginSession } from '../../session/session';
import { InvitePanel } from './InvitePanel';
import { ResetCodeStep } from './ResetCodeStep';
import {
  ErrorLine,
  FieldLabel,
  inputStyle,
  linkStyle,
  NoticeCard,
  onEnter,
  PasswordField,
  PrimaryButton,
  RevealButton,
  StepHeader,
  TitleBar,
  useErrorText,
} from './parts';
import {
  loginErrorText,
  passwordAcceptable,
  resetCompleteErrorText,
  resetRequestOutcome,
  type FatalCard,
} from './rules';

export type Step =
  'tenant' | 'login' | 'invite' | 'reset-email' | 'reset-code' | 'reset-new' | 'reset-done' | 'reset-admin';

interface PendingInvite {
  slug: string;
  token: string;
}

const ignore = () => {};

/** The invite a `deep-link:invite` payload names, or null. */
export function invitePayload(payload: unknown): PendingInvite | null {
  const p = payload as { slug?: unknown; token?: unknown } | null;
  if (!p || typeof p.slug !== 'string' || typeof p.token !== 'string' || !p.slug || !p.token) return null;
  return { slug: p.slug, token: p.token };
}

function useOptionalTheme(): ThemeValue | null {
  try {
    return useTheme();
  } catch {
    return null;
  }
}

/** The root view of the `login` window. */
export function LoginWindow() {
  const theme = useOptionalTheme();
  if (theme) return <LoginView theme={theme.t} />;
  return (
    <ThemeProvider variant="dialog">
      <ThemedLoginView />
    </ThemeProvider>
  );
}

function ThemedLoginView() {
  return <LoginView theme={useTheme().t} />;
}

function LoginView(props: { theme: ColourSet }) {
  const { theme } = props;
  const { t } = useTranslation('auth');
  const errorText = useErrorText();

  const [step, setStepState] = useState<Step>('tenant');
  const [workspace, setWorkspace] = useState('');
  const [lastWorkspace, setLastWorkspace] = useState<string | null>(() => lastWorkspaceStore.lastWorkspace());
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [passwordShown, setPasswordShown] = useState(false);
  const [resetEmail, setResetEmail] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [resetTicket, setResetTicket] = useState('');
  const [resetMode, setResetMode] = useState('self');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [invite, setInvite] = useState<PendingInvite | null>(null);
  const inviteInProgress = useRef(false);
  const busyRef = useRef(false);

  const host = parseWorkspace(workspace.trim() || lastWorkspace || '')?.host ?? '';

  const go = (next: Step) => {
    setError(null);
    setStepState(next);
  };

  useEffect(() => {
    let alive = true;
    hasSessionAtBoot()
      .then((signedIn) => {
        if (alive && signedIn && !inviteInProgress.current) return currentWindow().hide();
      })
      .catch(ignore);
    const closing = currentWindow().onCloseRequested((event) => {
      event.preventDefault();
      return currentWindow().hide().catch(ignore);
    });
    // Only the main window forwards invitation links.
    const deepLink = listenFromSender('deep-link:invite', (payload) => {
      const next = invitePayload(payload);
      if (!next) return;
      inviteInProgress.current = true;
      setInvite(next);
      go('invite');
      showWindow('login').catch(ignore);
    });
    const stopRestore = onSettingsRestored(() => setLastWorkspace(lastWorkspaceStore.lastWorkspace()));
    return () => {
      alive = false;
      safeUnlisten(closing);
      safeUnlisten(deepLink);
      stopRestore();
    };
  }, []);

  // Runs one request of the window at a time; busy ends whatever happens.
  const runBusy = async (task: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      await task();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const canSignIn = email.includes('@') && password !== '' && !busy;
  const signIn = () => {
    if (!email.includes('@') || !password || !host) return;
    void runBusy(async () => {
      try {
        const result = await api.login(host, email.trim(), password);
        setResetMode(result.tenant?.policies?.passwordResetMode ?? 'self');
        await saveLoginSession(host, result);
        lastWorkspaceStore.setLastWorkspace(host);
        setLastWorkspace(host);
        emitAll('auth:changed', { authed: true });
        await showWindow('main').catch(ignore);
        await hideWindow('login').catch(ignore);
        setPassword('');
      } catch (failure) {
        setError(errorText(loginErrorText(failure)));
      }
    });
  };

  const sendResetCode = () => {
    if (!resetEmail.includes('@')) return;
    void runBusy(async () => {
      let failure: unknown = null;
      try {
        await api.resetRequest(host, resetEmail.trim());
      } catch (e) {
        failure = e;
      }
      const outcome = resetRequestOutcome(failure);
      if ('next' in outcome) go(outcome.next);
      else setError(errorText(outcome.error));
    });
  };

  const updatePassword = () => {
    if (!passwordAcceptable(newPassword)) return;
    void runBusy(async () => {
      try {
        await api.resetComplete(host, resetTicket, newPassword);
        go('reset-done');
      } catch (failure) {
        setError(errorText(resetCompleteErrorText(failure)));
      }
    });
  };

  const leaveInvite = (card: FatalCard) => {
    const slug = invite?.slug ?? '';
    inviteInProgress.current = false;
    setInvite(null);
    if (card === 'used') {
      setWorkspace(slug);
      go('login');
    } else go('tenant');
  };

  const inviteDone = (doneHost: string, doneEmail: string) => {
    inviteInProgress.current = false;
    setInvite(null);
    setWorkspace(doneHost);
    setLastWorkspace(doneHost);
    if (doneEmail) setEmail(doneEmail);
    go('login');
  };

  let view: ReactNode;
  switch (step) {
    case 'tenant': {
      const trimmed = workspace.trim();
      const last = lastWorkspace ? (parseWorkspace(lastWorkspace)?.host ?? lastWorkspace) : null;
      const next = () => {
        if (trimmed.length <= 1) return;
        setWorkspace(trimmed);
        go('login');
      };
      view = (
        <div>
          <div style={{ fontSize: 15, fontWeight: 600, color: theme.text, marginBottom: 14, textAlign: 'center' }}>
            {t('tenant.heading')}
          </div>
          {last && (
            <button
              type="button"
              onClick={() => {
                setWorkspace(lastWorkspace ?? '');
                go('login');
              }}
              style={{
                width: '100%',
                display: 'flex',
                alignItems: 'center',
                gap: 10,
                padding: '10px 12px',
                borderRadius: 10,
                border: `0.5px solid ${theme.border}`,
                background: theme.panel,
                cursor: 'pointer',
                textAlign: 'left',
                fontFamily: fontStack,
              }}
            >
              <Globe size={16} color={theme.brand} />
              <span style={{ flex: 1, minWidth: 0 }}>
                <span
                  style={{
                    display: 'block',
                    fontSize: 13,
                    color: theme.text,
                    overflow: 'hidden',
                    textOverflow: 'ellipsis',
                  }}
                >
                  {last}
                </span>
                <span style={{ display: 'block', fontSize: 11, color: theme.muted }}>{t('tenant.lastWorkspace')}</span>
              </span>
              <ChevronRight size={15} color={theme.muted} />
            </button>
          )}
          <div
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              margin: '14px 0',
              fontSize: 11,
              color: theme.muted,
            }}
          >
            <span style={{ flex: 1, height: 0.5, background: theme.border }} />
            {last ? t('tenant.or') : t('tenant.orAddress')}
            <span style={{ flex: 1, height: 0.5, background: theme.border }} />
          </div>
          <div style={{ position: 'relative' }}>
            <input
              autoFocus
              aria-label={t('tenant.orAddress')}
              value={workspace}
              placeholder={t('tenant.workspacePlaceholder')}
              onChange={(e) => setWorkspace(e.target.value)}
              onKeyDown={onEnter(next)}
              style={inputStyle(theme)}
            />
            {!workspace.includes('.') && (
              <span
                data-testid="tenant-suffix"
                style={{
                  position: 'absolute',
                  right: 12,
                  top: 0,
                  height: 42,
                  display: 'flex',
                  alignItems: 'center',
                  fontSize: 13,
                  color: theme.muted,
                  pointerEvents: 'none',
                }}
              >
                .{TENANT_DOMAIN}
              </span>
            )}
          </div>
          <PrimaryButton theme={theme} label={t('tenant.continue')} disabled={trimmed.length <= 1} onClick={next} />
        </div>
      );
      break;
    }
    case 'login':
      view = (
        <div>
          <button
            type="button"
            onClick={() => go('tenant')}
            style={{
              display: 'inline-flex',
              alignItems: 'center',
              gap: 6,
              maxWidth: '100%',
              padding: '5px 10px',
              borderRadius: 999,
              border: `0.5px solid ${theme.border}`,
              background: theme.panel,
              color: theme.text2,
              fontSize: 12,
              cursor: 'pointer',
              fontFamily: fontStack,
            }}
          >
            <Globe size={13} color={theme.brand} />
            <span
              data-testid="login-host"
              style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
            >
              {host || `${t('login.workspaceFallback')}.${TENANT_DOMAIN}`}
            </span>
            <X size={12} />
          </button>
          <FieldLabel theme={theme} htmlFor="login-email">
            {t('login.emailLabel')}
          </FieldLabel>
          <input
            id="login-email"
            autoFocus
            type="email"
            value={email}
            placeholder={t('login.emailPlaceholder')}
            onChange={(e) => setEmail(e.target.value)}
            style={inputStyle(theme)}
          />
          <FieldLabel theme={theme} htmlFor="login-password">
            {t('login.passwordLabel')}
          </FieldLabel>
          <div style={{ position: 'relative' }}>
            <input
              id="login-password"
              type={passwordShown ? 'text' : 'password'}
              value={password}
              placeholder="••••••••"
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={onEnter(signIn)}
              style={{ ...inputStyle(theme), paddingRight: 40 }}
            />
            <RevealButton theme={theme} shown={passwordShown} onToggle={() => setPasswordShown((s) => !s)} />
          </div>
          <ErrorLine theme={theme} text={error} />
          <PrimaryButton
            theme={theme}
            label={busy ? t('login.signingIn') : t('login.signIn')}
            disabled={!canSignIn}
            onClick={signIn}
          />
          <div style={{ textAlign: 'center', marginTop: 14 }}>
            <button
              type="button"
              style={linkStyle(theme)}
              onClick={() => {
                setResetEmail(email);
                go(resetMode === 'admin' ? 'reset-admin' : 'reset-email');
              }}
            >
              {t('login.forgotPassword')}
            </button>
          </div>
        </div>
      );
      break;
    case 'reset-email':
      view = (
        <div>
          <StepHeader
            theme={theme}
            icon={KeyRound}
            title={t('reset.email.title')}
            sub={t('reset.email.sub')}
            onBack={() => go('login')}
          />
          <input
            autoFocus
            type="email"
            aria-label={t('login.emailLabel')}
            value={resetEmail}
            placeholder={t('login.emailPlaceholder')}
            onChange={(e) => setResetEmail(e.target.value)}
            onKeyDown={onEnter(sendResetCode)}
            style={inputStyle(theme)}
          />
          <ErrorLine theme={theme} text={error} />
          <PrimaryButton
            theme={theme}
            label={busy ? t('common:sending') : t('reset.email.sendCode')}
            disabled={!resetEmail.includes('@') || busy}
            onClick={sendResetCode}
          />
        </div>
      );
      break;
    case 'reset-code':
      view = (
        <ResetCodeStep
          theme={theme}
          email={resetEmail.trim()}
          host={host}
          onTicket={(ticket) => {
            setResetTicket(ticket);
            go('reset-new');
          }}
          onBack={() => go('reset-email')}
        />
      );
      break;
    case 'reset-new':
      view = (
        <div>
          <StepHeader
            theme={theme}
            icon={ShieldCheck}
            title={t('reset.new.title')}
            sub={t('reset.new.sub')}
            onBack={() => go('reset-code')}
          />
          <PasswordField theme={theme} value={newPassword} onChange={setNewPassword} onEnter={updatePassword} />
          <ErrorLine theme={theme} text={error} />
          <PrimaryButton
            theme={theme}
            label={busy ? t('reset.new.updating') : t('reset.new.updatePassword')}
            disabled={!passwordAcceptable(newPassword) || busy}
            onClick={updatePassword}
          />
        </div>
      );
      break;
    case 'reset-done':
      view = (
        <NoticeCard
          theme={theme}
          icon={CircleCheck}
          iconColour={theme.ok}
          title={t('reset.done.title')}
          body={t('reset.done.sub')}
          action={t('backToLogin')}
          onAction={() => {
            setNewPassword('');
            setPassword('');
            go('login');
          }}
        />
      );
      break;
    case 'reset-admin':
      view = (
        <NoticeCard
          theme={theme}
          icon={UserCog}
          title={t('reset.admin.title')}
          body={t('reset.admin.body')}
          action={t('backToLogin')}
          onAction={() => go('login')}
        />
      );
      break;
    case 'invite':
      view = invite ? (
        <InvitePanel
          key={`${invite.slug}|${invite.token}`}
          theme={theme}
          slug={invite.slug}
          token={invite.token}
          onExit={leaveInvite}
          onDone={inviteDone}
        />
      ) : null;
      break;
  }

  return (
    <div
      data-window="login"
      data-step={step}
      style={{
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        background: theme.win,
        color: theme.text,
        fontFamily: fontStack,
      }}
    >
      <TitleBar theme={theme} />
      <div style={{ flex: 1, overflowY: 'auto', padding: '28px 28px 16px' }}>
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', marginBottom: 22 }}>
          <LogoMark colour={theme.brand} size={42} />
          <div style={{ fontSize: 18, fontWeight: 600, marginTop: 8 }}>varnela</div>
        </div>
        {view}
      </div>
      <div
        style={{
          flexShrink: 0,
          padding: '10px 0 14px',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 6,
          fontSize: 10.5,
          color: theme.muted,
        }}
      >
        <Lock size={11} />
        {t('footer')}
      </div>
    </div>
  );
}
