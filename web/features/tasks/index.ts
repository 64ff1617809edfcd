// Tasks: the data of each chat's tasks and of the tasks tab, their rules and their views.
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

export * from './dueDates';
export * from './taskRecords';
export * from './tasks';
export { TaskStrip } from './TaskStrip';
export { TaskPopover } from './TaskPopover';
export { ConvTasksPanel } from './ConvTasksPanel';
export { MyTasksView } from './MyTasksView';
export { groupMyTasks } from './myTaskRows';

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
