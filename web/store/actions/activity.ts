// The actions of the activity feed: its rows, cursor, filter, loading mark and unread count.
import { setState } from '../appStore';
import type { ActivityFilter, ActivityRow } from '../workspaceState';

export function setActivityLoading(activityLoading: boolean): void {
  setState({ activityLoading });
}

/** The first page replaces the rows, with the server's unread count. */
export function setActivityFirstPage(rows: ActivityRow[], cursor: string | null, unread: number): void {
  setState({ activityRows: rows, activityCursor: cursor, activityUnread: unread });
}

/** A new filter empties the rows until its first page arrives. */
export function switchActivityFilter(filter: ActivityFilter): void {
  setState({ activityFilter: filter, activityRows: [], activityCursor: null, activityLoading: true });
}

/** Appends the rows of the next page that are not listed yet. */
export function appendActivityPage(rows: ActivityRow[], cursor: string | null): void {
  setState((s) => {
    const known = new Set(s.activityRows.map((r) => r.id));
    return { activityRows: [...s.activityRows, ...rows.filter((r) => !known.has(r.id))], activityCursor: cursor };
  });
}

export function setActivityRows(activityRows: ActivityRow[]): void {
  setState({ activityRows });
}

export function setActivityUnread(activityUnread: number): void {
  setState({ activityUnread });
}

/** Marks the unread rows among `ids` read at `at`, all rows when `ids` is null; answers how many changed. */
export function markActivityRowsRead(ids: ReadonlySet<string> | null, at: string): number {
  let changed = 0;
  setState((s) => ({
    activityRows: s.activityRows.map((r) => {
      if ((ids && !ids.has(r.id)) || r.readAt) return r;
      changed += 1;
      return { ...r, readAt: at };
    }),
  }));
  return changed;
}

/** Lowers the unread count by `by`, never below zero. */
export function lowerActivityUnread(by: number): void {
  setState((s) => ({ activityUnread: Math.max(0, s.activityUnread - by) }));
}
