// The task data of the main window: the open and done lists of each chat, the tasks tab, the
// counts behind the rail's badge, and every change with its optimistic step and rollback.
import { v4 as uuidv4 } from 'uuid';
import { api, claimContext, rollbackFields, type CreateTaskBody } from '../../session';
import {
  canSeeWindow,
  changeTaskLists,
  clearTaskChanges,
  dropAllTasks,
  forgetAllChatTasks,
  forgetChatTasks,
  getState,
  markMyTasksStale,
  noteTaskGone,
  openTasksDetail,
  setChatDoneState,
  setChatDoneTasks,
  setChatOpenTasks,
  setChatTasksState,
  setMyTasksFilter,
  setMyTasksLoadState,
  setMyTasksPage,
  setTaskCounts,
  setTaskHighlight,
  setTaskPopover,
  setTasksSeenAt,
  showToast,
  startMyTasksLoad,
  TASKS_SEEN_KEY,
  type AppState,
  type TaskPopoverRecord,
  type TaskRecord,
} from '../../store';
import { selectChat } from '../../conversations';
import { ALL_FIELDS, STATUS_FIELDS, taskSession, type TaskField, type TaskSession } from './taskSession';
import { OPEN_PAGES_MAX, TASK_PAGE, assigneeOf, putFirst, taskErrorText, uniqueTasks } from './taskRecords';

type Rec = Record<string, unknown>;

/**
 * A list as the server read it, with what this window changed since the turn `since` put over it:
 * a task changed here since then stands as `local` (the list as shown) has it, or not at all when
 * it left that list; one that came into `local` since (a new or reopened task) comes first. So a
 * read that answers after a change never brings back the task as it was.
 */
function withChangesSince(
  st: TaskSession,
  read: TaskRecord[],
  local: readonly TaskRecord[] | undefined,
  since: number,
): TaskRecord[] {
  const changed = (id: string) => st.changedSince(id, since);
  const mine = new Map((local ?? []).filter((x) => changed(x.id)).map((x) => [x.id, x]));
  const kept = read.flatMap((x) => {
    if (!changed(x.id)) return [x];
    const shown = mine.get(x.id);
    return shown ? [shown] : [];
  });
  const came = [...mine.values()].filter((x) => !read.some((r) => r.id === x.id));
  return [...came, ...kept];
}

/** Whether the workspace's policy offers tasks. */
export const tasksOn = (s: AppState = getState()) => s.tenant?.policies?.tasksEnabled === true;

const asTasks = (items: unknown): TaskRecord[] =>
  Array.isArray(items)
    ? (items.filter((x) => x && typeof x === 'object' && typeof (x as Rec).id === 'string') as TaskRecord[])
    : [];

// ---- chat lists ----

/** Loads the open tasks of a chat (up to 4 pages); unless forced, only when not loaded yet. */
export function fetchConvTasks(convId: string, force = false): Promise<void> {
  if (!tasksOn()) return Promise.resolve();
  if (!force && getState().tasksOpen[convId]) return Promise.resolve();
  const st = taskSession();
  return st.chatGate.run(convId, force, async (current) => {
    const since = st.turn;
    setChatTasksState(convId, 'loading');
    try {
      const all: TaskRecord[] = [];
      let cursor: string | null | undefined;
      for (let page = 0; page < OPEN_PAGES_MAX; page++) {
        const reply = await api.convTasks(convId, { status: 'open', cursor, limit: TASK_PAGE });
        all.push(...asTasks(reply.items));
        cursor = reply.nextCursor;
        if (!cursor) break;
      }
      if (!current()) return;
      setChatOpenTasks(convId, uniqueTasks(withChangesSince(st, all, getState().tasksOpen[convId], since)));
    } catch (error) {
      if (current()) setChatTasksState(convId, 'error');
      throw error;
    }
  });
}

/**
 * Loads the first or the next page of done tasks. A failed first page is an error state the
 * panel offers to retry, never an empty list that reads as "no done tasks".
 */
