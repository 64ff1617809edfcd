// The store keys of tasks, the activity feed, the directory, the search bar and the detail panel,
// merged into the application store beside the conversation keys.

export type TaskRecord = Record<string, unknown> & {
  id: string;
  conversationId: string;
  title: string;
  status: 'open' | 'done' | string;
};

export type LoadState = 'loading' | 'idle' | 'error';

export interface TaskPopoverRecord {
  convId: string;
  clientTaskId: string;
  pos: { x: number; y: number };
  initialTitle: string;
  originSeq?: number;
  originLabel?: string;
  suggestAssignee?: string;
}

export interface TaskCounts {
  serverTime: string;
  changedSince: number;
  since: string | null;
}

export interface ActivityRow {
  id: string;
  verb: string;
  actorIds: string[];
  actorNames: string[];
  actorCount: number;
  emoji?: string | null;
  convId: string;
  messageId?: string | null;
  messageSeq?: number | null;
  eventAt: string;
  readAt: string | null;
}

export type ActivityFilter = 'all' | 'unread' | 'mentions';
export type DetailTab = 'info' | 'tasks' | 'members' | 'media';

export interface WorkspaceState {
  // tasks
  tasksOpen: Record<string, TaskRecord[]>;
  tasksDone: Record<string, TaskRecord[]>;
  tasksDoneCursor: Record<string, string | null>;
  tasksState: Record<string, LoadState>;
  tasksDoneState: Record<string, LoadState>;
  taskPopover: TaskPopoverRecord | null;
  taskHighlight: { taskId: string; nonce: number } | null;
  taskGoneNotice: number;
  myTasks: TaskRecord[] | null;
  myTasksCursor: string | null;
  myTasksState: LoadState;
  myTasksStale: boolean;
  myTasksRole: 'assignee' | 'creator';
  myTasksShowDone: boolean;
  taskCounts: TaskCounts | null;
  tasksSeenAt: string | null;
  // activity
  activityRows: ActivityRow[];
  activityUnread: number;
  activityCursor: string | null;
  activityFilter: ActivityFilter;
  activityLoading: boolean;
  // directory
  dirState: 'loading' | 'loaded' | 'error';
  dirSel: string | null;
  // search bar and detail panel
  searchScope: 'chat' | 'global';
  detailInitialTab: DetailTab | null;
  detailTabNonce: number;
  detailActiveTab: DetailTab | null;
}

export const TASKS_SEEN_KEY = 'varnela.tasksSeenAt';

/** The stored seen time of tasks; a value that is not a time reads as null. */
export function readTasksSeenAt(): string | null {
  try {
    const value = localStorage.getItem(TASKS_SEEN_KEY);
    return value && !Number.isNaN(Date.parse(value)) ? value : null;
  } catch {
    return null;
  }
}

export function initialWorkspaceState(): WorkspaceState {
  return {
    tasksOpen: {},
    tasksDone: {},
    tasksDoneCursor: {},
    tasksState: {},
    tasksDoneState: {},
    taskPopover: null,
    taskHighlight: null,
    taskGoneNotice: 0,
    myTasks: null,
    myTasksCursor: null,
    myTasksState: 'idle',
    myTasksStale: false,
    myTasksRole: 'assignee',
    myTasksShowDone: false,
    taskCounts: null,
    tasksSeenAt: readTasksSeenAt(),
    activityRows: [],
    activityUnread: 0,
    activityCursor: null,
    activityFilter: 'all',
    activityLoading: false,
    dirState: 'loading',
    dirSel: null,
    searchScope: 'chat',
    detailInitialTab: null,
    detailTabNonce: 0,
    detailActiveTab: null,
  };
}
