// Tasks: the data of each chat's tasks and of the tasks tab, their rules and their views. This is
// what the main window and the other features use of it; the rest stays inside.
import { addWorkspaceHooks } from '../../conversations';
import { onServerEvent } from '../../realtime';
import {
  fetchTaskCounts,
  invalidateConvTasks,
  onTaskFocus,
  onTaskPolicy,
  onTaskSyncHint,
  refreshAllTasks,
} from './tasks';

// Whether the workspace offers tasks, the rail's badge, and a task's title taken from a message.
export { taskBadge, tasksOn } from './tasks';
export { titleFromMessage } from './taskRecords';

// The tasks' data: the lists and counts, and making and changing a task.
export { createTask, fetchDoneTasks, fetchMyTasks, fetchTaskCounts, patchTask, setTaskStatus } from './tasks';

// Opening a chat's tasks panel, the task popover and a new task for the selected chat.
export { newTaskForSelected, openTaskPopover, openTasksPanel } from './tasks';

// The views: a chat's task strip and panel, the task popover and the tasks tab.
export { TaskStrip } from './TaskStrip';
export { ConvTasksPanel } from './ConvTasksPanel';
export { TaskPopover } from './TaskPopover';
export { MyTasksView } from './MyTasksView';

let installed: (() => void) | null = null;

/** Joins tasks to the boot and the realtime events; once. What a session kept ends with it. */
export function installTasks(): void {
  if (installed) return;
  installed = addWorkspaceHooks({
    onBooted: () => void fetchTaskCounts(),
    onFocused: onTaskFocus,
    onTasksChanged: invalidateConvTasks,
    onPoliciesUpdated: onTaskPolicy,
  });
  onServerEvent('conn:ready', () => refreshAllTasks());
  onServerEvent('sync:hint', onTaskSyncHint);
}
