// The round checkbox of a task card.
import { useTranslation } from 'react-i18next';
import { Check } from 'lucide-react';
import { cx } from '../../ui/components';
import { isOnline, useAppStore, type TaskRecord } from '../../store';
import { innerButtonProps } from './innerButtonProps';
import styles from './TaskCheck.module.css';

/** Completes or reopens the task; inert offline. */
export function TaskCheck(props: { task: TaskRecord; onToggle: () => void }) {
  const { t } = useTranslation('chat');
  const online = useAppStore((s) => isOnline(s.conn));
  const { task } = props;
  const done = task.status === 'done';
  const label = done ? t('tasks.reopenAria', { baslik: task.title }) : t('tasks.completeAria', { baslik: task.title });
  return (
    <span
      {...innerButtonProps(() => {
        if (online) props.onToggle();
      }, label)}
      role="checkbox"
      aria-checked={done}
      aria-disabled={online ? undefined : true}
      className={cx(styles.check, done && styles.done, online && styles.live)}
    >
      {done && <Check size={12} className={styles.tick} strokeWidth={3} aria-hidden="true" />}
    </span>
  );
}
