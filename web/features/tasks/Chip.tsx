// The pill the task views choose with: roles, assignees and due dates.
import { buttonProps, cx } from '../../ui/components';
import styles from './Chip.module.css';

export function Chip(props: {
  label: string;
  on?: boolean;
  onPress: () => void;
  disabled?: boolean;
  /** A handle for the tests that drive the real binary. */
  qa?: string;
}) {
  return (
    <span
      {...buttonProps(() => {
        if (!props.disabled) props.onPress();
      })}
      data-qa={props.qa}
      aria-pressed={props.on ? true : false}
      className={cx(styles.chip, props.on && styles.on, props.disabled && styles.disabled)}
    >
      {props.label}
    </span>
  );
}
