// The main window's tasks tab: the user's tasks grouped by chat, the most urgent first.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Hash } from 'lucide-react';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';
import { ContextMenu, MenuRow, buttonProps } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { askConfirm, getState, isOnline, useAppStore, type AppState, type TaskRecord } from '../../store';
import { listTime, selectChat, setTab, uiLocale } from '../conversations';
import { assigneeOf, dueChoices, dueDays, TASK_TEXT_MAX } from './rules';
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
import { groupMyTasks, LIST_BOTTOM, placeMyTaskRows, type MyTaskRow, type TaskGroup } from './myTaskRows';

const NOTE_FOLD_CHARS = 100;
const ellipsis = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;
// The content column of the header and of every row of the list.
const column = { maxWidth: 920, margin: '0 auto' } as const;

/** The tasks in the order the list shows them. */
const flatten = (groups: readonly TaskGroup[]) => groups.flatMap((g) => [...g.open, ...g.done]);

function nameFrom(s: Pick<AppState, 'me' | 'directory'>, userId: unknown, meText: string): string {
  if (typeof userId !== 'string' || !userId) return '';
  if (userId === s.me?.userId) return meText;
  return s.directory.find((d) => d.userId === userId)?.name ?? '';
}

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
  const { fading, undo, setUndo, toggle } = useTaskToggle(order);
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
      // The row may not be mounted: the list scrolls to it by its place.
      const index = placed.rows.findIndex((p) => p.row.kind === 'task' && p.row.task.id === task.id);
      if (index >= 0) list.current?.scrollIntoView({ index });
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
  const rowContent = (row: MyTaskRow) => {
    if (row.kind === 'group') return <GroupHead group={row.group} />;
    if (row.kind === 'doneHead')
      return (
        <div style={{ fontSize: 11, fontWeight: 600, color: colourVars.text2, margin: '0 4px' }}>
          {t('tasks.doneSection').toLocaleUpperCase(uiLocale())} · {row.count}
        </div>
      );
    if (row.kind === 'undo')
      return <UndoRow theme={colourVars} undo={row.undo} flush onUndo={() => runUndo(row.undo)} />;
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
    body = <RetryLine theme={colourVars} text={t('tasks.loadFailed')} onRetry={() => void fetchMyTasks(true)} />;
  else if (tasks === null) body = <Placeholders theme={colourVars} height={52} />;
  else if (order.length === 0 && !undo)
    body = (
      <div style={{ textAlign: 'center', padding: '60px 20px', color: colourVars.text2 }}>
        <div style={{ fontSize: 14, fontWeight: 600, color: colourVars.text, marginBottom: 6 }}>{emptyText}</div>
        <div style={{ fontSize: 12.5 }}>{t('myTasks.emptyHint')}</div>
      </div>
    );

  return (
    <div
      data-testid="my-tasks"
      style={{
        flex: 1,
        minWidth: 0,
        display: 'flex',
        flexDirection: 'column',
        background: colourVars.chat,
        color: colourVars.text,
      }}
    >
      <div style={{ ...column, width: '100%', padding: '20px 24px 10px', boxSizing: 'border-box' }}>
        <div style={{ fontSize: 18, fontWeight: 600 }}>{t('myTasks.title')}</div>
        <div style={{ fontSize: 12.5, color: colourVars.text2, margin: '2px 0 12px' }}>{t('myTasks.subtitle')}</div>
        <div style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
          <Chip
            theme={colourVars}
            label={t('myTasks.chipAssigned')}
            on={role === 'assignee'}
            onPress={() => setMyTasksRole('assignee')}
          />
          <Chip
            theme={colourVars}
            label={t('myTasks.chipCreated')}
            on={role === 'creator'}
            onPress={() => setMyTasksRole('creator')}
          />
          <span style={{ width: 1, height: 18, background: colourVars.border, margin: '0 6px' }} />
          <label style={{ display: 'inline-flex', alignItems: 'center', gap: 6, fontSize: 12.5, cursor: 'pointer' }}>
            <input type="checkbox" checked={showDone} onChange={(e) => setMyTasksShowDone(e.target.checked)} />
            {t('myTasks.chipDone')}
          </label>
        </div>
      </div>
      {body ? (
        <div style={{ flex: 1, overflowY: 'auto' }}>
          <div style={{ ...column, padding: '4px 24px 24px' }}>{body}</div>
        </div>
      ) : (
        <div data-testid="my-tasks-list" style={{ flex: 1, minHeight: 0 }}>
          {/* Only the rows near the view are mounted: 200 px above it and 400 px below. */}
          <Virtuoso
            ref={list}
            style={{ height: '100%' }}
            data={placed.rows}
            computeItemKey={(_, p) => p.row.key}
            increaseViewportBy={{ top: 200, bottom: 400 }}
            rangeChanged={(range) => setRenderedEnd(range.endIndex)}
            itemContent={(_, p) => <div style={{ ...column, padding: `${p.gap}px 24px 0` }}>{rowContent(p.row)}</div>}
            context={{ trailing: placed.trailing, loading: state === 'loading' }}
            components={{ Footer: ListEnd }}
          />
        </div>
      )}
      {menu && (
        <ContextMenu theme={colourVars} position={menu} onClose={() => setMenu(null)} minWidth={180}>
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

/** Under the last row: the space the groups leave, "Yükleniyor…" while a further page loads. */
function ListEnd(props: { context?: { trailing: number; loading: boolean } }) {
  const { t } = useTranslation('common');
  const { trailing = 0, loading = false } = props.context ?? {};
  return (
    <div style={{ ...column, padding: `${trailing}px 24px ${LIST_BOTTOM}px` }}>
      {loading && (
        <div style={{ textAlign: 'center', padding: 10, color: colourVars.text2, fontSize: 12 }}>{t('loading')}</div>
      )}
    </div>
  );
}

/** The head of a chat's group of open tasks: a click opens the chat. */
function GroupHead(props: { group: TaskGroup }) {
  const { t } = useTranslation('chat');
  const { group } = props;
  const chat = useAppStore((s) => s.chats.find((c) => c.id === group.convId));
  const overdue = group.open.filter((x) => (dueDays(x.dueDate) ?? 0) < 0).length;
  return (
    <div
      {...buttonProps(() => selectChatAndShow(group.convId))}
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
      <Hash size={13} style={{ color: colourVars.text2 }} aria-hidden="true" />
      <span>
        {chat?.name ?? t('myTasks.unknownChat')} · {group.open.length}
      </span>
      {overdue > 0 && (
        <span style={{ color: colourVars.danger }}> · {t('myTasks.groupOverdue', { sayi: overdue })}</span>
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
  const myId = useAppStore((s) => s.me?.userId);
  const { task } = props;
  const open = task.status !== 'done';
  const run = (action: () => void) => () => {
    props.onClose();
    action();
  };
  return (
    <>
      <MenuRow
        theme={colourVars}
        label={open ? t('tasks.complete') : t('tasks.reopen')}
        onPress={run(props.onToggle)}
      />
      <MenuRow
        theme={colourVars}
        label={t('myTasks.goToChat')}
        onPress={run(() => void openTasksPanel(task.conversationId, task.id))}
      />
      {open && myId && assigneeOf(task) !== myId && (
        <MenuRow
          theme={colourVars}
          label={t('tasks.assignToMe')}
          onPress={run(() => void patchTask(task.conversationId, task.id, { assigneeUserId: myId }))}
        />
      )}
      {open && <DueRows task={task} prefix={`${t('tasks.due')}: `} onDone={props.onClose} />}
      <MenuRow theme={colourVars} label={t('tasks.delete')} danger onPress={run(props.onDelete)} />
    </>
  );
}

/** The quick due dates of an open task as menu rows (the current one marked), and "Tarih yok" when it has one. */
function DueRows(props: { task: TaskRecord; prefix?: string; onDone: () => void }) {
  const { t } = useTranslation('chat');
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
          theme={colourVars}
          label={`${props.prefix ?? ''}${c.label}`}
          active={task.dueDate === c.date}
          onPress={pick(c.date)}
        />
      ))}
      {!!task.dueDate && <MenuRow theme={colourVars} label={t('tasks.noDue')} onPress={pick(null)} />}
    </>
  );
}

function MyTaskRow(props: {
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
        borderRadius: 10,
        background: props.active ? colourVars.rowActive : colourVars.win,
        border: `0.5px solid ${colourVars.border}`,
        opacity: props.fading ? 0 : 1,
        transition: 'opacity 300ms',
      }}
    >
      <div style={{ paddingTop: 1 }}>
        <TaskCheck theme={colourVars} task={task} onToggle={props.onToggle} />
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          style={{
            fontSize: 13.5,
            textDecoration: done ? 'line-through' : undefined,
            color: done ? colourVars.text2 : colourVars.text,
            display: '-webkit-box',
            WebkitLineClamp: done ? 1 : 2,
            WebkitBoxOrient: 'vertical',
            overflow: 'hidden',
          }}
        >
          {task.title}
        </div>
        <div
          style={{
            display: 'flex',
            gap: 8,
            alignItems: 'center',
            fontSize: 11.5,
            color: colourVars.text2,
            marginTop: 3,
          }}
        >
          <span style={ellipsis}>{second}</span>
          {!done && <DueText theme={colourVars} dueDate={task.dueDate} />}
          <span style={{ flex: 1 }} />
          {!done && (
            <span title={t('tasks.createdBy', { aktor: name(task.createdBy), tarih: listTime(task.createdAt) })}>
              {listTime(task.createdAt)}
            </span>
          )}
          <SourceLink theme={colourVars} task={task} />
          {!done && (hover || dueMenu) && me && assignee?.userId !== me.userId && (
            <span
              {...buttonProps(() => void patchTask(task.conversationId, task.id, { assigneeUserId: me.userId }))}
              data-qa="task-assign-me"
              style={{ color: colourVars.brand, cursor: 'pointer' }}
            >
              {t('tasks.assignToMe')}
            </span>
          )}
          {!done && (hover || dueMenu) && (
            <span
              {...buttonProps(() => setDueMenu({ x: 0, y: 0 }))}
              onClick={(e) => setDueMenu({ x: e.clientX, y: e.clientY })}
              data-qa="task-due"
              style={{ color: colourVars.brand, cursor: 'pointer' }}
            >
              {t('tasks.due')}
            </span>
          )}
          {dueMenu && (
            <ContextMenu theme={colourVars} position={dueMenu} onClose={() => setDueMenu(null)} minWidth={170}>
              <DueRows task={task} onDone={() => setDueMenu(null)} />
            </ContextMenu>
          )}
          {!done && !editing && (
            <span
              {...buttonProps(() => {
                setNote(typeof task.description === 'string' ? task.description : '');
                setEditing(true);
              })}
              style={{ color: colourVars.brand, cursor: 'pointer' }}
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
              color: colourVars.text2,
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
              border: `0.5px solid ${colourVars.border}`,
              background: colourVars.input,
              color: colourVars.text,
              fontFamily: 'inherit',
              fontSize: 12.5,
            }}
          />
        )}
      </div>
    </div>
  );
}
