// The main window's tasks tab: the user's tasks grouped by chat, the most urgent first.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';
import { ContextMenu, EmptyPane } from '../../ui/components';
import { getState, isOnline, useAppStore, type TaskRecord } from '../../store';
import { uiLocale } from '../../conversations';
import { fetchMyTasks, markTasksSeen, openTasksPanel, setMyTasksRole, setMyTasksShowDone } from './tasks';
import { groupMyTasks, placeMyTaskRows, type MyTaskRow as Row, type TaskGroup } from './myTaskRows';
import { Chip } from './Chip';
import { MyTaskGroupHead } from './MyTaskGroupHead';
import { MyTaskMenu } from './MyTaskMenu';
import { MyTaskRow } from './MyTaskRow';
import { MyTasksListEnd } from './MyTasksListEnd';
import { Placeholders } from './Placeholders';
import { RetryLine } from './RetryLine';
import { UndoRow } from './UndoRow';
import { useTaskActions } from './useTaskActions';
import styles from './MyTasksView.module.css';

/** The tasks in the order the list shows them. */
const flatten = (groups: readonly TaskGroup[]) => groups.flatMap((g) => [...g.open, ...g.done]);

export function MyTasksView() {
  const { t } = useTranslation('chat');
  const tasks = useAppStore((s) => s.myTasks);
  const state = useAppStore((s) => s.myTasksState);
  const role = useAppStore((s) => s.myTasksRole);
  const showDone = useAppStore((s) => s.myTasksShowDone);
  const cursor = useAppStore((s) => s.myTasksCursor);
  const focused = useAppStore((s) => s.windowFocused);
  const locked = useAppStore((s) => s.locked || s.osLocked);
  const confirmOpen = useAppStore((s) => s.confirm !== null);
  const groups = useMemo(() => groupMyTasks(tasks ?? [], showDone), [tasks, showDone]);
  const order = useMemo(() => flatten(groups), [groups]);
  const { fading, undo, toggle, runUndo, remove } = useTaskActions(order, 'me');
  const placed = useMemo(() => placeMyTaskRows(groups, undo), [groups, undo]);
  const [active, setActive] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<{ task: TaskRecord; x: number; y: number } | null>(null);
  const [renderedEnd, setRenderedEnd] = useState(-1);
  const list = useRef<VirtuosoHandle>(null);

  useEffect(() => {
    void fetchMyTasks();
  }, []);
  useEffect(() => {
    void markTasksSeen();
  }, [focused, locked]);

  const box = useRef<HTMLDivElement>(null);
  const activeId = useRef<string | null>(null);
  // Brings the active task's row wholly into view, when it is still the active one and drawn.
  const showWhole = (id: string) => {
    if (activeId.current !== id) return;
    const rows = box.current?.querySelectorAll<HTMLElement>('[data-qa="my-task"]') ?? [];
    const row = [...rows].find((r) => r.getAttribute('data-task-id') === id);
    if (row && typeof row.scrollIntoView === 'function') row.scrollIntoView({ block: 'nearest' });
  };
  const keys = useRef<(e: KeyboardEvent) => void>(() => {});
  keys.current = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.altKey || e.metaKey || locked || confirmOpen) return;
    const target = e.target as HTMLElement | null;
    if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable)) return;
    const onControl =
      target &&
      (target.getAttribute('role') === 'button' ||
        target.getAttribute('role') === 'checkbox' ||
        target.tagName === 'BUTTON');
    const at = order.findIndex((x) => x.id === active);
    const move = (to: number) => {
      const task = order[Math.max(0, Math.min(order.length - 1, to))];
      if (!task) return;
      setActive(task.id);
      activeId.current = task.id;
      // The row may not be mounted: the list scrolls to it by its place, which rows not yet measured
      // only guess; once the scroll is done the row, drawn at its real height, is brought wholly into view.
      const index = placed.rows.findIndex((p) => p.row.kind === 'task' && p.row.task.id === task.id);
      if (index >= 0)
        list.current?.scrollIntoView({ index, done: () => requestAnimationFrame(() => showWhole(task.id)) });
    };
    if (e.key === 'j' || e.key === 'ArrowDown') move(at < 0 ? 0 : at + 1);
    else if (e.key === 'k' || e.key === 'ArrowUp') move(at < 0 ? order.length - 1 : at - 1);
    else if (e.key === ' ' && !onControl && at >= 0) {
      // Offline a task can be neither completed nor reopened; the key is taken and does nothing.
      if (isOnline(getState().conn)) {
        toggle(order[at]);
        move(at + 1);
      }
    } else if (e.key === 'Enter' && !onControl && at >= 0) void openTasksPanel(order[at].conversationId, order[at].id);
    else if (e.key === 'n' && at >= 0) toggleNote(order[at].id);
    else return;
    e.preventDefault();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const toggleNote = (id: string) =>
    setExpanded((x) => {
      const next = new Set(x);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const rowContent = (row: Row) => {
    if (row.kind === 'group') return <MyTaskGroupHead group={row.group} />;
    if (row.kind === 'doneHead')
      return (
        <div className={styles.groupLabel}>
          {t('tasks.doneSection').toLocaleUpperCase(uiLocale())} · {row.count}
        </div>
      );
    if (row.kind === 'undo') return <UndoRow undo={row.undo} flush onUndo={() => runUndo(row.undo)} />;
    const task = row.task;
    return (
      <MyTaskRow
        task={task}
        active={active === task.id}
        fading={fading.has(task.id)}
        expanded={expanded.has(task.id)}
        onToggle={() => toggle(task)}
        onNote={() => toggleNote(task.id)}
        onMenu={(x, y) => setMenu({ task, x, y })}
        onActivate={() => setActive(task.id)}
      />
    );
  };
  // The next page is read while the list has its last row mounted (within 400 px of the view),
  // also when the first page does not fill the view and so has no end to scroll to.
  const endShown = placed.rows.length > 0 && renderedEnd === placed.rows.length - 1;
  useEffect(() => {
    if (endShown && cursor && state !== 'loading') void fetchMyTasks(false, true);
  }, [endShown, cursor, state]);
  const emptyText = showDone
    ? t('myTasks.emptyDone')
    : role === 'creator'
      ? t('myTasks.emptyCreated')
      : t('myTasks.emptyAssigned');

  let body: React.ReactNode = null;
  if (tasks === null && state === 'error')
    body = <RetryLine text={t('tasks.loadFailed')} onRetry={() => void fetchMyTasks(true)} />;
  else if (tasks === null) body = <Placeholders height={52} />;
  else if (order.length === 0 && !undo)
    body = (
      <EmptyPane title={emptyText} space={60}>
        {t('myTasks.emptyHint')}
      </EmptyPane>
    );

  return (
    <div data-testid="my-tasks" className={styles.view}>
      <div className={styles.header}>
        <div className={styles.title}>{t('myTasks.title')}</div>
        <div className={styles.subtitle}>{t('myTasks.subtitle')}</div>
        <div className={styles.filters}>
          <Chip label={t('myTasks.chipAssigned')} on={role === 'assignee'} onPress={() => setMyTasksRole('assignee')} />
          <Chip label={t('myTasks.chipCreated')} on={role === 'creator'} onPress={() => setMyTasksRole('creator')} />
          <span className={styles.divider} />
          <label className={styles.toggle}>
            <input type="checkbox" checked={showDone} onChange={(e) => setMyTasksShowDone(e.target.checked)} />
            {t('myTasks.chipDone')}
          </label>
        </div>
      </div>
      {body ? (
        <div className={styles.scroller}>
          <div className={styles.list}>{body}</div>
        </div>
      ) : (
        <div ref={box} data-testid="my-tasks-list" className={styles.listBox}>
          {/* Only the rows near the view are mounted: 200 px above it and 400 px below. */}
          <Virtuoso
            ref={list}
            className={styles.fill}
            data={placed.rows}
            computeItemKey={(_, p) => p.row.key}
            increaseViewportBy={{ top: 200, bottom: 400 }}
            rangeChanged={(range) => setRenderedEnd(range.endIndex)}
            itemContent={(_, p) => (
              <div className={styles.rowBox} style={{ padding: `${p.gap}px 24px 0` }}>
                {rowContent(p.row)}
              </div>
            )}
            context={{ trailing: placed.trailing, loading: state === 'loading' }}
            components={{ Footer: MyTasksListEnd }}
          />
        </div>
      )}
      {menu && (
        <ContextMenu position={menu} onClose={() => setMenu(null)} minWidth={180}>
          <MyTaskMenu
            task={menu.task}
            onClose={() => setMenu(null)}
            onToggle={() => toggle(menu.task)}
            onDelete={() => remove(menu.task)}
          />
        </ContextMenu>
      )}
    </div>
  );
}
