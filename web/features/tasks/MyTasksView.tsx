// The main window's tasks tab: the user's tasks grouped by chat, the most urgent first.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Hash } from 'lucide-react';
import { ContextMenu, MenuRow, buttonProps } from '../../ui/components';
import { useTheme, type ColourSet } from '../../ui/theme';
import { askConfirm, getState, isOnline, useAppStore, type AppState, type TaskRecord } from '../../store';
import { listTime, selectChat, setTab, uiLocale } from '../../conversations';
import { assigneeOf, compareDone, compareOpen, dueChoices, dueDays, isRecentDone, TASK_TEXT_MAX } from './rules';
import {
  deleteTask,
  fetchMyTasks,
  markTasksSeen,
  openTasksPanel,
  patchTask,
  restoreTask,
  setMyTasksRole,
  setMyTasksShowDone,
  setTaskStatus,
} from './tasks';
import { Chip, DueText, Placeholders, SourceLink, TaskCheck, UndoRow, useTaskToggle, type UndoRecord } from './parts';
import { RetryLine } from './TaskViews';

const NOTE_FOLD_CHARS = 100;
const ellipsis = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;

export interface TaskGroup {
  convId: string;
  open: TaskRecord[];
  done: TaskRecord[];
}

/** The listed tasks grouped by chat: groups with open tasks by their first one, then by latest completion. */
export function groupMyTasks(tasks: readonly TaskRecord[], showDone: boolean, now = Date.now()): TaskGroup[] {
  const groups = new Map<string, TaskGroup>();
  for (const task of tasks) {
    const isDone = task.status === 'done';
    if (isDone && (!showDone || !isRecentDone(task, now))) continue;
    const g = groups.get(task.conversationId) ?? { convId: task.conversationId, open: [], done: [] };
    (isDone ? g.done : g.open).push(task);
    groups.set(task.conversationId, g);
  }
  const list = [...groups.values()];
  for (const g of list) {
    g.open.sort(compareOpen);
    g.done.sort(compareDone);
  }
  return list.sort((a, b) => {
    if (a.open.length && b.open.length) return compareOpen(a.open[0], b.open[0]);
    if (a.open.length) return -1;
    if (b.open.length) return 1;
    return compareDone(a.done[0], b.done[0]);
  });
}

/** The tasks in the order the list shows them. */
const flatten = (groups: readonly TaskGroup[]) => groups.flatMap((g) => [...g.open, ...g.done]);

function nameFrom(s: Pick<AppState, 'me' | 'directory'>, userId: unknown, meText: string): string {
  if (typeof userId !== 'string' || !userId) return '';
  if (userId === s.me?.userId) return meText;
  return s.directory.find((d) => d.userId === userId)?.name ?? '';
}

