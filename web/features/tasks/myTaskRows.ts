// The tasks tab's rows: the listed tasks grouped by chat, then one flat list for the virtualised
// list: group heads, done headings, task rows and the undo row, each with the space above it.
import type { TaskRecord } from '../../store';
import { compareDone, compareOpen, isRecentDone } from './taskRecords';
import type { UndoRecord } from './UndoRow';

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

export type MyTaskRow =
  | { kind: 'group'; key: string; group: TaskGroup }
  | { kind: 'doneHead'; key: string; count: number }
  | { kind: 'task'; key: string; task: TaskRecord }
  | { kind: 'undo'; key: string; undo: UndoRecord };

export interface PlacedRow {
  row: MyTaskRow;
  /** Pixels above the row: the space a stacked layout with margins would leave there. */
  gap: number;
}

// The margins the rows had when they were stacked in sections: a virtualised list measures each
// row by its box, so the space that collapsing margins left is given to the row as padding.
const EDGES: Record<MyTaskRow['kind'], { top: number; bottom: number }> = {
  group: { top: 0, bottom: 0 },
  task: { top: 3, bottom: 3 },
  undo: { top: 4, bottom: 4 },
  doneHead: { top: 8, bottom: 4 },
};
const LIST_TOP = 4;
const GROUP_END = 14;
/** Below the last row, after the space a group leaves. */
export const LIST_BOTTOM = 24;

/**
 * The rows of the grouped tasks in order, with the undo row where its task stood (at the top when
 * that place is gone), and the space under the last row.
 */
export function placeMyTaskRows(
  groups: readonly TaskGroup[],
  undo: UndoRecord | null,
): { rows: PlacedRow[]; trailing: number } {
  const rows: PlacedRow[] = [];
  let below: number | null = null;
  let groupEnded = false;
  const add = (row: MyTaskRow) => {
    const edge = EDGES[row.kind];
    const gap = below === null ? LIST_TOP + edge.top : Math.max(below, edge.top, groupEnded ? GROUP_END : 0);
    rows.push({ row, gap });
    below = edge.bottom;
    groupEnded = false;
  };
  const listed = new Set(groups.flatMap((g) => [...g.open, ...g.done].map((x) => x.id)));
  const undoRow = (u: UndoRecord): MyTaskRow => ({ kind: 'undo', key: `undo-${u.taskId}`, undo: u });
  if (undo && (undo.place === null || !listed.has(undo.place))) add(undoRow(undo));
  const addTask = (task: TaskRecord) => {
    add({ kind: 'task', key: task.id, task });
    if (undo && undo.place === task.id) add(undoRow(undo));
  };
  for (const group of groups) {
    if (group.open.length > 0) add({ kind: 'group', key: `group-${group.convId}`, group });
    group.open.forEach(addTask);
    if (group.done.length > 0) add({ kind: 'doneHead', key: `done-${group.convId}`, count: group.done.length });
    group.done.forEach(addTask);
    groupEnded = true;
  }
  const last: number = below ?? 0;
  return { rows, trailing: groupEnded ? Math.max(last, GROUP_END) : last };
}
