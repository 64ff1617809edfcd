// The link mark to a task's source message.
import { useTranslation } from 'react-i18next';
import { Link2 } from 'lucide-react';
import type { TaskRecord } from '../../store';
import { openChatAtSeq } from '../../conversations';
import { innerButtonProps } from './innerButtonProps';
import styles from './SourceLink.module.css';

/** Opens the chat at the message the task was made from; nothing when it was made from none. */
export function SourceLink(props: { task: TaskRecord }) {
  const { t } = useTranslation('chat');
  const { task } = props;
  if (typeof task.originSeq !== 'number') return null;
  const seq = task.originSeq;
  return (
    <span
      {...innerButtonProps(() => void openChatAtSeq(task.conversationId, seq), t('tasks.goToMessage'))}
      title={t('tasks.goToMessage')}
      className={styles.link}
    >
      <Link2 size={13} aria-hidden="true" />
    </span>
  );
}