export async function fetchDoneTasks(convId: string, more = false): Promise<void> {
  if (!tasksOn()) return;
  const cursor = getState().tasksDoneCursor[convId];
  if (more && !cursor) return;
  const st = taskSession();
  const since = st.turn;
  const latest = st.doneRead(convId);
  setChatDoneState(convId, 'loading');
  try {
    const reply = await api.convTasks(convId, { status: 'done', cursor: more ? cursor : undefined, limit: TASK_PAGE });
    if (!latest()) return;
    const items = asTasks(reply.items);
    setChatDoneTasks(
      convId,
      (current) => {
        const read = withChangesSince(st, items, current, since);
        return uniqueTasks(more ? [...(current ?? []), ...read] : read);
      },
      reply.nextCursor ?? null,
    );
  } catch {
    if (latest()) setChatDoneState(convId, 'error');
  }
}

/** Forgets a chat's tasks and reloads what is on screen. */
export function invalidateConvTasks(convId: string): void {
  if (!tasksOn()) return;
  const st = taskSession();
  st.chatGate.invalidate(convId);
  st.invalidateDone(convId);
  const s = getState();
  const selected = s.sel === convId;
  forgetChatTasks(convId, selected);
  if (selected) {
    void fetchConvTasks(convId, true).catch(() => {});
    if (s.detailOpen) void fetchDoneTasks(convId);
  }
  scheduleTaskCounts();
  reloadOrStaleMyTasks();
}

/** Drops every task list and reloads what is shown (after a reconnection, or a hint for all). */
export function refreshAllTasks(): void {
  if (!tasksOn()) return;
  const st = taskSession();
  st.chatGate.invalidate();
  st.invalidateDone();
  forgetAllChatTasks();
  scheduleTaskCounts();
  reloadOrStaleMyTasks();
  const { sel, detailOpen } = getState();
  if (sel) {
    void fetchConvTasks(sel, true).catch(() => {});
    if (detailOpen) void fetchDoneTasks(sel);
  }
}

/** A sync hint of the realtime core: one chat's tasks, or all of them. */
export function onTaskSyncHint(payload: Rec | null | undefined): void {
  const reason = payload?.reason;
  if (reason !== 'tasks-updated' && reason !== 'missed_while_offline') return;
  if (typeof payload?.convId === 'string' && payload.convId) invalidateConvTasks(payload.convId);
  else refreshAllTasks();
}

function reloadOrStaleMyTasks(): void {
  if (getState().tab === 'tasks') void fetchMyTasks(true);
  else markMyTasksStale();
}

// ---- the popover ----

export function openTaskPopover(record: TaskPopoverRecord): void {
  if (tasksOn()) setTaskPopover(record);
}

export function closeTaskPopover(): void {
  setTaskPopover(null);
}

/** Opens the new-task popover for the selected chat. */
export function newTaskForSelected(pos?: { x: number; y: number }): void {
  const sel = getState().sel;
  if (!sel || !tasksOn()) return;
  const width = typeof window !== 'undefined' ? window.innerWidth : 800;
  openTaskPopover({
    convId: sel,
    clientTaskId: uuidv4(),
    pos: pos ?? { x: Math.max(16, width / 2 - 150), y: 120 },
    initialTitle: '',
  });
}

// ---- changes ----

/** The lists of the store with a changed task in the list of its status, and the tasks tab. */
function placeTask(s: AppState, convId: string, task: TaskRecord, keepUnloaded = false): Partial<AppState> {
  const done = task.status === 'done';
  const open = s.tasksOpen[convId];
  const doneList = s.tasksDone[convId];
  const out: Partial<AppState> = {};
  if (open || (!done && !keepUnloaded)) {
    const rest = (open ?? []).filter((x) => x.id !== task.id);
    out.tasksOpen = { ...s.tasksOpen, [convId]: done ? rest : [task, ...rest] };
  }
  if (doneList) {
    const rest = doneList.filter((x) => x.id !== task.id);
    out.tasksDone = { ...s.tasksDone, [convId]: done ? [task, ...rest] : rest };
  }
  const myTasks = myTasksWith(s, task);
  if (myTasks) out.myTasks = myTasks;
  return out;
}

