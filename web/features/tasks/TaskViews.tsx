// The task views around a chat: the strip under the header, the new-task popover and the tasks
// panel of the detail panel with its cards and the task detail.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, CheckSquare, ChevronRight, Plus } from 'lucide-react';
import { Button, ContextMenu, MenuRow, buttonProps } from '../../ui/components';
import { useTheme, type ColourSet } from '../../ui/theme';
import { askConfirm, isOnline, useAppStore, type ChatItem, type TaskRecord } from '../../store';
import { fetchMembers, listTime, openChatAtSeq, uiLocale } from '../../conversations';
import {
  compareDone,
  compareOpen,
  dueChoices,
  dueLabel,
  assigneeCandidates,
  assigneeOf,
  isRecentDone,
  TASK_TEXT_MAX,
} from './rules';
import {
  clearTaskHighlight,
  closeTaskPopover,
  createTask,
  deleteTask,
  fetchConvTasks,
  fetchDoneTasks,
  openTaskPopover,
  openTasksPanel,
  patchTask,
  refreshTask,
  restoreTask,
  setTaskStatus,
  tasksOn,
} from './tasks';
import {
  Chip,
  DueText,
  Placeholders,
  TaskCheck,
  SourceLink,
  UndoRow,
  useNameOf,
  useTaskToggle,
  type UndoRecord,
} from './parts';
import { v4 as uuidv4 } from 'uuid';
import { MonthCalendar } from './MonthCalendar';

const NOTICE_MS = 3000;
const HIGHLIGHT_MS = 4000;
const ellipsis = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;

// ---- strip ----

/** The 34 px strip of open tasks under the chat header; shown while the chat has one. */
export function TaskStrip(props: { chat: ChatItem }) {
  const { t } = useTranslation('chat');
  const theme = useTheme().t;
  const convId = props.chat.id;
  const on = useAppStore((s) => tasksOn(s));
  const open = useAppStore((s) => s.tasksOpen[convId]);
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    if (!on) return;
    let idle: number | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const frame = requestAnimationFrame(() => {
      const load = () => void fetchConvTasks(convId).catch(() => {});
      if (typeof requestIdleCallback === 'function') idle = requestIdleCallback(load, { timeout: 1500 });
      else timer = setTimeout(load, 200);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (idle !== null) cancelIdleCallback(idle);
      if (timer) clearTimeout(timer);
    };
  }, [convId, on]);
  const first = useMemo(() => (open && open.length ? [...open].sort(compareOpen)[0] : null), [open]);
  const may = on && !!first;
  useEffect(() => {
    if (!may) {
      setVisible(false);
      return;
    }
    const timer = setTimeout(() => setVisible(true), 16);
    return () => clearTimeout(timer);
  }, [may]);
  if (!may || !first || !open) return null;
  return (
    <div
      {...buttonProps(() => void openTasksPanel(convId), t('tasks.stripAria', { sayi: open.length }))}
      data-testid="task-strip"
      style={{
        height: 34,
        flexShrink: 0,
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '0 18px',
        fontSize: 12.5,
        background: theme.panel,
        borderBottom: `0.5px solid ${theme.border}`,
        color: theme.text2,
        cursor: 'pointer',
        opacity: visible ? 1 : 0,
        transition: 'opacity 160ms',
      }}
    >
      <CheckSquare size={14} color={theme.brand} aria-hidden="true" />
      <span style={{ fontWeight: 600, color: theme.text }}>
        {t('tasks.title')} · {open.length}
      </span>
      <span style={{ ...ellipsis, flex: 1, minWidth: 0 }}>{first.title}</span>
      <DueText theme={theme} dueDate={first.dueDate} />
      <ChevronRight size={14} aria-hidden="true" />
    </div>
  );
}

// ---- popover ----

