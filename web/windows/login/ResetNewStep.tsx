// The password reset's new password, once the code was verified.
import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { ShieldCheck } from 'lucide-react';
import { colourVars as c } from '../../ui/theme';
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
        theme={c}
        icon={ShieldCheck}
        title={t('reset.new.title')}
        sub={t('reset.new.sub')}
        onBack={() => dispatch({ type: 'go', step: 'reset-code' })}
      />
      <PasswordField
        theme={c}
        value={newPassword}
        onChange={(value) => dispatch({ type: 'edit', field: 'newPassword', value })}
        onEnter={onUpdate}
      />
      <ErrorLine theme={c} text={state.error} />
      <PrimaryButton
        theme={c}
        label={busy ? t('reset.new.updating') : t('reset.new.updatePassword')}
        disabled={!passwordAcceptable(newPassword) || busy}
        onClick={onUpdate}
      />
    </div>
  );
}
