// The context menu of a card in a chat's tasks panel.
import { useTranslation } from 'react-i18next';
import { MenuRow } from '../../ui/components';
import { isOnline, useAppStore, type TaskRecord } from '../../store';
import { AssignToMeRow } from './AssignToMeRow';

export function TaskMenu(props: {
  task: TaskRecord;
  onClose: () => void;
  onEdit: () => void;
  onToggle: () => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation('chat');
  const online = useAppStore((s) => isOnline(s.conn));
  const { task } = props;
  const run = (action: () => void) => () => {
    props.onClose();
    action();
  };
  return (
    <>
      <MenuRow
        label={task.status === 'done' ? t('tasks.reopen') : t('tasks.complete')}
        disabled={!online}
        onPress={run(props.onToggle)}
      />
      <MenuRow label={t('action.edit')} onPress={run(props.onEdit)} />
      <AssignToMeRow task={task} onClose={props.onClose} />
      <MenuRow label={t('tasks.delete')} danger onPress={run(props.onDelete)} />
    </>
  );
}
