// The workspace resets passwords only through its administrator: say so, back to the sign-in.
import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { UserCog } from 'lucide-react';
import type { LoginAction } from './loginReducer';
import { NoticeCard } from './loginControls';

export function ResetAdminStep(props: { dispatch: Dispatch<LoginAction> }) {
  const { t } = useTranslation('auth');
  return (
    <NoticeCard
      icon={UserCog}
      title={t('reset.admin.title')}
      body={t('reset.admin.body')}
      action={t('backToLogin')}
      onAction={() => props.dispatch({ type: 'go', step: 'login' })}
    />
  );
}
