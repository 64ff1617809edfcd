// The password reset's new password, once the code was verified.
import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { ShieldCheck } from 'lucide-react';
import type { LoginAction, LoginState } from './loginReducer';
import { ErrorLine, PasswordField, PrimaryButton, StepHeader } from './loginControls';
import { passwordAcceptable } from './passwordRules';

export function ResetNewStep(props: { state: LoginState; dispatch: Dispatch<LoginAction>; onUpdate: () => void }) {
  const { t } = useTranslation('auth');
  const { state, dispatch, onUpdate } = props;
  const { newPassword, busy } = state;
  return (
    <div>
      <StepHeader
        icon={ShieldCheck}
        title={t('reset.new.title')}
        sub={t('reset.new.sub')}
        onBack={() => dispatch({ type: 'go', step: 'reset-code' })}
      />
      <PasswordField
        value={newPassword}
        onChange={(value) => dispatch({ type: 'edit', field: 'newPassword', value })}
        onEnter={onUpdate}
      />
      <ErrorLine text={state.error} />
      <PrimaryButton
        label={busy ? t('reset.new.updating') : t('reset.new.updatePassword')}
        disabled={!passwordAcceptable(newPassword) || busy}
        onClick={onUpdate}
      />
    </div>
  );
}