/** The tasks tab's list with the task placed by its role and status, or null when not loaded. */
function myTasksWith(s: AppState, task: TaskRecord): TaskRecord[] | null {
  if (!s.myTasks) return null;
  const rest = s.myTasks.filter((x) => x.id !== task.id);
  const myId = s.me?.userId;
  const belongs = s.myTasksRole === 'creator' ? task.createdBy === myId : assigneeOf(task) === myId;
  return belongs && (task.status === 'open' || s.myTasksShowDone) ? [task, ...rest] : rest;
}

function findTask(s: AppState, convId: string, taskId: string): TaskRecord | undefined {
  return (
    s.tasksOpen[convId]?.find((x) => x.id === taskId) ??
    s.tasksDone[convId]?.find((x) => x.id === taskId) ??
    s.myTasks?.find((x) => x.id === taskId)
  );
}

/** Creates a task in the popover's chat (or the selected one); null on failure. */
export async function createTask(body: CreateTaskBody): Promise<TaskRecord | null> {
  if (!tasksOn()) return null;
  const convId = getState().taskPopover?.convId ?? getState().sel;
  if (!convId) return null;
  const st = taskSession();
  try {
    const task = (await api.createTask(convId, body)) as TaskRecord;
    if (!st.life.alive) return null;
    st.takeTurn(task.id, ALL_FIELDS);
    changeTaskLists((s) => ({
      tasksOpen: { ...s.tasksOpen, [convId]: putFirst(s.tasksOpen[convId], task) },
      tasksState: { ...s.tasksState, [convId]: 'idle' },
      ...(myTasksWith(s, task) ? { myTasks: myTasksWith(s, task)! } : {}),
    }));
    scheduleTaskCounts();
    return task;
  } catch (error) {
    if (st.life.alive) showToast(taskErrorText(error, 'create'));
    return null;
  }
}

// The keys of a task record that each field of a change stands for.
const RECORD_KEYS: Record<TaskField, readonly (keyof TaskRecord)[]> = {
  status: ['status', 'completedAt', 'completedBy'],
  title: ['title'],
  description: ['description'],
  dueDate: ['dueDate'],
  assignee: ['assignee'],
};
const PATCH_FIELDS: Record<string, TaskField> = {
  title: 'title',
  description: 'description',
  dueDate: 'dueDate',
  assigneeUserId: 'assignee',
};
const patchFields = (patch: Rec): TaskField[] =>
  Object.keys(patch).flatMap((key) => (PATCH_FIELDS[key] ? [PATCH_FIELDS[key]] : []));

/**
 * An answer the server accepted while a later change of the task is still out: only the fields it
 * changed go onto the task as it is shown, so neither that later change nor this answer is lost.
 */
function mergeAccepted(convId: string, taskId: string, answer: TaskRecord, fields: readonly TaskField[]): void {
  changeTaskLists((s) => {
    const shown = findTask(s, convId, taskId);
    if (!shown) return {};
    const merged = { ...shown } as Rec;
    for (const key of fields.flatMap((f) => RECORD_KEYS[f])) merged[key] = (answer as Rec)[key] ?? null;
    return placeTask(s, convId, merged as TaskRecord, true);
  });
}

/** Changes one field of a task; the answer goes to the list that matches its status. */
export async function patchTask(convId: string, taskId: string, patch: Rec): Promise<TaskRecord | null> {
  if (!tasksOn()) return null;
  const st = taskSession();
  const fields = patchFields(patch);
  const turn = st.takeTurn(taskId, fields);
  try {
    const task = (await api.patchTask(taskId, patch)) as TaskRecord;
    if (turn.latest()) changeTaskLists((s) => placeTask(s, convId, task));
    else if (turn.latestFor()) mergeAccepted(convId, taskId, task, fields);
    if (st.life.alive) scheduleTaskCounts();
    return task;
  } catch (error) {
    if (st.life.alive) showToast(taskErrorText(error, 'other'));
    return null;
  }
}

/**
 * Reads one task again and puts it in the list of its status, unless the task was changed here
 * while it was read; failures are ignored.
 */
export async function refreshTask(convId: string, taskId: string): Promise<void> {
  if (!tasksOn()) return;
  const unchanged = taskSession().unchangedFromNow(taskId);
  try {
    const task = (await api.task(taskId)) as TaskRecord;
    if (unchanged()) changeTaskLists((s) => placeTask(s, convId, task));
  } catch {
    // The list keeps what it showed.
  }
}

