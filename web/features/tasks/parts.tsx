// Pieces the task views share: the round checkbox, the due label, the chip, the undo row, the
// placeholders, and the hooks for the people of a chat and the fading of a card.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Link2 } from 'lucide-react';
import { buttonProps } from '../../ui/components';
import type { ColourSet } from '../../ui/theme';
import { isOnline, useAppStore, type TaskRecord } from '../../store';
import { openChatAtSeq } from '../conversations';
import { dueLabel, personName } from './rules';
import { setTaskStatus } from './tasks';

export const UNDO_MS = 5000;
export const FADE_MS = 300;

/** Button properties for a control inside a clickable card: its presses stay its own. */
export function innerButtonProps(action: () => void, label?: string) {
  const base = buttonProps(action, label);
  return {
    ...base,
    onClick: (event: React.MouseEvent) => {
      event.stopPropagation();
      action();
    },
    onKeyDown: (event: React.KeyboardEvent) => {
      if (event.key === 'Enter' || event.key === ' ') event.stopPropagation();
      base.onKeyDown(event);
    },
  };
}

export function TaskCheck(props: { theme: ColourSet; task: TaskRecord; onToggle: () => void }) {
  const { t } = useTranslation('chat');
  const online = useAppStore((s) => isOnline(s.conn));
  const { theme, task } = props;
  const done = task.status === 'done';
  const label = done ? t('tasks.reopenAria', { baslik: task.title }) : t('tasks.completeAria', { baslik: task.title });
  return (
    <span
      {...innerButtonProps(() => {
        if (online) props.onToggle();
      }, label)}
      role="checkbox"
      aria-checked={done}
      aria-disabled={online ? undefined : true}
      style={{
        width: 18,
        height: 18,
        flexShrink: 0,
        borderRadius: 9,
        border: done ? 'none' : `1.5px solid ${theme.muted}`,
        background: done ? theme.brand : 'transparent',
        display: 'grid',
        placeItems: 'center',
        cursor: online ? 'pointer' : 'default',
        boxSizing: 'border-box',
      }}
    >
      {done && <Check size={12} color={theme.onBrand} strokeWidth={3} aria-hidden="true" />}
    </span>
  );
}

/** The link mark to a task's source message, when it was made from one. */
export function SourceLink(props: { theme: ColourSet; task: TaskRecord }) {
  const { t } = useTranslation('chat');
  const { task } = props;
  if (typeof task.originSeq !== 'number') return null;
  const seq = task.originSeq;
  return (
    <span
      {...innerButtonProps(() => void openChatAtSeq(task.conversationId, seq), t('tasks.goToMessage'))}
      title={t('tasks.goToMessage')}
      style={{ display: 'inline-flex', color: props.theme.brand, cursor: 'pointer' }}
    >
      <Link2 size={13} aria-hidden="true" />
    </span>
  );
}

export function DueText(props: { theme: ColourSet; dueDate: unknown }) {
  const label = dueLabel(props.dueDate);
  if (!label) return null;
  const colour =
    label.tone === 'danger' ? props.theme.danger : label.tone === 'brand' ? props.theme.brand : props.theme.text2;
  return (
    <span data-qa="task-due" style={{ color: colour, fontSize: 11.5, fontWeight: label.tone === 'plain' ? 400 : 600 }}>
      {label.text}
    </span>
  );
}

export function Chip(props: {
  theme: ColourSet;
  label: string;
  on?: boolean;
  onPress: () => void;
  disabled?: boolean;
  /** A handle for the tests that drive the real binary. */
  qa?: string;
}) {
  const { theme } = props;
  return (
    <span
      {...buttonProps(() => {
        if (!props.disabled) props.onPress();
      })}
      data-qa={props.qa}
      aria-pressed={props.on ? true : false}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        height: 26,
        padding: '0 10px',
        borderRadius: 13,
        fontSize: 12,
        cursor: props.disabled ? 'default' : 'pointer',
        opacity: props.disabled ? 0.55 : 1,
        whiteSpace: 'nowrap',
        background: props.on ? theme.brand : theme.brandSubtle,
        color: props.on ? theme.onBrand : theme.brand,
        fontWeight: props.on ? 600 : 500,
      }}
    >
      {props.label}
    </span>
  );
}

export interface UndoRecord {
  taskId: string;
  kind: 'done' | 'deleted';
  place: string | null;
  task: TaskRecord;
}

export function UndoRow(props: {
  theme: ColourSet;
  undo: UndoRecord;
  onUndo: () => void;
  /** Without margins of its own, in a list that spaces its rows. */
  flush?: boolean;
}) {
  const { t } = useTranslation('chat');
  const { theme } = props;
  return (
    <div
      data-qa="task-undo"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '8px 12px',
        margin: props.flush ? 0 : '4px 0',
        borderRadius: 10,
        border: `1px dashed ${theme.border}`,
        fontSize: 12.5,
        color: theme.text2,
      }}
    >
      <span style={{ flex: 1 }}>
        {props.undo.kind === 'done' ? t('tasks.completedGhost') : t('tasks.deletedGhost')}
      </span>
      <span {...buttonProps(props.onUndo)} style={{ color: theme.brand, fontWeight: 600, cursor: 'pointer' }}>
        {t('tasks.undo')}
      </span>
    </div>
  );
}

export function Placeholders(props: { theme: ColourSet; height?: number }) {
  return (
    <div data-qa="task-placeholders">
      {[0, 1, 2].map((i) => (
        <div
          key={i}
          style={{
            height: props.height ?? 44,
            margin: '6px 0',
            borderRadius: 10,
            background: props.theme.input,
            opacity: 0.7,
          }}
        />
      ))}
    </div>
  );
}

/** The name of a person for the task views of a chat. */
export function useNameOf(convId: string): (userId: string | null | undefined) => string {
  const myId = useAppStore((s) => s.me?.userId);
  const chat = useAppStore((s) => s.chats.find((c) => c.id === convId) ?? null);
  const members = useAppStore((s) => s.groupMembers[convId]);
  const directory = useAppStore((s) => s.directory);
  return useMemo(
    () => (userId: string | null | undefined) => personName(userId, { myId, chat, members, directory }),
    [myId, chat, members, directory],
  );
}

/**
 * Completing or reopening from a card: the card fades for 300 ms, then the change is sent; a
 * completion leaves an undo row for 5 s where the task stood.
 */
export function useTaskToggle(list: readonly TaskRecord[]) {
  const [fading, setFading] = useState<ReadonlySet<string>>(new Set());
  const [undo, setUndoState] = useState<UndoRecord | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const listRef = useRef(list);
  useEffect(() => {
    listRef.current = list;
  });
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
    setFading((f) => new Set([...f, task.id]));
    setTimeout(() => {
      setFading((f) => {
        const next = new Set(f);
        next.delete(task.id);
        return next;
      });
      void setTaskStatus(convId, task.id, to).then((ok) => {
        if (ok && to === 'done') setUndo({ taskId: task.id, kind: 'done', place, task });
      });
    }, FADE_MS);
  };
  return { fading, undo, setUndo, toggle, placeOf };
}
