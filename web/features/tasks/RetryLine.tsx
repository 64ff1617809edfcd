// A failed load of tasks with "Yeniden dene".
import { useTranslation } from 'react-i18next';
import { buttonProps } from '../../ui/components';
import styles from './RetryLine.module.css';

export function RetryLine(props: { text: string; onRetry: () => void }) {
  const { t } = useTranslation('common');
  return (
    <div role="alert" className={styles.line}>
      {props.text}{' '}
      <span {...buttonProps(props.onRetry)} className={styles.retry}>
        {t('tryAgain')}
      </span>
    </div>
  );
}
