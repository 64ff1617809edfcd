// The card of one task as the chat's tasks panel and the tasks tab show it: the round checkbox,
// the title, and under it the person, the due label and what the view adds.
import { buttonProps, cx } from '../../ui/components';
import type { TaskRecord } from '../../store';
import { DueText } from './DueText';
import { TaskCheck } from './TaskCheck';
import styles from './TaskCard.module.css';

export function TaskCard(props: {
  task: TaskRecord;
  /** The tab's cards are a little larger than the panel's and keep a done task to one line. */
  size: 'panel' | 'tab';
  /** A handle for the tests. */
  qa: string;
  /** The tasks tab's keyboard selection. */
  active?: boolean;
  /** The task a notification or a link opened. */
  highlight?: boolean;
  fading: boolean;
  /** The first text of the line under the title. */
  person: string;
  /** What the line under the title shows after the due label. */
  meta?: React.ReactNode;
  onToggle: () => void;
  onMenu: (x: number, y: number) => void;
  /**
   * Opens the task: a click anywhere on the card, or Enter or Space on its title, which is the
   * card's button (the card itself holds the checkbox, so it is no button).
   */
  onOpen?: () => void;
  /** The card's own handlers. */
  frame?: React.HTMLAttributes<HTMLDivElement>;
  /** The card's own class, beside its look. */
  frameClass?: string;
  /** Below the line under the title. */
  children?: React.ReactNode;
}) {
  const { task } = props;
  const done = task.status === 'done';
  const open = props.onOpen;
  return (
    <div
      {...props.frame}
      {...(props.onOpen ? { onClick: props.onOpen } : {})}
      data-qa={props.qa}
      data-task-id={task.id}
      data-active={props.active ? 'true' : undefined}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(e.clientX, e.clientY);
      }}
      className={cx(
        styles.card,
        styles[props.size],
        props.active && styles.active,
        props.highlight && styles.highlight,
        props.fading && styles.fading,
        props.frameClass,
      )}
    >
      <div className={styles.checkBox}>
        <TaskCheck task={task} onToggle={props.onToggle} />
      </div>
      <div className={styles.body}>
        <div
          className={cx(styles.title, done && styles.done)}
          {...(open ? { ...buttonProps(open), onClick: undefined } : {})}
        >
          {task.title}
        </div>
        <div className={styles.line}>
          <span className={styles.person}>{props.person}</span>
          {!done && <DueText dueDate={task.dueDate} />}
          {props.meta}
        </div>
        {props.children}
      </div>
    </div>
  );
}
