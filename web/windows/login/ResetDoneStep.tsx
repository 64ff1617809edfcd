// The end of the password reset: the password changed, back to the sign-in.
import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { CircleCheck } from 'lucide-react';
import { colourVars as c } from '../../ui/theme';
import type { LoginAction } from './loginReducer';
import { NoticeCard } from './loginControls';

export function ResetDoneStep(props: { dispatch: Dispatch<LoginAction> }) {
  const { t } = useTranslation('auth');
  return (
    <NoticeCard
      icon={CircleCheck}
      iconColour={c.ok}
      title={t('reset.done.title')}
      body={t('reset.done.sub')}
      action={t('backToLogin')}
      onAction={() => props.dispatch({ type: 'resetFinished' })}
    />
  );
}
