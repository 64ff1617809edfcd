// A task's due label in the colour of its urgency.
import { cx } from '../../ui/components';
import { dueLabel } from './dueDates';
import styles from './DueText.module.css';

export function DueText(props: { dueDate: unknown }) {
  const label = dueLabel(props.dueDate);
  if (!label) return null;
  return (
    <span data-qa="task-due" className={cx(styles.due, styles[label.tone])}>
      {label.text}
    </span>
  );
}