type Snapshot = Pick<AppState, 'tasksOpen' | 'tasksDone' | 'myTasks'>;
const snapshot = (s: AppState): Snapshot => ({ tasksOpen: s.tasksOpen, tasksDone: s.tasksDone, myTasks: s.myTasks });

/**
 * Completes or reopens a task at once. The server's refusal puts back the status it changed, where
 * the task stood, and nothing else: a due date or title the server accepted meanwhile stays.
 */
export async function setTaskStatus(convId: string, taskId: string, status: 'open' | 'done'): Promise<boolean> {
  if (!tasksOn()) return false;
  const st = taskSession();
  const before = snapshot(getState());
  const old = findTask(getState(), convId, taskId);
  const turn = st.takeTurn(taskId, STATUS_FIELDS);
  const wrote: Partial<TaskRecord> = { status, completedAt: status === 'done' ? new Date().toISOString() : null };
  if (old) changeTaskLists((s) => placeTask(s, convId, { ...old, ...wrote }, true));
  try {
    const task = (await api.setTaskStatus(taskId, status)) as TaskRecord;
    if (turn.latest()) changeTaskLists((s) => placeTask(s, convId, task, true));
    else if (turn.latestFor()) mergeAccepted(convId, taskId, task, STATUS_FIELDS);
    if (st.life.alive) scheduleTaskCounts();
    return true;
  } catch (error) {
    if (!st.life.alive) return false;
    if (old && turn.latestFor()) {
      const was: Partial<TaskRecord> = { status: old.status, completedAt: old.completedAt ?? null };
      changeTaskLists((s) =>
        rollBack(s, before, convId, taskId, (now) => ({ ...now, ...rollbackFields(now, was, wrote) })),
      );
    }
    showToast(taskErrorText(error, 'other'));
    return false;
  }
}

/**
 * One list with a task as it stood before a refused change: removed, and put back after the task
 * that preceded it then (or where it stood, when that one is gone). Other tasks keep what changed
 * meanwhile. A list that was not loaded stays as it is.
 */
function listBack(now: TaskRecord[] | undefined, then: TaskRecord[] | undefined, taskId: string, record: TaskRecord) {
  if (!now) return now;
  const rest = now.filter((x) => x.id !== taskId);
  const at = then?.findIndex((x) => x.id === taskId) ?? -1;
  if (!then || at < 0) return rest;
  const prev = at > 0 ? rest.findIndex((x) => x.id === then[at - 1].id) : -1;
  const index = at === 0 ? 0 : prev >= 0 ? prev + 1 : Math.min(at, rest.length);
  return [...rest.slice(0, index), record, ...rest.slice(index)];
}

/**
 * The lists with only the refused change's task put back where it stood before; `record` gives
 * the task to put back from the one shown now (by default, the task as it was).
 */
function rollBack(
  s: AppState,
  before: Snapshot,
  convId: string,
  taskId: string,
  record?: (now: TaskRecord) => TaskRecord,
): Partial<AppState> {
  const then =
    before.tasksOpen[convId]?.find((x) => x.id === taskId) ??
    before.tasksDone[convId]?.find((x) => x.id === taskId) ??
    before.myTasks?.find((x) => x.id === taskId);
  const shown = findTask(s, convId, taskId);
  const task = then && (record && shown ? record(shown) : then);
  const back = (now: Record<string, TaskRecord[]>, was: Record<string, TaskRecord[]>) => {
    const list = task ? listBack(now[convId], was[convId], taskId, task) : now[convId];
    return list ? { ...now, [convId]: list } : now;
  };
  return {
    tasksOpen: back(s.tasksOpen, before.tasksOpen),
    tasksDone: back(s.tasksDone, before.tasksDone),
    myTasks: (task && listBack(s.myTasks ?? undefined, before.myTasks ?? undefined, taskId, task)) ?? s.myTasks,
  };
}

