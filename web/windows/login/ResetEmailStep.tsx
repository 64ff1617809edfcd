// The first step of the password reset: the address the code goes to.
import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { KeyRound } from 'lucide-react';
import { TextInput } from '../../ui/components/TextInput';
import type { LoginAction, LoginState } from './loginReducer';
import { ErrorLine, onEnter, PrimaryButton, StepHeader } from './loginControls';

export function ResetEmailStep(props: { state: LoginState; dispatch: Dispatch<LoginAction>; onSend: () => void }) {
  const { t } = useTranslation('auth');
  const { state, dispatch, onSend } = props;
  const { resetEmail, busy } = state;
  return (
    <div>
      <StepHeader
        icon={KeyRound}
        title={t('reset.email.title')}
        sub={t('reset.email.sub')}
        onBack={() => dispatch({ type: 'go', step: 'login' })}
      />
      <TextInput
        large
        autoFocus
        type="email"
        aria-label={t('login.emailLabel')}
        value={resetEmail}
        placeholder={t('login.emailPlaceholder')}
        onChange={(e) => dispatch({ type: 'edit', field: 'resetEmail', value: e.target.value })}
        onKeyDown={onEnter(onSend)}
      />
      <ErrorLine text={state.error} />
      <PrimaryButton
        label={busy ? t('common:sending') : t('reset.email.sendCode')}
        disabled={!resetEmail.includes('@') || busy}
        onClick={onSend}
      />
    </div>
  );
}
