// The round checkbox of a task card.
import { useTranslation } from 'react-i18next';
import { Check } from 'lucide-react';
import { colourVars } from '../../ui/theme';
import { isOnline, useAppStore, type TaskRecord } from '../../store';
import { innerButtonProps } from './innerButtonProps';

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
      style={{
        width: 18,
        height: 18,
        flexShrink: 0,
        borderRadius: 9,
        border: done ? 'none' : `1.5px solid ${colourVars.muted}`,
        background: done ? colourVars.brand : 'transparent',
        display: 'grid',
        placeItems: 'center',
        cursor: online ? 'pointer' : 'default',
        boxSizing: 'border-box',
      }}
    >
      {done && <Check size={12} style={{ color: colourVars.onBrand }} strokeWidth={3} aria-hidden="true" />}
    </span>
  );
}
