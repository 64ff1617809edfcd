// The popover that makes a new task, at the position it was opened at.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, ContextMenu, MenuRow, TextInput } from '../../ui/components';
import { getState, isOnline, useAppStore } from '../../store';
import { fetchMembers } from '../../conversations';
import { dueChoices } from './dueDates';
import { assigneeCandidates, TASK_TEXT_MAX } from './taskRecords';
import { closeTaskPopover, createTask } from './tasks';
import { Chip } from './Chip';
import { ChipSection } from './ChipSection';
import { DatePick } from './DatePick';
import { MonthCalendar } from './MonthCalendar';
import { useNameOf } from './useNameOf';
import styles from './TaskPopover.module.css';

/** The new-task popover at its position. */
export function TaskPopover() {
  const { t } = useTranslation('chat');
  const pop = useAppStore((s) => s.taskPopover);
  const chat = useAppStore((s) => (pop ? (s.chats.find((c) => c.id === pop.convId) ?? null) : null));
  const members = useAppStore((s) => (pop ? s.groupMembers[pop.convId] : undefined));
  const myId = useAppStore((s) => s.me?.userId);
  const online = useAppStore((s) => isOnline(s.conn));
  const nameOf = useNameOf(pop?.convId ?? '');
  const [title, setTitle] = useState('');
  const [assignee, setAssignee] = useState<string | null>(null);
  const [due, setDue] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [calendar, setCalendar] = useState(false);
  // The popover whose task is being created: a popover opened since is not held up by it.
  const [creatingId, setCreatingId] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const id = pop?.clientTaskId;
  // The popover belongs to the chat and tab it was opened over: once the user is elsewhere (a
  // notification click, Ctrl+↓, another tab) it closes, so no task goes to the chat left behind.
  const place = useAppStore((s) => `${s.tab}\u0000${s.sel ?? ''}`);
  const openedAt = useRef<{ id: string; place: string } | null>(null);
  if (id && openedAt.current?.id !== id) openedAt.current = { id, place };
  const left = !!id && openedAt.current?.place !== place;
  useEffect(() => {
    if (left) closeTaskPopover();
  }, [left]);
  useEffect(() => {
    if (!pop) return;
    setTitle(pop.initialTitle);
    setAssignee(null);
    setDue(null);
    setPicking(false);
    setCalendar(false);
    const el = field.current;
    if (el) {
      el.focus();
      if (pop.initialTitle) el.select();
    }
    if (chat?.type === 'group') void fetchMembers(pop.convId).catch(() => {});
    // Only a new popover resets the form.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  if (!pop || left) return null;
  const candidates = assigneeCandidates(myId, chat, members, pop.suggestAssignee);
  const creating = creatingId !== null && creatingId === id;
  const canCreate = title.trim() !== '' && !creating && online;
  // The answer closes the popover it was asked from, never one opened after that one was closed.
  const create = async () => {
    if (!canCreate) return;
    const asked = pop.clientTaskId;
    setCreatingId(asked);
    const task = await createTask({
      clientTaskId: pop.clientTaskId,
      title: title.trim(),
      ...(due ? { dueDate: due } : {}),
      ...(assignee ? { assigneeUserId: assignee } : {}),
      ...(pop.originSeq !== undefined ? { originSeq: pop.originSeq } : {}),
    });
    setCreatingId((now) => (now === asked ? null : now));
    if (task && getState().taskPopover?.clientTaskId === asked) closeTaskPopover();
  };
  const groupPick = chat?.type === 'group' && assignee && !candidates.some((c) => c.userId === assignee);
  return (
    <ContextMenu position={pop.pos} onClose={closeTaskPopover} minWidth={300} closeOnScroll={false}>
      <div data-testid="task-popover" className={styles.popover}>
        <TextInput
          ref={field}
          value={title}
          maxLength={TASK_TEXT_MAX}
          placeholder={t('tasks.titlePlaceholder')}
          aria-label={t('tasks.titlePlaceholder')}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void create();
            }
          }}
        />
        <ChipSection label={t('tasks.assignee')}>
          {candidates.map((c) => (
            <Chip
              key={c.userId}
              label={nameOf(c.userId) || '—'}
              on={assignee === c.userId}
              onPress={() => setAssignee(assignee === c.userId ? null : c.userId)}
            />
          ))}
          {chat?.type === 'group' && (
            <Chip
              label={groupPick ? nameOf(assignee) : t('tasks.pickMember')}
              on={!!groupPick}
              onPress={() => setPicking(!picking)}
            />
          )}
        </ChipSection>
        {picking && (
          <div className={styles.choices}>
            {(members ?? []).map((m) => (
              <MenuRow
                key={String(m.userId)}
                label={String(m.name ?? '')}
                active={assignee === m.userId}
                onPress={() => {
                  setAssignee(String(m.userId));
                  setPicking(false);
                }}
              />
            ))}
          </div>
        )}
        <ChipSection label={t('tasks.due')}>
          {dueChoices().map((c) => (
            <Chip
              key={c.key}
              label={c.label}
              on={due === c.date}
              onPress={() => setDue(due === c.date ? null : c.date)}
            />
          ))}
          <DatePick value={due} open={calendar} onToggle={() => setCalendar(!calendar)} />
          {due && <Chip label={t('tasks.noDue')} onPress={() => setDue(null)} />}
        </ChipSection>
        {calendar && (
          <MonthCalendar
            value={due}
            onPick={(date) => {
              setDue(date);
              setCalendar(false);
            }}
          />
        )}
        {pop.originLabel && <div className={styles.origin}>{pop.originLabel}</div>}
        {!online && <div className={styles.offline}>{t('tasks.offline')}</div>}
        <Button label={t('tasks.create')} disabled={!canCreate} onClick={() => void create()} />
      </div>
    </ContextMenu>
  );
}
