// The row a completed or deleted task leaves where it stood, with "Geri al".
import { useTranslation } from 'react-i18next';
import { buttonProps, cx } from '../../ui/components';
import type { TaskRecord } from '../../store';
import styles from './UndoRow.module.css';

export interface UndoRecord {
  taskId: string;
  kind: 'done' | 'deleted';
  place: string | null;
  task: TaskRecord;
}

export function UndoRow(props: {
  undo: UndoRecord;
  onUndo: () => void;
  /** Without margins of its own, in a list that spaces its rows. */
  flush?: boolean;
}) {
  const { t } = useTranslation('chat');
  return (
    <div data-qa="task-undo" className={cx(styles.row, props.flush && styles.flush)}>
      <span className={styles.grow}>
        {props.undo.kind === 'done' ? t('tasks.completedGhost') : t('tasks.deletedGhost')}
      </span>
      <span {...buttonProps(props.onUndo)} className={styles.undo}>
        {t('tasks.undo')}
      </span>
    </div>
  );
}
