// The context menu of a row of the tasks tab.
import { useTranslation } from 'react-i18next';
import { MenuRow } from '../../ui/components';
import type { TaskRecord } from '../../store';
import { openTasksPanel } from './tasks';
import { AssignToMeRow } from './AssignToMeRow';
import { DueRows } from './DueRows';

export function MyTaskMenu(props: {
  task: TaskRecord;
  onClose: () => void;
  onToggle: () => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation('chat');
  const { task } = props;
  const open = task.status !== 'done';
  const run = (action: () => void) => () => {
    props.onClose();
    action();
  };
  return (
    <>
      <MenuRow label={open ? t('tasks.complete') : t('tasks.reopen')} onPress={run(props.onToggle)} />
      <MenuRow label={t('myTasks.goToChat')} onPress={run(() => void openTasksPanel(task.conversationId, task.id))} />
      {open && <AssignToMeRow task={task} onClose={props.onClose} />}
      {open && <DueRows task={task} prefix={`${t('tasks.due')}: `} onDone={props.onClose} />}
      <MenuRow label={t('tasks.delete')} danger onPress={run(props.onDelete)} />
    </>
  );
}