export function MyTasksView() {
  const { t } = useTranslation('chat');
  const theme = useTheme().t;
  const tasks = useAppStore((s) => s.myTasks);
  const state = useAppStore((s) => s.myTasksState);
  const role = useAppStore((s) => s.myTasksRole);
  const showDone = useAppStore((s) => s.myTasksShowDone);
  const cursor = useAppStore((s) => s.myTasksCursor);
  const focused = useAppStore((s) => s.windowFocused);
  const locked = useAppStore((s) => s.locked || s.osLocked);
  const confirmOpen = useAppStore((s) => s.confirm !== null);
  const chats = useAppStore((s) => s.chats);
  const groups = useMemo(() => groupMyTasks(tasks ?? [], showDone), [tasks, showDone]);
  const order = useMemo(() => flatten(groups), [groups]);
  const { fading, undo, setUndo, toggle } = useTaskToggle(order);
  const [active, setActive] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<{ task: TaskRecord; x: number; y: number } | null>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void fetchMyTasks();
  }, []);
  useEffect(() => {
    void markTasksSeen();
  }, [focused, locked]);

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
      list.current?.querySelector(`[data-task-id="${CSS.escape(task.id)}"]`)?.scrollIntoView({ block: 'nearest' });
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

  const remove = (task: TaskRecord) =>
    askConfirm({
      title: t('tasks.delete'),
      body: t('tasks.deleteBody'),
      actionLabel: t('tasks.delete'),
      onConfirm: () => {
        const at = order.findIndex((x) => x.id === task.id);
        void deleteTask(task.conversationId, task.id).then((ok) => {
          if (ok) setUndo({ taskId: task.id, kind: 'deleted', place: at > 0 ? order[at - 1].id : null, task });
        });
      },
    });
  const runUndo = (u: UndoRecord) => {
    setUndo(null);
    if (u.kind === 'done') void setTaskStatus(u.task.conversationId, u.taskId, 'open');
    else void restoreTask(u.task.conversationId, u.taskId);
  };
  const undoAfter = (id: string | null) =>
    undo && undo.place === id ? (
      <UndoRow key={`undo-${undo.taskId}`} theme={theme} undo={undo} onUndo={() => runUndo(undo)} />
    ) : null;
  const rowOf = (task: TaskRecord) => [
    <MyTaskRow
      key={task.id}
      theme={theme}
      task={task}
      active={active === task.id}
      fading={fading.has(task.id)}
      expanded={expanded.has(task.id)}
      onToggle={() => toggle(task)}
      onNote={() => toggleNote(task.id)}
      onMenu={(x, y) => setMenu({ task, x, y })}
      onActivate={() => setActive(task.id)}
    />,
    undoAfter(task.id),
  ];
  const undoOrphan = undo && undo.place !== null && !order.some((x) => x.id === undo.place);
  const onScroll = (e: React.UIEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    if (cursor && state !== 'loading' && el.scrollTop + el.clientHeight >= el.scrollHeight - 400)
      void fetchMyTasks(false, true);
  };
  // A first page that does not fill the view has no end to scroll to: the next one is read at once.
  useEffect(() => {
    const el = list.current;
    if (el && cursor && state !== 'loading' && el.scrollHeight <= el.clientHeight + 400) void fetchMyTasks(false, true);
  }, [tasks, cursor, state]);
  const upper = (text: string) => text.toLocaleUpperCase(uiLocale());
  const emptyText = showDone
    ? t('myTasks.emptyDone')
    : role === 'creator'
      ? t('myTasks.emptyCreated')
      : t('myTasks.emptyAssigned');

  let body: React.ReactNode;
  if (tasks === null && state === 'error')
    body = <RetryLine theme={theme} text={t('tasks.loadFailed')} onRetry={() => void fetchMyTasks(true)} />;
  else if (tasks === null) body = <Placeholders theme={theme} height={52} />;
  else if (order.length === 0 && !undo)
    body = (
      <div style={{ textAlign: 'center', padding: '60px 20px', color: theme.text2 }}>
        <div style={{ fontSize: 14, fontWeight: 600, color: theme.text, marginBottom: 6 }}>{emptyText}</div>
        <div style={{ fontSize: 12.5 }}>{t('myTasks.emptyHint')}</div>
      </div>
    );
  else
    body = (
      <>
        {(undo?.place === null || undoOrphan) && undoAfter(undo!.place)}
        {groups.map((g) => {
          const chat = chats.find((c) => c.id === g.convId);
          const overdue = g.open.filter((x) => (dueDays(x.dueDate) ?? 0) < 0).length;
          return (
            <section key={g.convId} style={{ marginBottom: 14 }}>
              {g.open.length > 0 && (
                <div
                  {...buttonProps(() => selectChatAndShow(g.convId))}
                  data-qa="task-group"
                  style={{
                    display: 'flex',
                    alignItems: 'center',
                    gap: 6,
                    padding: '6px 4px',
                    fontSize: 12.5,
                    fontWeight: 600,
                    cursor: 'pointer',
                  }}
                >
                  <Hash size={13} color={theme.text2} aria-hidden="true" />
                  <span>
                    {chat?.name ?? t('myTasks.unknownChat')} · {g.open.length}
                  </span>
                  {overdue > 0 && (
                    <span style={{ color: theme.danger }}> · {t('myTasks.groupOverdue', { sayi: overdue })}</span>
                  )}
                </div>
              )}
              {g.open.map(rowOf)}
              {g.done.length > 0 && (
                <div style={{ fontSize: 11, fontWeight: 600, color: theme.text2, margin: '8px 4px 4px' }}>
                  {upper(t('tasks.doneSection'))} · {g.done.length}
                </div>
              )}
              {g.done.map(rowOf)}
            </section>
          );
        })}
        {state === 'loading' && tasks.length > 0 && (
          <div style={{ textAlign: 'center', padding: 10, color: theme.text2, fontSize: 12 }}>
            {t('common:loading')}
          </div>
        )}
      </>
    );

  return (
    <div
      data-testid="my-tasks"
      style={{
        flex: 1,
        minWidth: 0,
        display: 'flex',
        flexDirection: 'column',
        background: theme.chat,
        color: theme.text,
      }}
    >
      <div
        style={{ maxWidth: 920, width: '100%', margin: '0 auto', padding: '20px 24px 10px', boxSizing: 'border-box' }}
      >
        <div style={{ fontSize: 18, fontWeight: 600 }}>{t('myTasks.title')}</div>
        <div style={{ fontSize: 12.5, color: theme.text2, margin: '2px 0 12px' }}>{t('myTasks.subtitle')}</div>
        <div style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
          <Chip
            theme={theme}
            label={t('myTasks.chipAssigned')}
            on={role === 'assignee'}
            onPress={() => setMyTasksRole('assignee')}
          />
          <Chip
            theme={theme}
            label={t('myTasks.chipCreated')}
            on={role === 'creator'}
            onPress={() => setMyTasksRole('creator')}
          />
          <span style={{ width: 1, height: 18, background: theme.border, margin: '0 6px' }} />
          <label style={{ display: 'inline-flex', alignItems: 'center', gap: 6, fontSize: 12.5, cursor: 'pointer' }}>
            <input type="checkbox" checked={showDone} onChange={(e) => setMyTasksShowDone(e.target.checked)} />
            {t('myTasks.chipDone')}
          </label>
        </div>
      </div>
      <div ref={list} onScroll={onScroll} style={{ flex: 1, overflowY: 'auto' }}>
        <div style={{ maxWidth: 920, margin: '0 auto', padding: '4px 24px 24px' }}>{body}</div>
      </div>
      {menu && (
        <ContextMenu theme={theme} position={menu} onClose={() => setMenu(null)} minWidth={180}>
          <RowMenu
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

function selectChatAndShow(convId: string): void {
  setTab('chats');
  selectChat(convId);
}

function RowMenu(props: { task: TaskRecord; onClose: () => void; onToggle: () => void; onDelete: () => void }) {
  const { t } = useTranslation('chat');
  const theme = useTheme().t;
  const myId = useAppStore((s) => s.me?.userId);
  const { task } = props;
  const open = task.status !== 'done';
  const run = (action: () => void) => () => {
    props.onClose();
    action();
  };
  return (
    <>
      <MenuRow theme={theme} label={open ? t('tasks.complete') : t('tasks.reopen')} onPress={run(props.onToggle)} />
      <MenuRow
        theme={theme}
        label={t('myTasks.goToChat')}
        onPress={run(() => void openTasksPanel(task.conversationId, task.id))}
      />
      {open && myId && assigneeOf(task) !== myId && (
        <MenuRow
          theme={theme}
          label={t('tasks.assignToMe')}
          onPress={run(() => void patchTask(task.conversationId, task.id, { assigneeUserId: myId }))}
        />
      )}
      {open && <DueRows task={task} prefix={`${t('tasks.due')}: `} onDone={props.onClose} />}
      <MenuRow theme={theme} label={t('tasks.delete')} danger onPress={run(props.onDelete)} />
    </>
  );
}

/** The quick due dates of an open task as menu rows (the current one marked), and "Tarih yok" when it has one. */
function DueRows(props: { task: TaskRecord; prefix?: string; onDone: () => void }) {
  const { t } = useTranslation('chat');
  const theme = useTheme().t;
  const { task } = props;
  const pick = (dueDate: string | null) => () => {
    props.onDone();
    void patchTask(task.conversationId, task.id, { dueDate });
  };
  return (
    <>
      {dueChoices().map((c) => (
        <MenuRow
          key={c.key}
          theme={theme}
          label={`${props.prefix ?? ''}${c.label}`}
          active={task.dueDate === c.date}
          onPress={pick(c.date)}
        />
      ))}
      {!!task.dueDate && <MenuRow theme={theme} label={t('tasks.noDue')} onPress={pick(null)} />}
    </>
  );
}

function MyTaskRow(props: {
  theme: ColourSet;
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
  const { theme, task } = props;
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
    <div
      data-qa="my-task"
      data-task-id={task.id}
      data-active={props.active ? 'true' : undefined}
      onMouseDown={props.onActivate}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(e.clientX, e.clientY);
      }}
      style={{
        display: 'flex',
        gap: 10,
        padding: '10px 12px',
        margin: '3px 0',
        borderRadius: 10,
        background: props.active ? theme.rowActive : theme.win,
        border: `0.5px solid ${theme.border}`,
        opacity: props.fading ? 0 : 1,
        transition: 'opacity 300ms',
      }}
    >
      <div style={{ paddingTop: 1 }}>
        <TaskCheck theme={theme} task={task} onToggle={props.onToggle} />
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          style={{
            fontSize: 13.5,
            textDecoration: done ? 'line-through' : undefined,
            color: done ? theme.text2 : theme.text,
            display: '-webkit-box',
            WebkitLineClamp: done ? 1 : 2,
            WebkitBoxOrient: 'vertical',
            overflow: 'hidden',
          }}
        >
          {task.title}
        </div>
        <div
          style={{ display: 'flex', gap: 8, alignItems: 'center', fontSize: 11.5, color: theme.text2, marginTop: 3 }}
        >
          <span style={ellipsis}>{second}</span>
          {!done && <DueText theme={theme} dueDate={task.dueDate} />}
          <span style={{ flex: 1 }} />
          {!done && (
            <span title={t('tasks.createdBy', { aktor: name(task.createdBy), tarih: listTime(task.createdAt) })}>
              {listTime(task.createdAt)}
            </span>
          )}
          <SourceLink theme={theme} task={task} />
          {!done && (hover || dueMenu) && me && assignee?.userId !== me.userId && (
            <span
              {...buttonProps(() => void patchTask(task.conversationId, task.id, { assigneeUserId: me.userId }))}
              data-qa="task-assign-me"
              style={{ color: theme.brand, cursor: 'pointer' }}
            >
              {t('tasks.assignToMe')}
            </span>
          )}
          {!done && (hover || dueMenu) && (
            <span
              {...buttonProps(() => setDueMenu({ x: 0, y: 0 }))}
              onClick={(e) => setDueMenu({ x: e.clientX, y: e.clientY })}
              data-qa="task-due"
              style={{ color: theme.brand, cursor: 'pointer' }}
            >
              {t('tasks.due')}
            </span>
          )}
          {dueMenu && (
            <ContextMenu theme={theme} position={dueMenu} onClose={() => setDueMenu(null)} minWidth={170}>
              <DueRows task={task} onDone={() => setDueMenu(null)} />
            </ContextMenu>
          )}
          {!done && !editing && (
            <span
              {...buttonProps(() => {
                setNote(typeof task.description === 'string' ? task.description : '');
                setEditing(true);
              })}
              style={{ color: theme.brand, cursor: 'pointer' }}
            >
              {text ? t('tasks.editNote') : t('tasks.addNote')}
            </span>
          )}
        </div>
        {text && !editing && (
          <div
            {...(foldable ? buttonProps(props.onNote) : {})}
            style={{
              fontSize: 12,
              color: theme.text2,
              marginTop: 4,
              whiteSpace: 'pre-wrap',
              cursor: foldable ? 'pointer' : undefined,
              ...(props.expanded
                ? {}
                : { display: '-webkit-box', WebkitLineClamp: 2, WebkitBoxOrient: 'vertical', overflow: 'hidden' }),
            }}
          >
            {text}
          </div>
        )}
        {editing && (
          <textarea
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
            style={{
              width: '100%',
              marginTop: 6,
              boxSizing: 'border-box',
              padding: 8,
              borderRadius: 8,
              border: `0.5px solid ${theme.border}`,
              background: theme.input,
              color: theme.text,
              fontFamily: 'inherit',
              fontSize: 12.5,
            }}
          />
        )}
      </div>
    </div>
  );
}
