// The head of a chat's group in the tasks tab.
import { useTranslation } from 'react-i18next';
import { Hash } from 'lucide-react';
import { buttonProps } from '../../ui/components';
import { useAppStore } from '../../store';
import { selectChat, setTab } from '../../conversations';
import { dueDays } from './dueDates';
import type { TaskGroup } from './myTaskRows';
import styles from './MyTaskGroupHead.module.css';

/** The head of a chat's group of open tasks: a click opens the chat. */
export function MyTaskGroupHead(props: { group: TaskGroup }) {
  const { t } = useTranslation('chat');
  const { group } = props;
  const chat = useAppStore((s) => s.chats.find((c) => c.id === group.convId));
  const overdue = group.open.filter((x) => (dueDays(x.dueDate) ?? 0) < 0).length;
  return (
    <div {...buttonProps(() => selectChatAndShow(group.convId))} data-qa="task-group" className={styles.head}>
      <Hash size={13} className={styles.hash} aria-hidden="true" />
      <span>
        {chat?.name ?? t('myTasks.unknownChat')} · {group.open.length}
      </span>
      {overdue > 0 && <span className={styles.overdue}> · {t('myTasks.groupOverdue', { sayi: overdue })}</span>}
    </div>
  );
}

function selectChatAndShow(convId: string): void {
  setTab('chats');
  selectChat(convId);
}
