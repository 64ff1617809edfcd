// Shared by the task tests: a task as the server sends it, a signed-in store with tasks on, and the
// tasks tab's role switch that the browser tests drive.
import type { AppState, TaskRecord } from '../../store';
import { signedInStore } from '../../conversations/testSupport';

export { setMyTasksRole } from './tasks';

/** An open task of chat "c1" named after its id, unless `over` says otherwise. */
export const taskRecord = (id: string, over: Partial<TaskRecord> = {}): TaskRecord => ({
  id,
  conversationId: 'c1',
  title: id,
  status: 'open',
  createdAt: '2026-12-01T10:00:00Z',
  ...over,
});

/** A signed-in main window whose workspace offers tasks. */
export const signedInWithTasks = (state: Partial<AppState>) =>
  signedInStore({ tenant: { name: 'Acme', policies: { tasksEnabled: true } } as never, ...state });
