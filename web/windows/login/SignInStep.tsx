// The sign-in step: the chosen workspace (a click goes back to choose another), e-mail and
// password, and the way into the password reset.
import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { Globe, X } from 'lucide-react';
import { TextInput } from '../../ui/components/TextInput';
import { colourVars as c } from '../../ui/theme';
import { TENANT_DOMAIN } from '../../session';
import type { LoginAction, LoginState } from './loginReducer';
import { ErrorLine, FieldLabel, linkClass, onEnter, PrimaryButton, RevealButton } from './loginControls';
import styles from './SignInStep.module.css';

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
      <button type="button" onClick={() => dispatch({ type: 'go', step: 'tenant' })} className={styles.host}>
        <Globe size={13} color={c.brand} />
        <span data-testid="login-host" className={styles.hostName}>
          {host || `${t('login.workspaceFallback')}.${TENANT_DOMAIN}`}
        </span>
        <X size={12} />
      </button>
      <FieldLabel htmlFor="login-email">{t('login.emailLabel')}</FieldLabel>
      <TextInput
        large
        id="login-email"
        autoFocus
        type="email"
        value={email}
        placeholder={t('login.emailPlaceholder')}
        onChange={(e) => dispatch({ type: 'edit', field: 'email', value: e.target.value })}
      />
      <FieldLabel htmlFor="login-password">{t('login.passwordLabel')}</FieldLabel>
      <div className={styles.field}>
        <TextInput
          large
          endControl
          id="login-password"
          type={passwordShown ? 'text' : 'password'}
          value={password}
          placeholder="••••••••"
          onChange={(e) => dispatch({ type: 'edit', field: 'password', value: e.target.value })}
          onKeyDown={onEnter(onSignIn)}
        />
        <RevealButton shown={passwordShown} onToggle={() => dispatch({ type: 'togglePassword' })} />
      </div>
      <ErrorLine text={state.error} />
      <PrimaryButton label={busy ? t('login.signingIn') : t('login.signIn')} disabled={!canSignIn} onClick={onSignIn} />
      <div className={styles.forgot}>
        <button type="button" className={linkClass} onClick={() => dispatch({ type: 'forgotPassword' })}>
          {t('login.forgotPassword')}
        </button>
      </div>
    </div>
  );
}
