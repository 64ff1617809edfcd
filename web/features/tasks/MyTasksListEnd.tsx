// The end of the tasks tab's list: the space under the last group and "Yükleniyor…" while a
// further page loads.
import { useTranslation } from 'react-i18next';
import { LIST_BOTTOM } from './myTaskRows';
import styles from './MyTasksListEnd.module.css';

/** Under the last row: the space the groups leave, "Yükleniyor…" while a further page loads. */
export function MyTasksListEnd(props: { context?: { trailing: number; loading: boolean } }) {
  const { t } = useTranslation('common');
  const { trailing = 0, loading = false } = props.context ?? {};
  return (
    <div className={styles.end} style={{ padding: `${trailing}px 24px ${LIST_BOTTOM}px` }}>
      {loading && <div className={styles.note}>{t('loading')}</div>}
    </div>
  );
}
