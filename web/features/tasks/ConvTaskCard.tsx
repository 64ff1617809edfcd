// A card of the chat's tasks panel: a click opens the task detail; the highlighted task glows.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore, type TaskRecord } from '../../store';
import { assigneeOf } from './taskRecords';
import { clearTaskHighlight } from './tasks';
import { SourceLink } from './SourceLink';
import { TaskCard } from './TaskCard';
import { useNameOf } from './useNameOf';
import styles from './ConvTaskCard.module.css';

const HIGHLIGHT_MS = 4000;

export function ConvTaskCard(props: {
  task: TaskRecord;
  fading: boolean;
  onToggle: () => void;
  onOpen: () => void;
  onMenu: (x: number, y: number) => void;
}) {
  const { t } = useTranslation('chat');
  const { task } = props;
  const nameOf = useNameOf(task.conversationId);
  const highlight = useAppStore((s) => s.taskHighlight?.taskId === task.id);
  useEffect(() => {
    if (!highlight) return;
    const timer = setTimeout(clearTaskHighlight, HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlight]);
  const assignee = assigneeOf(task);
  return (
    <TaskCard
      task={task}
      size="panel"
      qa="task-card"
      highlight={highlight}
      fading={props.fading}
      person={assignee ? nameOf(assignee) : t('tasks.unassigned')}
      meta={<SourceLink task={task} />}
      onToggle={props.onToggle}
      onMenu={props.onMenu}
      onOpen={props.onOpen}
      frameClass={styles.card}
    />
  );
}
