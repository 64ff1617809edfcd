// Completing, reopening and deleting from a task list, with the card's fade and the undo row.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { askConfirm, type TaskRecord } from '../../store';
import { deleteTask, restoreTask, setTaskStatus } from './tasks';
import type { UndoRecord } from './UndoRow';

const UNDO_MS = 5000;
const FADE_MS = 300;

/**
 * Completing or reopening from a card: the card fades for 300 ms, then the change is sent; a
 * completion or a deletion leaves an undo row for 5 s where the task stood in the list. `scope`
 * names what the list shows (a chat, the tasks tab): an answer that comes once it shows another
 * leaves no undo row there.
 */
export function useTaskActions(list: readonly TaskRecord[], scope: string) {
  const { t } = useTranslation('chat');
  const [fading, setFading] = useState<ReadonlySet<string>>(new Set());
  const [undo, setUndoState] = useState<UndoRecord | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const listRef = useRef(list);
  const scopeRef = useRef(scope);
  useEffect(() => {
    listRef.current = list;
    scopeRef.current = scope;
  });
  // The undo row of an answer, only while the list still shows the scope it was asked from.
  const undoIn = (asked: string, record: UndoRecord) => {
    if (scopeRef.current === asked) setUndo(record);
  };
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const setUndo = (record: UndoRecord | null) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = record ? setTimeout(() => setUndoState(null), UNDO_MS) : null;
    setUndoState(record);
  };
  const placeOf = (taskId: string) => {
    const at = listRef.current.findIndex((x) => x.id === taskId);
    return at > 0 ? listRef.current[at - 1].id : null;
  };
  const toggle = (task: TaskRecord) => {
    const convId = task.conversationId;
    const to = task.status === 'done' ? 'open' : 'done';
    const place = placeOf(task.id);
    const asked = scopeRef.current;
    setFading((f) => new Set([...f, task.id]));
    setTimeout(() => {
      setFading((f) => {
        const next = new Set(f);
        next.delete(task.id);
        return next;
      });
      void setTaskStatus(convId, task.id, to).then((ok) => {
        if (ok && to === 'done') undoIn(asked, { taskId: task.id, kind: 'done', place, task });
      });
    }, FADE_MS);
  };
  /** "Geri al": reopens the completed task or restores the deleted one. */
  const runUndo = (record: UndoRecord) => {
    setUndo(null);
    const convId = record.task.conversationId;
    if (record.kind === 'done') void setTaskStatus(convId, record.taskId, 'open');
    else void restoreTask(convId, record.taskId);
  };
  /** Deletes after the confirmation "Görevi sil"; `onConfirm` runs as it is confirmed. */
  const remove = (task: TaskRecord, onConfirm?: () => void) => {
    const place = placeOf(task.id);
    const asked = scopeRef.current;
    askConfirm({
      title: t('tasks.delete'),
      body: t('tasks.deleteBody'),
      actionLabel: t('tasks.delete'),
      onConfirm: () => {
        void deleteTask(task.conversationId, task.id).then((ok) => {
          if (ok) undoIn(asked, { taskId: task.id, kind: 'deleted', place, task });
        });
        onConfirm?.();
      },
    });
  };
  return { fading, undo, setUndo, toggle, runUndo, remove };
}
