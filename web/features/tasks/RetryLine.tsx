// A failed load of tasks with "Yeniden dene".
import { useTranslation } from 'react-i18next';
import { buttonProps } from '../../ui/components';
import { colourVars } from '../../ui/theme';

export function RetryLine(props: { text: string; onRetry: () => void }) {
  const { t } = useTranslation('common');
  return (
    <div role="alert" style={{ padding: '10px 0', fontSize: 12.5, color: colourVars.text2 }}>
      {props.text}{' '}
      <span {...buttonProps(props.onRetry)} style={{ color: colourVars.brand, fontWeight: 600, cursor: 'pointer' }}>
        {t('tryAgain')}
      </span>
    </div>
  );
}
