// The actions of tasks: the open and done lists of each chat, the tasks tab's list, the popover,
// the highlighted task in the panel, and the counts behind the rail's badge.
import { setState, type AppState } from '../appStore';
import type { LoadState, TaskCounts, TaskPopoverRecord, TaskRecord } from '../workspaceState';

/** The task lists a change of one task rewrites, and the chat's load state. */
export type TaskListsChange = Partial<Pick<AppState, 'tasksOpen' | 'tasksDone' | 'tasksState' | 'myTasks'>>;

export function setChatTasksState(convId: string, state: LoadState): void {
  setState((s) => ({ tasksState: { ...s.tasksState, [convId]: state } }));
}

/** A chat's open tasks, loaded. */
export function setChatOpenTasks(convId: string, tasks: TaskRecord[]): void {
  setState((s) => ({
    tasksOpen: { ...s.tasksOpen, [convId]: tasks },
    tasksState: { ...s.tasksState, [convId]: 'idle' },
  }));
}

export function setChatDoneState(convId: string, state: LoadState): void {
  setState((s) => ({ tasksDoneState: { ...s.tasksDoneState, [convId]: state } }));
}

/** A chat's done tasks, made from the list it has now, with the cursor of the next page. */
export function setChatDoneTasks(
  convId: string,
  tasks: (current: TaskRecord[] | undefined) => TaskRecord[],
  cursor: string | null,
): void {
  setState((s) => ({
    tasksDone: { ...s.tasksDone, [convId]: tasks(s.tasksDone[convId]) },
    tasksDoneCursor: { ...s.tasksDoneCursor, [convId]: cursor },
    tasksDoneState: { ...s.tasksDoneState, [convId]: 'idle' },
  }));
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

/** Forgets a chat's done tasks, and its open ones too unless `keepOpen`. */
export function forgetChatTasks(convId: string, keepOpen: boolean): void {
  setState((s) => ({
    tasksDone: without(s.tasksDone, convId),
    tasksDoneCursor: without(s.tasksDoneCursor, convId),
    tasksDoneState: without(s.tasksDoneState, convId),
    ...(keepOpen ? {} : { tasksOpen: without(s.tasksOpen, convId), tasksState: without(s.tasksState, convId) }),
  }));
}

/** Forgets the task lists of every chat. */
export function forgetAllChatTasks(): void {
  setState({ tasksOpen: {}, tasksDone: {}, tasksDoneCursor: {}, tasksState: {}, tasksDoneState: {} });
}

/** Rewrites the task lists in one step from the state they are in now. */
export function changeTaskLists(change: (s: AppState) => TaskListsChange): void {
  setState(change);
}

export function setTaskPopover(taskPopover: TaskPopoverRecord | null): void {
  setState({ taskPopover });
}

export function setTaskHighlight(taskHighlight: { taskId: string; nonce: number } | null): void {
  setState({ taskHighlight });
}

/** Shows the chats tab with its detail panel open on the tasks, highlighting a task when one is given. */
export function openTasksDetail(highlight: { taskId: string; nonce: number } | null): void {
  setState((s) => ({
    tab: 'chats',
    detailOpen: true,
    detailInitialTab: 'tasks',
    detailTabNonce: s.detailTabNonce + 1,
    ...(highlight ? { taskHighlight: highlight } : {}),
  }));
}

/** The highlighted task is not in the chat's lists: the notice says so and the highlight goes. */
export function noteTaskGone(): void {
  setState((s) => ({ taskGoneNotice: s.taskGoneNotice + 1, taskHighlight: null }));
}

export function markMyTasksStale(): void {
  setState({ myTasksStale: true });
}

/** The tasks tab's list starts loading; a first page also leaves it no longer stale. */
export function startMyTasksLoad(firstPage: boolean): void {
  setState({ myTasksState: 'loading', ...(firstPage ? { myTasksStale: false } : {}) });
}

/** The tasks tab's list, loaded, with the cursor of the next page. */
export function setMyTasksPage(myTasks: TaskRecord[], cursor: string | null): void {
  setState({ myTasks, myTasksCursor: cursor, myTasksState: 'idle' });
}

export function setMyTasksLoadState(myTasksState: LoadState): void {
  setState({ myTasksState });
}

/** A changed role or done filter of the tasks tab, whose list is then forgotten. */
export function setMyTasksFilter(filter: Partial<Pick<AppState, 'myTasksRole' | 'myTasksShowDone'>>): void {
  setState({ ...filter, myTasks: null, myTasksCursor: null, myTasksState: 'idle' });
}

export function setTasksSeenAt(tasksSeenAt: string): void {
  setState({ tasksSeenAt });
}

export function setTaskCounts(taskCounts: TaskCounts | null): void {
  setState({ taskCounts });
}

/** The counts keep their times and count no change. */
export function clearTaskChanges(): void {
  setState((s) => ({ taskCounts: s.taskCounts ? { ...s.taskCounts, changedSince: 0 } : null }));
}

/** Tasks are off: every task key cleared, and the tasks tab left for the chats. */
export function dropAllTasks(): void {
  setState((s) => ({
    ...(s.tab === 'tasks' ? { tab: 'chats' as const } : {}),
    tasksOpen: {},
    tasksDone: {},
    tasksDoneCursor: {},
    tasksState: {},
    tasksDoneState: {},
    myTasks: null,
    myTasksCursor: null,
    myTasksState: 'idle',
    myTasksStale: false,
    taskCounts: null,
  }));
}
