// The sign-in step: the chosen workspace (a click goes back to choose another), e-mail and
// password, and the way into the password reset.
import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { Globe, X } from 'lucide-react';
import { colourVars as c, fontStack } from '../../ui/theme';
import { TENANT_DOMAIN } from '../../session/hosts';
import type { LoginAction, LoginState } from './loginReducer';
import { ErrorLine, FieldLabel, inputStyle, linkStyle, onEnter, PrimaryButton, RevealButton } from './loginControls';

export function SignInStep(props: {
  state: LoginState;
  host: string;
  dispatch: Dispatch<LoginAction>;
  onSignIn: () => void;
}) {
  const { t } = useTranslation('auth');
  const { state, host, dispatch, onSignIn } = props;
  const { email, password, passwordShown, busy } = state;
  const canSignIn = email.includes('@') && password !== '' && !busy;
  return (
    <div>
      <button
        type="button"
        onClick={() => dispatch({ type: 'go', step: 'tenant' })}
        style={{
          display: 'inline-flex',
          alignItems: 'center',
          gap: 6,
          maxWidth: '100%',
          padding: '5px 10px',
          borderRadius: 999,
          border: `0.5px solid ${c.border}`,
          background: c.panel,
          color: c.text2,
          fontSize: 12,
          cursor: 'pointer',
          fontFamily: fontStack,
        }}
      >
        <Globe size={13} color={c.brand} />
        <span data-testid="login-host" style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {host || `${t('login.workspaceFallback')}.${TENANT_DOMAIN}`}
        </span>
        <X size={12} />
      </button>
      <FieldLabel htmlFor="login-email">{t('login.emailLabel')}</FieldLabel>
      <input
        id="login-email"
        autoFocus
        type="email"
        value={email}
        placeholder={t('login.emailPlaceholder')}
        onChange={(e) => dispatch({ type: 'edit', field: 'email', value: e.target.value })}
        style={inputStyle()}
      />
      <FieldLabel htmlFor="login-password">{t('login.passwordLabel')}</FieldLabel>
      <div style={{ position: 'relative' }}>
        <input
          id="login-password"
          type={passwordShown ? 'text' : 'password'}
          value={password}
          placeholder="••••••••"
          onChange={(e) => dispatch({ type: 'edit', field: 'password', value: e.target.value })}
          onKeyDown={onEnter(onSignIn)}
          style={{ ...inputStyle(), paddingRight: 40 }}
        />
        <RevealButton shown={passwordShown} onToggle={() => dispatch({ type: 'togglePassword' })} />
      </div>
      <ErrorLine text={state.error} />
      <PrimaryButton label={busy ? t('login.signingIn') : t('login.signIn')} disabled={!canSignIn} onClick={onSignIn} />
      <div style={{ textAlign: 'center', marginTop: 14 }}>
        <button type="button" style={linkStyle} onClick={() => dispatch({ type: 'forgotPassword' })}>
          {t('login.forgotPassword')}
        </button>
      </div>
    </div>
  );
}