/** Removes a task at once; a refusal puts the three lists back as they were. */
export async function deleteTask(convId: string, taskId: string): Promise<boolean> {
  if (!tasksOn()) return false;
  const st = taskSession();
  const before = snapshot(getState());
  const turn = st.takeTurn(taskId, ALL_FIELDS);
  changeTaskLists((s) => ({
    tasksOpen: s.tasksOpen[convId]
      ? { ...s.tasksOpen, [convId]: s.tasksOpen[convId].filter((x) => x.id !== taskId) }
      : s.tasksOpen,
    tasksDone: s.tasksDone[convId]
      ? { ...s.tasksDone, [convId]: s.tasksDone[convId].filter((x) => x.id !== taskId) }
      : s.tasksDone,
    myTasks: s.myTasks ? s.myTasks.filter((x) => x.id !== taskId) : null,
  }));
  try {
    await api.deleteTask(taskId);
    if (st.life.alive) scheduleTaskCounts();
    return true;
  } catch (error) {
    if (!st.life.alive) return false;
    if (turn.latest()) changeTaskLists((s) => rollBack(s, before, convId, taskId));
    showToast(taskErrorText(error, 'other'));
    return false;
  }
}

/** Brings a deleted task back. */
export async function restoreTask(convId: string, taskId: string): Promise<boolean> {
  if (!tasksOn()) return false;
  const st = taskSession();
  const turn = st.takeTurn(taskId, ALL_FIELDS);
  try {
    const task = (await api.restoreTask(taskId)) as TaskRecord;
    if (turn.latest()) changeTaskLists((s) => placeTask(s, convId, task));
    if (st.life.alive) scheduleTaskCounts();
    return true;
  } catch (error) {
    if (st.life.alive) showToast(taskErrorText(error, 'other'));
    return false;
  }
}

// ---- the panel ----

/**
 * Shows a chat's tasks in its detail panel, optionally highlighting one task. That the task is
 * gone is said only in that chat's panel: lists that answer after the user moved on say nothing.
 */
export async function openTasksPanel(convId: string, taskId?: string): Promise<void> {
  if (!tasksOn()) return;
  // Selecting goes through the chat list's own step: messages load, read marks go out, and the
  // previous chat's reply quote, edit and search are left behind.
  if (getState().sel !== convId) selectChat(convId);
  openTasksDetail(taskId ? { taskId, nonce: Date.now() } : null);
  const panelOf = () => {
    const s = getState();
    return s.sel === convId && s.tab === 'chats' && s.detailOpen ? convId : null;
  };
  const shown = claimContext(panelOf);
  await Promise.allSettled([fetchConvTasks(convId, true), fetchDoneTasks(convId)]);
  if (!taskId || !shown.current || panelOf() === null) return;
  const after = getState();
  const loaded = after.tasksOpen[convId] && after.tasksState[convId] !== 'error';
  const listed = [...(after.tasksOpen[convId] ?? []), ...(after.tasksDone[convId] ?? [])].some((x) => x.id === taskId);
  if (loaded && !listed) noteTaskGone();
}

export function clearTaskHighlight(): void {
  setTaskHighlight(null);
}

// ---- the tasks tab ----

/** Loads the tasks tab (or its next page). */
export function fetchMyTasks(force = false, more = false): Promise<void> {
  if (!tasksOn()) return Promise.resolve();
  const s = getState();
  if (more && !s.myTasksCursor) return Promise.resolve();
  if (!force && !more && s.myTasks && !s.myTasksStale && s.myTasksState !== 'error') return Promise.resolve();
  const st = taskSession();
  return st.meGate.run('me', force || more, async (current) => {
    const { myTasksRole: role, myTasksShowDone: showDone, myTasksCursor: cursor } = getState();
    const since = st.turn;
    startMyTasksLoad(!more);
    try {
      const reply = await api.meTasks({
        role,
        status: showDone ? 'all' : 'open',
        cursor: more ? cursor : undefined,
        limit: TASK_PAGE,
      });
      const now = getState();
      if (!current() || now.myTasksRole !== role || now.myTasksShowDone !== showDone) return;
      const items = withChangesSince(st, asTasks(reply.items), now.myTasks ?? undefined, since);
      setMyTasksPage(uniqueTasks(more ? [...(now.myTasks ?? []), ...items] : items), reply.nextCursor ?? null);
    } catch {
      if (current()) setMyTasksLoadState('error');
    }
  });
}

