// The task detail of a chat's tasks panel: every field of one task, edited in place.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft } from 'lucide-react';
import { Button, MenuRow, TextArea, TextInput, buttonProps, cx } from '../../ui/components';
import { isOnline, useAppStore, type ChatItem, type TaskRecord } from '../../store';
import { fetchMembers, listTime, openChatAtSeq } from '../../conversations';
import { dueChoices, dueLabel } from './dueDates';
import { assigneeCandidates, assigneeOf, TASK_TEXT_MAX } from './taskRecords';
import { patchTask, refreshTask, setTaskStatus } from './tasks';
import { Chip } from './Chip';
import { useNameOf } from './useNameOf';
import styles from './TaskDetail.module.css';

const FIELD_NAMES: Record<string, string> = {
  created: 'evCreated',
  assigned: 'evAssigned',
  unassigned: 'evUnassigned',
  status_changed: 'evStatus',
  due_changed: 'evDue',
  title_changed: 'evTitle',
  description_changed: 'evNote',
  restored: 'evRestored',
};

export function TaskDetail(props: { chat: ChatItem; task: TaskRecord; onBack: () => void; onDelete: () => void }) {
  const { t } = useTranslation('chat');
  const { chat, task } = props;
  const online = useAppStore((s) => isOnline(s.conn));
  const myId = useAppStore((s) => s.me?.userId);
  const members = useAppStore((s) => s.groupMembers[chat.id]);
  const nameOf = useNameOf(chat.id);
  // What the user typed and has not yet seen answered; null follows the task as it stands, so
  // another person's edit shows and a field only visited sends nothing.
  const [titleDraft, setTitleDraft] = useState<string | null>(null);
  const [noteDraft, setNoteDraft] = useState<string | null>(null);
  const storedNote = typeof task.description === 'string' ? task.description : '';
  const title = titleDraft ?? task.title;
  const note = noteDraft ?? storedNote;
  const [unfold, setUnfold] = useState<'assignee' | 'due' | null>(null);
  useEffect(() => {
    void refreshTask(chat.id, task.id);
    if (chat.type === 'group') void fetchMembers(chat.id).catch(() => {});
  }, [chat.id, chat.type, task.id]);
  const done = task.status === 'done';
  const assignee = assigneeOf(task);
  // Sends a typed draft once; the field follows the task again when the answer (or refusal) is in.
  const save = (
    draft: string | null,
    clear: (sent: string) => void,
    patch: (text: string) => Record<string, unknown> | null,
  ) => {
    if (draft === null) return;
    const body = patch(draft);
    if (!body) return clear(draft);
    void patchTask(chat.id, task.id, body).finally(() => clear(draft));
  };
  const clearTitle = (sent: string) => setTitleDraft((d) => (d === sent ? null : d));
  const clearNote = (sent: string) => setNoteDraft((d) => (d === sent ? null : d));
  const saveTitle = () =>
    save(titleDraft, clearTitle, (text) => {
      const next = text.trim();
      return next && next !== task.title ? { title: next } : null;
    });
  const saveNote = () =>
    save(noteDraft, clearNote, (text) => {
      const next = text.trim() ? text : null;
      return next !== (task.description ?? null) && text !== storedNote ? { description: next } : null;
    });
  const last = task.lastEvent as { event?: string; actorUserId?: string; at?: string } | null | undefined;
  const row = (label: string, value: React.ReactNode, onPress?: () => void) => (
    <div {...(onPress ? buttonProps(onPress) : {})} className={cx(styles.row, onPress && styles.pressable)}>
      <span className={styles.rowLabel}>{label}</span>
      <span className={styles.rowValue}>{value}</span>
    </div>
  );
  return (
    <div data-testid="task-detail" className={styles.detail}>
      <div className={styles.head}>
        <span {...buttonProps(props.onBack, t('tasks.detailTitle'))} className={styles.back}>
          <ArrowLeft size={16} aria-hidden="true" />
        </span>
        <span className={styles.headTitle}>{t('tasks.detailTitle')}</span>
      </div>
      <TextInput
        value={title}
        maxLength={TASK_TEXT_MAX}
        aria-label={t('tasks.titlePlaceholder')}
        onChange={(e) => setTitleDraft(e.target.value)}
        onBlur={saveTitle}
        onKeyDown={(e) => e.key === 'Enter' && (e.target as HTMLInputElement).blur()}
      />
      <div className={styles.section}>
        <Button
          variant={done ? 'ghost' : 'primary'}
          label={done ? t('tasks.reopen') : t('tasks.complete')}
          disabled={!online}
          onClick={() => void setTaskStatus(chat.id, task.id, done ? 'open' : 'done')}
        />
      </div>
      {row(t('tasks.assignee'), assignee ? nameOf(assignee) : t('tasks.unassigned'), () =>
        setUnfold(unfold === 'assignee' ? null : 'assignee'),
      )}
      {unfold === 'assignee' && (
        <div className={styles.rows}>
          {assigneeCandidates(myId, chat, members).map((c) => (
            <MenuRow
              key={c.userId}
              label={nameOf(c.userId)}
              active={assignee === c.userId}
              onPress={() => {
                setUnfold(null);
                void patchTask(chat.id, task.id, { assigneeUserId: c.userId });
              }}
            />
          ))}
          <MenuRow
            label={t('tasks.unassigned')}
            active={!assignee}
            onPress={() => {
              setUnfold(null);
              void patchTask(chat.id, task.id, { assigneeUserId: null });
            }}
          />
        </div>
      )}
      {row(t('tasks.due'), dueLabel(task.dueDate)?.text ?? t('tasks.noDue'), () =>
        setUnfold(unfold === 'due' ? null : 'due'),
      )}
      {unfold === 'due' && (
        <div className={styles.chips}>
          {dueChoices().map((c) => (
            <Chip
              key={c.key}
              label={c.label}
              on={task.dueDate === c.date}
              onPress={() => {
                setUnfold(null);
                void patchTask(chat.id, task.id, { dueDate: c.date });
              }}
            />
          ))}
          <Chip
            label={t('tasks.noDue')}
            on={!task.dueDate}
            onPress={() => {
              setUnfold(null);
              void patchTask(chat.id, task.id, { dueDate: null });
            }}
          />
        </div>
      )}
      <div className={styles.label}>{t('tasks.note')}</div>
      <TextArea
        rows={3}
        value={note}
        maxLength={TASK_TEXT_MAX}
        placeholder={t('tasks.notePlaceholder')}
        onChange={(e) => setNoteDraft(e.target.value)}
        onBlur={saveNote}
      />
      {typeof task.originSeq === 'number' &&
        row(
          t('tasks.sourceMessage'),
          <span className={styles.link}>{t('tasks.goToMessage')}</span>,
          () => void openChatAtSeq(chat.id, task.originSeq as number),
        )}
      <div className={styles.meta}>
        {t('tasks.createdBy', { aktor: nameOf(String(task.createdBy ?? '')), tarih: listTime(task.createdAt) })}
      </div>
      {last?.event && FIELD_NAMES[last.event] && (
        <div className={styles.metaNext}>
          {t('tasks.lastChange', {
            aktor: nameOf(last.actorUserId),
            alan: t(`tasks.${FIELD_NAMES[last.event]}`),
            zaman: listTime(last.at),
          })}
        </div>
      )}
      <div className={styles.actions}>
        <Button variant="danger" label={t('tasks.delete')} onClick={props.onDelete} />
      </div>
      {!online && <div className={styles.error}>{t('tasks.offline')}</div>}
    </div>
  );
}
