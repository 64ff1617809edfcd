// The quick due dates of a task as menu rows.
import { useTranslation } from 'react-i18next';
import { MenuRow } from '../../ui/components';
import type { TaskRecord } from '../../store';
import { dueChoices } from './dueDates';
import { patchTask } from './tasks';

/** The quick due dates of an open task as menu rows (the current one marked), and "Tarih yok" when it has one. */
export function DueRows(props: { task: TaskRecord; prefix?: string; onDone: () => void }) {
  const { t } = useTranslation('chat');
  const { task } = props;
  const pick = (dueDate: string | null) => () => {
    props.onDone();
    void patchTask(task.conversationId, task.id, { dueDate });
  };
  return (
    <>
      {dueChoices().map((c) => (
        <MenuRow
          key={c.key}
          label={`${props.prefix ?? ''}${c.label}`}
          active={task.dueDate === c.date}
          onPress={pick(c.date)}
        />
      ))}
      {!!task.dueDate && <MenuRow label={t('tasks.noDue')} onPress={pick(null)} />}
    </>
  );
}
