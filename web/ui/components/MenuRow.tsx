// One entry of a context menu or a popover list.
import type { ReactNode } from 'react';
import { buttonProps } from './a11y';
import { cx } from './classes';
import styles from './MenuRow.module.css';

/**
 * A menu entry: its icon and label, in the danger colour for a destructive entry and in the brand
 * colour, bold, for the active one. With `sub` the entry is taller and a muted line of detail
 * stands under the label. A disabled entry is dimmed and does nothing when pressed. `after` stands
 * at the end of the entry (a shortcut); `roomy` spaces the entry as the avatar menu's rows are.
 * With `checked` the entry is one choice of a group, told to assistive technology as chosen or not.
 */
export function MenuRow(props: {
  label: ReactNode;
  onPress: () => void;
  sub?: ReactNode;
  danger?: boolean;
  active?: boolean;
  icon?: ReactNode;
  after?: ReactNode;
  roomy?: boolean;
  disabled?: boolean;
  checked?: boolean;
  /** A handle for the tests that drive the real binary. */
  qa?: string;
}) {
  const run = () => {
    if (!props.disabled) props.onPress();
  };
  const tone = props.danger ? styles.danger : props.active && styles.active;
  return (
    <div
      {...buttonProps(run)}
      role={props.checked === undefined ? 'menuitem' : 'menuitemradio'}
      aria-checked={props.checked}
      aria-disabled={props.disabled ? true : undefined}
      data-qa={props.qa}
      className={cx(
        'menuItem',
        styles.menuRow,
        props.sub !== undefined && styles.withSub,
        props.roomy && styles.roomy,
        tone,
        props.disabled && styles.disabled,
      )}
    >
      {props.icon}
      {props.sub === undefined ? (
        <span className={styles.label}>{props.label}</span>
      ) : (
        <div className={styles.label}>
          <div className={styles.subLabel}>{props.label}</div>
          <div className={styles.sub}>{props.sub}</div>
        </div>
      )}
      {props.after}
    </div>
  );
}