/** The new-task popover at its position. */
export function TaskPopover() {
  const { t } = useTranslation('chat');
  const theme = useTheme().t;
  const pop = useAppStore((s) => s.taskPopover);
  const chat = useAppStore((s) => (pop ? (s.chats.find((c) => c.id === pop.convId) ?? null) : null));
  const members = useAppStore((s) => (pop ? s.groupMembers[pop.convId] : undefined));
  const myId = useAppStore((s) => s.me?.userId);
  const online = useAppStore((s) => isOnline(s.conn));
  const nameOf = useNameOf(pop?.convId ?? '');
  const [title, setTitle] = useState('');
  const [assignee, setAssignee] = useState<string | null>(null);
  const [due, setDue] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [calendar, setCalendar] = useState(false);
  const [creating, setCreating] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const id = pop?.clientTaskId;
  useEffect(() => {
    if (!pop) return;
    setTitle(pop.initialTitle);
    setAssignee(null);
    setDue(null);
    setPicking(false);
    setCalendar(false);
    const el = field.current;
    if (el) {
      el.focus();
      if (pop.initialTitle) el.select();
    }
    if (chat?.type === 'group') void fetchMembers(pop.convId).catch(() => {});
    // Only a new popover resets the form.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  if (!pop) return null;
  const candidates = assigneeCandidates(myId, chat, members, pop.suggestAssignee);
  const canCreate = title.trim() !== '' && !creating && online;
  const create = async () => {
    if (!canCreate) return;
    setCreating(true);
    const task = await createTask({
      clientTaskId: pop.clientTaskId,
      title: title.trim(),
      ...(due ? { dueDate: due } : {}),
      ...(assignee ? { assigneeUserId: assignee } : {}),
      ...(pop.originSeq !== undefined ? { originSeq: pop.originSeq } : {}),
    });
    setCreating(false);
    if (task) closeTaskPopover();
  };
  const groupPick = chat?.type === 'group' && assignee && !candidates.some((c) => c.userId === assignee);
  return (
    <ContextMenu theme={theme} position={pop.pos} onClose={closeTaskPopover} minWidth={300} closeOnScroll={false}>
      <div
        data-testid="task-popover"
        style={{ width: 292, padding: 8, display: 'flex', flexDirection: 'column', gap: 10 }}
      >
        <input
          ref={field}
          value={title}
          maxLength={TASK_TEXT_MAX}
          placeholder={t('tasks.titlePlaceholder')}
          aria-label={t('tasks.titlePlaceholder')}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void create();
            }
          }}
          style={fieldStyle(theme)}
        />
        <Section theme={theme} label={t('tasks.assignee')}>
          {candidates.map((c) => (
            <Chip
              key={c.userId}
              theme={theme}
              label={nameOf(c.userId) || '—'}
              on={assignee === c.userId}
              onPress={() => setAssignee(assignee === c.userId ? null : c.userId)}
            />
          ))}
          {chat?.type === 'group' && (
            <Chip
              theme={theme}
              label={groupPick ? nameOf(assignee) : t('tasks.pickMember')}
              on={!!groupPick}
              onPress={() => setPicking(!picking)}
            />
          )}
        </Section>
        {picking && (
          <div style={{ maxHeight: 160, overflowY: 'auto' }}>
            {(members ?? []).map((m) => (
              <MenuRow
                key={String(m.userId)}
                theme={theme}
                label={String(m.name ?? '')}
                active={assignee === m.userId}
                onPress={() => {
                  setAssignee(String(m.userId));
                  setPicking(false);
                }}
              />
            ))}
          </div>
        )}
        <Section theme={theme} label={t('tasks.due')}>
          {dueChoices().map((c) => (
            <Chip
              key={c.key}
              theme={theme}
              label={c.label}
              on={due === c.date}
              onPress={() => setDue(due === c.date ? null : c.date)}
            />
          ))}
          <DatePick theme={theme} value={due} open={calendar} onToggle={() => setCalendar(!calendar)} />
          {due && <Chip theme={theme} label={t('tasks.noDue')} onPress={() => setDue(null)} />}
        </Section>
        {calendar && (
          <MonthCalendar
            theme={theme}
            value={due}
            onPick={(date) => {
              setDue(date);
              setCalendar(false);
            }}
          />
        )}
        {pop.originLabel && <div style={{ fontSize: 11.5, color: theme.text2, ...ellipsis }}>{pop.originLabel}</div>}
        {!online && <div style={{ fontSize: 12, color: theme.danger }}>{t('tasks.offline')}</div>}
        <Button theme={theme} label={t('tasks.create')} disabled={!canCreate} onClick={() => void create()} />
      </div>
    </ContextMenu>
  );
}

