// A system line of the message list: a centred chip, which opens its task when it names one and
// the workspace offers tasks.
import { buttonProps } from '../../ui/components';
import { useAppStore } from '../../store';
import { openTasksPanel, tasksOn } from '../tasks';
import styles from './SystemRow.module.css';

export function SystemRow(props: { convId: string; text: string; taskId?: string }) {
  const { convId, taskId } = props;
  const tasks = useAppStore((s) => tasksOn(s));
  const opens = !!taskId && tasks;
  return (
    <div className={styles.row}>
      <span
        data-qa="system-row"
        {...(opens ? buttonProps(() => void openTasksPanel(convId, taskId), props.text) : {})}
        className={styles.chip}
      >
        {props.text}
      </span>
    </div>
  );
}
