// The row a completed or deleted task leaves where it stood, with "Geri al".
import { useTranslation } from 'react-i18next';
import { buttonProps } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import type { TaskRecord } from '../../store';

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
    <div
      data-qa="task-undo"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '8px 12px',
        margin: props.flush ? 0 : '4px 0',
        borderRadius: 10,
        border: `1px dashed ${colourVars.border}`,
        fontSize: 12.5,
        color: colourVars.text2,
      }}
    >
      <span style={{ flex: 1 }}>
        {props.undo.kind === 'done' ? t('tasks.completedGhost') : t('tasks.deletedGhost')}
      </span>
      <span {...buttonProps(props.onUndo)} style={{ color: colourVars.brand, fontWeight: 600, cursor: 'pointer' }}>
        {t('tasks.undo')}
      </span>
    </div>
  );
}