function Section(props: { theme: ColourSet; label: string; children?: React.ReactNode }) {
  return (
    <div>
      <div style={{ fontSize: 11, fontWeight: 600, color: props.theme.text2, marginBottom: 6 }}>{props.label}</div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>{props.children}</div>
    </div>
  );
}

/** "Tarih seç…": opens the month calendar; a chosen date that no quick choice names shows here. */
function DatePick(props: { theme: ColourSet; value: string | null; open: boolean; onToggle: () => void }) {
  const { t } = useTranslation('chat');
  const custom = !!props.value && !dueChoices().some((c) => c.date === props.value);
  return (
    <Chip
      theme={props.theme}
      label={custom ? (dueLabel(props.value)?.text ?? '') : `${t('tasks.pickDate')}…`}
      on={custom || props.open}
      onPress={props.onToggle}
      qa="task-pick-date"
    />
  );
}

const fieldStyle = (theme: ColourSet) =>
  ({
    height: 34,
    padding: '0 10px',
    borderRadius: 8,
    border: `0.5px solid ${theme.border}`,
    background: theme.input,
    color: theme.text,
    fontSize: 13,
    outline: 'none',
    fontFamily: 'inherit',
  }) as const;

// ---- panel ----

/** The tasks tab of the detail panel for one chat. */
export function ConvTasksPanel(props: { chat: ChatItem }) {
  const { t } = useTranslation('chat');
  const theme = useTheme().t;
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
  const { fading, undo, setUndo, toggle } = useTaskToggle(openSorted);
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
  const remove = (task: TaskRecord) =>
    askConfirm({
      title: t('tasks.delete'),
      body: t('tasks.deleteBody'),
      actionLabel: t('tasks.delete'),
      onConfirm: () => {
        const place = openSorted.findIndex((x) => x.id === task.id);
        void deleteTask(convId, task.id).then((ok) => {
          if (ok)
            setUndo({ taskId: task.id, kind: 'deleted', place: place > 0 ? openSorted[place - 1].id : null, task });
        });
        setDetail(null);
      },
    });
  const runUndo = (u: UndoRecord) => {
    setUndo(null);
    if (u.kind === 'done') void setTaskStatus(convId, u.taskId, 'open');
    else void restoreTask(convId, u.taskId);
  };
  const shown = detail ? [...openSorted, ...doneSorted].find((x) => x.id === detail) : undefined;
  if (shown)
    return (
      <TaskDetail
        theme={theme}
        chat={props.chat}
        task={shown}
        onBack={() => setDetail(null)}
        onDelete={() => remove(shown)}
      />
    );
  const card = (task: TaskRecord) => (
    <TaskCard
      key={task.id}
      theme={theme}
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
      <UndoRow key={`undo-${undo.taskId}`} theme={theme} undo={undo} onUndo={() => runUndo(undo)} />
    ) : null;
  const loaded = open !== undefined;
  const empty = loaded && openSorted.length === 0 && doneShown.length === 0 && !undo;
  return (
    <div data-testid="tasks-panel" style={{ padding: '8px 14px', fontSize: 13, color: theme.text }}>
      {notice && (
        <div
          role="status"
          style={{
            padding: '8px 10px',
            borderRadius: 8,
            background: theme.brandSubtle,
            color: theme.brand,
            fontSize: 12.5,
          }}
        >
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
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '9px 12px',
          margin: '6px 0 10px',
          borderRadius: 10,
          border: `1px dashed ${theme.border}`,
          color: theme.brand,
          cursor: 'pointer',
        }}
      >
        <Plus size={15} aria-hidden="true" /> {t('tasks.newTask')}
      </div>
      {!loaded && state !== 'error' && <Placeholders theme={theme} />}
      {state === 'error' && !loaded && (
        <RetryLine
          theme={theme}
          text={t('tasks.loadFailed')}
          onRetry={() => void fetchConvTasks(convId, true).catch(() => {})}
        />
      )}
      {empty && (
        <div style={{ textAlign: 'center', padding: '18px 8px', color: theme.text2 }}>
          <div style={{ fontWeight: 600, color: theme.text, marginBottom: 4 }}>{t('tasks.emptyTitle')}</div>
          <div style={{ fontSize: 12 }}>{t('tasks.emptyBody')}</div>
        </div>
      )}
      {loaded && openSorted.length > 0 && (
        <Heading theme={theme} text={`${t('tasks.openSection')} · ${openSorted.length}`} />
      )}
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
          style={{ marginTop: 12, cursor: 'pointer' }}
        >
          <Heading
            theme={theme}
            text={`${t('tasks.doneSection')}${done ? ` · ${doneShown.length}` : ''}`}
            chevron={unfolded}
          />
        </div>
      )}
      {unfolded && doneState === 'error' && (
        <RetryLine theme={theme} text={t('tasks.loadFailed')} onRetry={() => void fetchDoneTasks(convId)} />
      )}
      {unfolded && done === undefined && doneState !== 'error' && <Placeholders theme={theme} />}
      {unfolded && doneShown.map(card)}
      {unfolded && done !== undefined && (doneCursor || (!older && doneShown.length < doneSorted.length)) && (
        <div
          {...buttonProps(() => {
            setOlder(true);
            void fetchDoneTasks(convId, true);
          })}
          style={{ color: theme.brand, fontSize: 12.5, padding: '8px 0', cursor: 'pointer' }}
        >
          {t('loadMore')}
        </div>
      )}
      {menu && (
        <ContextMenu theme={theme} position={menu} onClose={() => setMenu(null)}>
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

function TaskMenu(props: {
  task: TaskRecord;
  onClose: () => void;
  onEdit: () => void;
  onToggle: () => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation('chat');
  const theme = useTheme().t;
  const myId = useAppStore((s) => s.me?.userId);
  const online = useAppStore((s) => isOnline(s.conn));
  const { task } = props;
  const run = (action: () => void) => () => {
    props.onClose();
    action();
  };
  return (
    <>
      <MenuRow
        theme={theme}
        label={task.status === 'done' ? t('tasks.reopen') : t('tasks.complete')}
        disabled={!online}
        onPress={run(props.onToggle)}
      />
      <MenuRow theme={theme} label={t('action.edit')} onPress={run(props.onEdit)} />
      {myId && assigneeOf(task) !== myId && (
        <MenuRow
          theme={theme}
          label={t('tasks.assignToMe')}
          onPress={run(() => void patchTask(task.conversationId, task.id, { assigneeUserId: myId }))}
        />
      )}
      <MenuRow theme={theme} label={t('tasks.delete')} danger onPress={run(props.onDelete)} />
    </>
  );
}

function Heading(props: { theme: ColourSet; text: string; chevron?: boolean }) {
  return (
    <div
      style={{
        fontSize: 11,
        fontWeight: 600,
        letterSpacing: 0.4,
        color: props.theme.text2,
        margin: '6px 0',
        display: 'flex',
        alignItems: 'center',
        gap: 4,
      }}
    >
      {props.chevron !== undefined && (
        <ChevronRight size={12} style={{ transform: props.chevron ? 'rotate(90deg)' : undefined }} aria-hidden="true" />
      )}
      {props.text.toLocaleUpperCase(uiLocale())}
    </div>
  );
}

export function RetryLine(props: { theme: ColourSet; text: string; onRetry: () => void }) {
  const { t } = useTranslation('common');
  return (
    <div role="alert" style={{ padding: '10px 0', fontSize: 12.5, color: props.theme.text2 }}>
      {props.text}{' '}
      <span {...buttonProps(props.onRetry)} style={{ color: props.theme.brand, fontWeight: 600, cursor: 'pointer' }}>
        {t('tryAgain')}
      </span>
    </div>
  );
}

function TaskCard(props: {
  theme: ColourSet;
  task: TaskRecord;
  fading: boolean;
  onToggle: () => void;
  onOpen: () => void;
  onMenu: (x: number, y: number) => void;
}) {
  const { t } = useTranslation('chat');
  const { theme, task } = props;
  const nameOf = useNameOf(task.conversationId);
  const highlight = useAppStore((s) => s.taskHighlight?.taskId === task.id);
  useEffect(() => {
    if (!highlight) return;
    const timer = setTimeout(clearTaskHighlight, HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlight]);
  const done = task.status === 'done';
  const assignee = assigneeOf(task);
  return (
    <div
      {...buttonProps(props.onOpen)}
      data-qa="task-card"
      data-task-id={task.id}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(e.clientX, e.clientY);
      }}
      style={{
        display: 'flex',
        gap: 10,
        alignItems: 'flex-start',
        padding: '10px 12px',
        margin: '4px 0',
        borderRadius: 10,
        background: theme.win,
        border: `0.5px solid ${highlight ? theme.brand : theme.border}`,
        boxShadow: highlight ? `0 0 0 3px ${theme.brandSubtle}` : undefined,
        opacity: props.fading ? 0 : 1,
        transition: 'opacity 300ms',
        cursor: 'pointer',
      }}
    >
      <TaskCheck theme={theme} task={task} onToggle={props.onToggle} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          style={{
            fontSize: 13,
            textDecoration: done ? 'line-through' : undefined,
            color: done ? theme.text2 : theme.text,
            display: '-webkit-box',
            WebkitLineClamp: 2,
            WebkitBoxOrient: 'vertical',
            overflow: 'hidden',
          }}
        >
          {task.title}
        </div>
        <div
          style={{ display: 'flex', gap: 8, alignItems: 'center', marginTop: 4, fontSize: 11.5, color: theme.text2 }}
        >
          <span style={ellipsis}>{assignee ? nameOf(assignee) : t('tasks.unassigned')}</span>
          {!done && <DueText theme={theme} dueDate={task.dueDate} />}
          <SourceLink theme={theme} task={task} />
        </div>
      </div>
    </div>
  );
}

const FIELD_NAMES: Record<string, string> = {
  created: 'evCreated',
  assigned: 'evAssigned',
  unassigned: 'evUnassigned',
  status_changed: 'evStatus',
  due_changed: 'evDue',
  title_changed: 'evTitle',
  description_changed: 'evNote',
  restored: 'evRestored',
};

function TaskDetail(props: {
  theme: ColourSet;
  chat: ChatItem;
  task: TaskRecord;
  onBack: () => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation('chat');
  const { theme, chat, task } = props;
  const online = useAppStore((s) => isOnline(s.conn));
  const myId = useAppStore((s) => s.me?.userId);
  const members = useAppStore((s) => s.groupMembers[chat.id]);
  const nameOf = useNameOf(chat.id);
  const [title, setTitle] = useState(task.title);
  const [note, setNote] = useState(typeof task.description === 'string' ? task.description : '');
  const [unfold, setUnfold] = useState<'assignee' | 'due' | null>(null);
  useEffect(() => {
    void refreshTask(chat.id, task.id);
    if (chat.type === 'group') void fetchMembers(chat.id).catch(() => {});
  }, [chat.id, chat.type, task.id]);
  const done = task.status === 'done';
  const assignee = assigneeOf(task);
  const saveTitle = () => {
    const next = title.trim();
    if (next && next !== task.title) void patchTask(chat.id, task.id, { title: next });
    else setTitle(task.title);
  };
  const saveNote = () => {
    const old = typeof task.description === 'string' ? task.description : '';
    if (note !== old) void patchTask(chat.id, task.id, { description: note.trim() ? note : null });
  };
  const last = task.lastEvent as { event?: string; actorUserId?: string; at?: string } | null | undefined;
  const row = (label: string, value: React.ReactNode, onPress?: () => void) => (
    <div
      {...(onPress ? buttonProps(onPress) : {})}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '9px 0',
        borderBottom: `0.5px solid ${theme.border}`,
        cursor: onPress ? 'pointer' : undefined,
      }}
    >
      <span style={{ width: 70, fontSize: 12, color: theme.text2 }}>{label}</span>
      <span style={{ flex: 1, fontSize: 13 }}>{value}</span>
    </div>
  );
  return (
    <div data-testid="task-detail" style={{ padding: '10px 14px', color: theme.text }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 10 }}>
        <span
          {...buttonProps(props.onBack, t('tasks.detailTitle'))}
          style={{ display: 'inline-flex', cursor: 'pointer', color: theme.brand }}
        >
          <ArrowLeft size={16} aria-hidden="true" />
        </span>
        <span style={{ fontWeight: 600 }}>{t('tasks.detailTitle')}</span>
      </div>
      <input
        value={title}
        maxLength={TASK_TEXT_MAX}
        aria-label={t('tasks.titlePlaceholder')}
        onChange={(e) => setTitle(e.target.value)}
        onBlur={saveTitle}
        onKeyDown={(e) => e.key === 'Enter' && (e.target as HTMLInputElement).blur()}
        style={{ ...fieldStyle(theme), width: '100%', boxSizing: 'border-box' }}
      />
      <div style={{ margin: '10px 0' }}>
        <Button
          theme={theme}
          variant={done ? 'ghost' : 'primary'}
          label={done ? t('tasks.reopen') : t('tasks.complete')}
          disabled={!online}
          onClick={() => void setTaskStatus(chat.id, task.id, done ? 'open' : 'done')}
        />
      </div>
      {row(t('tasks.assignee'), assignee ? nameOf(assignee) : t('tasks.unassigned'), () =>
        setUnfold(unfold === 'assignee' ? null : 'assignee'),
      )}
      {unfold === 'assignee' && (
        <div style={{ padding: '4px 0' }}>
          {assigneeCandidates(myId, chat, members).map((c) => (
            <MenuRow
              key={c.userId}
              theme={theme}
              label={nameOf(c.userId)}
              active={assignee === c.userId}
              onPress={() => {
                setUnfold(null);
                void patchTask(chat.id, task.id, { assigneeUserId: c.userId });
              }}
            />
          ))}
          <MenuRow
            theme={theme}
            label={t('tasks.unassigned')}
            active={!assignee}
            onPress={() => {
              setUnfold(null);
              void patchTask(chat.id, task.id, { assigneeUserId: null });
            }}
          />
        </div>
      )}
      {row(t('tasks.due'), dueLabel(task.dueDate)?.text ?? t('tasks.noDue'), () =>
        setUnfold(unfold === 'due' ? null : 'due'),
      )}
      {unfold === 'due' && (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, padding: '8px 0' }}>
          {dueChoices().map((c) => (
            <Chip
              key={c.key}
              theme={theme}
              label={c.label}
              on={task.dueDate === c.date}
              onPress={() => {
                setUnfold(null);
                void patchTask(chat.id, task.id, { dueDate: c.date });
              }}
            />
          ))}
          <Chip
            theme={theme}
            label={t('tasks.noDue')}
            on={!task.dueDate}
            onPress={() => {
              setUnfold(null);
              void patchTask(chat.id, task.id, { dueDate: null });
            }}
          />
        </div>
      )}
      <div style={{ fontSize: 12, color: theme.text2, margin: '10px 0 4px' }}>{t('tasks.note')}</div>
      <textarea
        rows={3}
        value={note}
        maxLength={TASK_TEXT_MAX}
        placeholder={t('tasks.notePlaceholder')}
        onChange={(e) => setNote(e.target.value)}
        onBlur={saveNote}
        style={{
          ...fieldStyle(theme),
          height: 'auto',
          padding: 8,
          width: '100%',
          boxSizing: 'border-box',
          resize: 'vertical',
        }}
      />
      {typeof task.originSeq === 'number' &&
        row(
          t('tasks.sourceMessage'),
          <span style={{ color: theme.brand }}>{t('tasks.goToMessage')}</span>,
          () => void openChatAtSeq(chat.id, task.originSeq as number),
        )}
      <div style={{ fontSize: 11.5, color: theme.text2, marginTop: 10 }}>
        {t('tasks.createdBy', { aktor: nameOf(String(task.createdBy ?? '')), tarih: listTime(task.createdAt) })}
      </div>
      {last?.event && FIELD_NAMES[last.event] && (
        <div style={{ fontSize: 11.5, color: theme.text2, marginTop: 2 }}>
          {t('tasks.lastChange', {
            aktor: nameOf(last.actorUserId),
            alan: t(`tasks.${FIELD_NAMES[last.event]}`),
            zaman: listTime(last.at),
          })}
        </div>
      )}
      <div style={{ marginTop: 14 }}>
        <Button theme={theme} variant="danger" label={t('tasks.delete')} onClick={props.onDelete} />
      </div>
      {!online && <div style={{ fontSize: 12, color: theme.danger, marginTop: 8 }}>{t('tasks.offline')}</div>}
    </div>
  );
}