function resetMyTasks(filter: Partial<Pick<AppState, 'myTasksRole' | 'myTasksShowDone'>>): void {
  setMyTasksFilter(filter);
  taskSession().meGate.invalidate('me');
  void fetchMyTasks(true);
}

export function setMyTasksRole(role: 'assignee' | 'creator'): void {
  if (getState().myTasksRole !== role) resetMyTasks({ myTasksRole: role });
}

export function setMyTasksShowDone(on: boolean): void {
  if (getState().myTasksShowDone !== on) resetMyTasks({ myTasksShowDone: on });
}

// ---- counts and the badge ----

function persistSeen(at: string): void {
  try {
    localStorage.setItem(TASKS_SEEN_KEY, at);
  } catch {
    // Kept in memory for this run.
  }
  setTasksSeenAt(at);
}

/** The later of the seen time and the counts' server time, or null when that one is no time. */
export function nextSeenAt(seenAt: string | null, serverTime: unknown): string | null {
  const server = typeof serverTime === 'string' ? Date.parse(serverTime) : NaN;
  if (Number.isNaN(server)) return null;
  const seen = seenAt ? Date.parse(seenAt) : NaN;
  return !Number.isNaN(seen) && seen > server ? seenAt : (serverTime as string);
}

const shownAndSeen = (s: AppState) => s.tab === 'tasks' && canSeeWindow(s);

/** Asks the server how many tasks changed since the seen time. */
export async function fetchTaskCounts(): Promise<void> {
  const s = getState();
  if (!s.authed || !tasksOn(s)) return;
  const since = s.tasksSeenAt;
  const { life } = taskSession();
  try {
    const reply = await api.meTaskCounts(since);
    if (!life.alive) return;
    const counts = { serverTime: String(reply.serverTime), changedSince: Number(reply.changedSince) || 0, since };
    setTaskCounts(counts);
    if (since === null && !Number.isNaN(Date.parse(counts.serverTime))) persistSeen(counts.serverTime);
    if (shownAndSeen(getState())) {
      const at = nextSeenAt(getState().tasksSeenAt, counts.serverTime);
      if (at) persistSeen(at);
      setTaskCounts({ ...counts, changedSince: 0 });
    }
  } catch {
    // A failed count leaves the badge as it was.
  }
}

/** The window gained the focus: the counts soon, and the tasks tab at once when it shows. */
export function onTaskFocus(): void {
  if (!tasksOn()) return;
  scheduleTaskCounts();
  if (getState().tab !== 'tasks') return;
  void fetchMyTasks(true);
  void markTasksSeen();
}

/** Refreshes the counts 400 ms after the last task change. */
export function scheduleTaskCounts(): void {
  taskSession().scheduleCounts(() => void fetchTaskCounts());
}

/** The rail badge of the tasks tab: changes since the seen time, counted since that time. */
export function taskBadge(s: AppState): number {
  const c = s.taskCounts;
  if (!c || c.changedSince <= 0) return 0;
  if (!c.since) return 0;
  if (s.tasksSeenAt && Date.parse(c.since) < Date.parse(s.tasksSeenAt)) return 0;
  return c.changedSince;
}

/** Marks the tasks seen while the tab is shown in a focused, unlocked window. */
export async function markTasksSeen(): Promise<void> {
  const s = getState();
  if (!s.authed || !tasksOn(s) || !canSeeWindow(s)) return;
  const at = s.taskCounts ? nextSeenAt(s.tasksSeenAt, s.taskCounts.serverTime) : null;
  if (at) {
    persistSeen(at);
    clearTaskChanges();
    scheduleTaskCounts();
    return;
  }
  const { life } = taskSession();
  await fetchTaskCounts();
  const after = getState();
  if (!life.alive || after.tab !== 'tasks' || !after.taskCounts) return;
  const later = nextSeenAt(after.tasksSeenAt, after.taskCounts.serverTime);
  if (later) persistSeen(later);
}

/** After a change of the tenant's policies: counts when tasks are on, else every task key cleared. */
export function onTaskPolicy(): void {
  if (tasksOn()) {
    void fetchTaskCounts();
    return;
  }
  const st = taskSession();
  st.chatGate.invalidate();
  st.meGate.invalidate();
  st.invalidateDone();
  dropAllTasks();
}
