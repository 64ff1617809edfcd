// "Bana ata" in a task's context menu.
import { useTranslation } from 'react-i18next';
import { MenuRow } from '../../ui/components';
import { useAppStore, type TaskRecord } from '../../store';
import { assigneeOf } from './taskRecords';
import { patchTask } from './tasks';

/** Assigns the task to the user and closes the menu; nothing when the user is its assignee. */
export function AssignToMeRow(props: { task: TaskRecord; onClose: () => void }) {
  const { t } = useTranslation('chat');
  const myId = useAppStore((s) => s.me?.userId);
  const { task } = props;
  if (!myId || assigneeOf(task) === myId) return null;
  return (
    <MenuRow
      label={t('tasks.assignToMe')}
      onPress={() => {
        props.onClose();
        void patchTask(task.conversationId, task.id, { assigneeUserId: myId });
      }}
    />
  );
}
