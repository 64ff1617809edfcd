// The tasks tab of the detail panel for one chat: new task, the open cards, the folded done
// section, and the task detail in place of the list.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Plus } from 'lucide-react';
import { v4 as uuidv4 } from 'uuid';
import { ContextMenu, buttonProps } from '../../ui/components';
import { useAppStore, type ChatItem, type TaskRecord } from '../../store';
import { compareDone, compareOpen, isRecentDone } from './taskRecords';
import { fetchConvTasks, fetchDoneTasks, openTaskPopover } from './tasks';
import { ConvTaskCard } from './ConvTaskCard';
import { Placeholders } from './Placeholders';
import { RetryLine } from './RetryLine';
import { SectionHeading } from './SectionHeading';
import { TaskDetail } from './TaskDetail';
import { TaskMenu } from './TaskMenu';
import { UndoRow } from './UndoRow';
import { useTaskActions } from './useTaskActions';
import styles from './ConvTasksPanel.module.css';

const NOTICE_MS = 3000;

/** The tasks tab of the detail panel for one chat. */
export function ConvTasksPanel(props: { chat: ChatItem }) {
  const { t } = useTranslation('chat');
  const convId = props.chat.id;
  const open = useAppStore((s) => s.tasksOpen[convId]);
  const done = useAppStore((s) => s.tasksDone[convId]);
  const state = useAppStore((s) => s.tasksState[convId]);
  const doneState = useAppStore((s) => s.tasksDoneState[convId]);
  const doneCursor = useAppStore((s) => s.tasksDoneCursor[convId]);
  const gone = useAppStore((s) => s.taskGoneNotice);
  const [detail, setDetail] = useState<string | null>(null);
  const [unfolded, setUnfolded] = useState(false);
  const [older, setOlder] = useState(false);
  const [notice, setNotice] = useState(false);
  const [menu, setMenu] = useState<{ task: TaskRecord; x: number; y: number } | null>(null);
  const openSorted = useMemo(() => [...(open ?? [])].sort(compareOpen), [open]);
  const doneSorted = useMemo(() => [...(done ?? [])].sort(compareDone), [done]);
  const doneShown = older ? doneSorted : doneSorted.filter((x) => isRecentDone(x));
  const { fading, undo, setUndo, toggle, runUndo, remove: removeTask } = useTaskActions(openSorted, convId);
  const newRow = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void fetchConvTasks(convId).catch(() => {});
    setDetail(null);
    setUnfolded(false);
    setOlder(false);
    setUndo(null);
    // A new chat starts the panel afresh.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [convId]);
  const firstGone = useRef(gone);
  useEffect(() => {
    if (gone === firstGone.current) return;
    setNotice(true);
    const timer = setTimeout(() => setNotice(false), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [gone]);
  const remove = (task: TaskRecord) => removeTask(task, () => setDetail(null));
  const shown = detail ? [...openSorted, ...doneSorted].find((x) => x.id === detail) : undefined;
  if (shown)
    return (
      <TaskDetail
        key={shown.id}
        chat={props.chat}
        task={shown}
        onBack={() => setDetail(null)}
        onDelete={() => remove(shown)}
      />
    );
  const card = (task: TaskRecord) => (
    <ConvTaskCard
      key={task.id}
      task={task}
      fading={fading.has(task.id)}
      onToggle={() => toggle(task)}
      onOpen={() => setDetail(task.id)}
      onMenu={(x, y) => setMenu({ task, x, y })}
    />
  );
  const undoHere = (place: string | null, list: TaskRecord[]) =>
    undo &&
    (undo.place === place || (place === null && undo.place !== null && !list.some((x) => x.id === undo.place))) ? (
      <UndoRow key={`undo-${undo.taskId}`} undo={undo} onUndo={() => runUndo(undo)} />
    ) : null;
  const loaded = open !== undefined;
  const empty = loaded && openSorted.length === 0 && doneShown.length === 0 && !undo;
  return (
    <div data-testid="tasks-panel" className={styles.panel}>
      {notice && (
        <div role="status" className={styles.offline}>
          {t('tasks.deletedNotice')}
        </div>
      )}
      <div
        ref={newRow}
        {...buttonProps(() => {
          const rect = newRow.current?.getBoundingClientRect();
          openTaskPopover({
            convId,
            clientTaskId: uuidv4(),
            pos: { x: Math.max(8, (rect?.left ?? 16) - 8), y: (rect?.bottom ?? 120) + 4 },
            initialTitle: '',
          });
        })}
        data-qa="task-new"
        className={styles.newTask}
      >
        <Plus size={15} aria-hidden="true" /> {t('tasks.newTask')}
      </div>
      {!loaded && state !== 'error' && <Placeholders />}
      {state === 'error' && !loaded && (
        <RetryLine text={t('tasks.loadFailed')} onRetry={() => void fetchConvTasks(convId, true).catch(() => {})} />
      )}
      {empty && (
        <div className={styles.empty}>
          <div className={styles.emptyTitle}>{t('tasks.emptyTitle')}</div>
          <div className={styles.emptyText}>{t('tasks.emptyBody')}</div>
        </div>
      )}
      {loaded && openSorted.length > 0 && <SectionHeading text={`${t('tasks.openSection')} · ${openSorted.length}`} />}
      {undoHere(null, openSorted)}
      {openSorted.map((task) => [card(task), undoHere(task.id, openSorted)])}
      {loaded && (
        <div
          {...buttonProps(() => {
            const next = !unfolded;
            setUnfolded(next);
            if (next && done === undefined) void fetchDoneTasks(convId);
          })}
          aria-expanded={unfolded}
          className={styles.done}
        >
          <SectionHeading
            text={`${t('tasks.doneSection')}${done ? ` · ${doneShown.length}` : ''}`}
            chevron={unfolded}
          />
        </div>
      )}
      {unfolded && doneState === 'error' && (
        <RetryLine text={t('tasks.loadFailed')} onRetry={() => void fetchDoneTasks(convId)} />
      )}
      {unfolded && done === undefined && doneState !== 'error' && <Placeholders />}
      {unfolded && doneShown.map(card)}
      {unfolded && done !== undefined && (doneCursor || (!older && doneShown.length < doneSorted.length)) && (
        <div
          {...buttonProps(() => {
            setOlder(true);
            void fetchDoneTasks(convId, true);
          })}
          className={styles.more}
        >
          {t('loadMore')}
        </div>
      )}
      {menu && (
        <ContextMenu position={menu} onClose={() => setMenu(null)}>
          <TaskMenu
            task={menu.task}
            onClose={() => setMenu(null)}
            onEdit={() => setDetail(menu.task.id)}
            onToggle={() => toggle(menu.task)}
            onDelete={() => remove(menu.task)}
          />
        </ContextMenu>
      )}
    </div>
  );
}
