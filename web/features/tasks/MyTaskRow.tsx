// A row of the tasks tab: the task card with the creation time, the hover actions and the note,
// which unfolds and is edited in place.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ContextMenu, TextArea, buttonProps, cx } from '../../ui/components';
import { useAppStore, type AppState, type TaskRecord } from '../../store';
import { listTime } from '../../conversations';
import { TASK_TEXT_MAX } from './taskRecords';
import { patchTask } from './tasks';
import { DueRows } from './DueRows';
import { SourceLink } from './SourceLink';
import { TaskCard } from './TaskCard';
import styles from './MyTaskRow.module.css';

const NOTE_FOLD_CHARS = 100;

function nameFrom(s: Pick<AppState, 'me' | 'directory'>, userId: unknown, meText: string): string {
  if (typeof userId !== 'string' || !userId) return '';
  if (userId === s.me?.userId) return meText;
  return s.directory.find((d) => d.userId === userId)?.name ?? '';
}

export function MyTaskRow(props: {
  task: TaskRecord;
  active: boolean;
  fading: boolean;
  expanded: boolean;
  onToggle: () => void;
  onNote: () => void;
  onMenu: (x: number, y: number) => void;
  onActivate: () => void;
}) {
  const { t } = useTranslation('chat');
  const { task } = props;
  const me = useAppStore((s) => s.me);
  const directory = useAppStore((s) => s.directory);
  const [editing, setEditing] = useState(false);
  const [note, setNote] = useState('');
  const [hover, setHover] = useState(false);
  const [dueMenu, setDueMenu] = useState<{ x: number; y: number } | null>(null);
  const done = task.status === 'done';
  const name = (id: unknown) => nameFrom({ me, directory }, id, t('tasks.me'));
  const assignee = task.assignee as { userId?: string; assignedBy?: string; name?: string } | null;
  let second: string;
  if (done) {
    const who = name(task.completedBy);
    second = `${who ? t('tasks.doneBy', { aktor: who }) : t('tasks.completedGhost')} · ${listTime(task.completedAt)}`;
  } else if (!assignee?.userId) second = t('tasks.unassigned');
  else {
    const to = name(assignee.userId) || assignee.name || '';
    const giver = assignee.assignedBy && assignee.assignedBy !== assignee.userId ? name(assignee.assignedBy) : '';
    second = giver ? `${giver} → ${to}` : to;
  }
  const text = typeof task.description === 'string' ? task.description.trim() : '';
  const foldable = text.includes('\n') || text.length > NOTE_FOLD_CHARS;
  const save = () => {
    setEditing(false);
    const old = typeof task.description === 'string' ? task.description : '';
    if (note !== old) void patchTask(task.conversationId, task.id, { description: note.trim() ? note : null });
  };
  return (
    <TaskCard
      task={task}
      size="tab"
      qa="my-task"
      active={props.active}
      fading={props.fading}
      person={second}
      onToggle={props.onToggle}
      onMenu={props.onMenu}
      frame={{
        onMouseDown: props.onActivate,
        onMouseEnter: () => setHover(true),
        onMouseLeave: () => setHover(false),
      }}
      meta={
        <>
          <span className={styles.grow} />
          {!done && (
            <span title={t('tasks.createdBy', { aktor: name(task.createdBy), tarih: listTime(task.createdAt) })}>
              {listTime(task.createdAt)}
            </span>
          )}
          <SourceLink task={task} />
          {!done && (hover || dueMenu) && me && assignee?.userId !== me.userId && (
            <span
              {...buttonProps(() => void patchTask(task.conversationId, task.id, { assigneeUserId: me.userId }))}
              data-qa="task-assign-me"
              className={styles.action}
            >
              {t('tasks.assignToMe')}
            </span>
          )}
          {!done && (hover || dueMenu) && (
            <span
              {...buttonProps(() => setDueMenu({ x: 0, y: 0 }))}
              onClick={(e) => setDueMenu({ x: e.clientX, y: e.clientY })}
              data-qa="task-due"
              className={styles.action}
            >
              {t('tasks.due')}
            </span>
          )}
          {dueMenu && (
            <ContextMenu position={dueMenu} onClose={() => setDueMenu(null)} minWidth={170}>
              <DueRows task={task} onDone={() => setDueMenu(null)} />
            </ContextMenu>
          )}
          {!done && !editing && (
            <span
              {...buttonProps(() => {
                setNote(typeof task.description === 'string' ? task.description : '');
                setEditing(true);
              })}
              className={styles.action}
            >
              {text ? t('tasks.editNote') : t('tasks.addNote')}
            </span>
          )}
        </>
      }
    >
      {text && !editing && (
        <div
          {...(foldable ? buttonProps(props.onNote) : {})}
          className={cx(styles.note, foldable && styles.foldable, !props.expanded && styles.folded)}
        >
          {text}
        </div>
      )}
      {editing && (
        <TextArea
          autoFocus
          rows={3}
          maxLength={TASK_TEXT_MAX}
          value={note}
          placeholder={t('tasks.notePlaceholder')}
          onChange={(e) => setNote(e.target.value)}
          onBlur={save}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.stopPropagation();
              setEditing(false);
            } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) save();
          }}
          className={styles.noteField}
        />
      )}
    </TaskCard>
  );
}
