// One entry of a context menu or a popover list.
import type { ReactNode } from 'react';
import { colourVars } from '../theme';
import { buttonProps } from './a11y';
import { cx } from './classes';
import styles from './MenuRow.module.css';

export function MenuRow(props: {
  /** Not read (the colours come from the theme's custom properties); callers still converting may hand it. */
  label: ReactNode;
  onPress: () => void;
  danger?: boolean;
  active?: boolean;
  icon?: ReactNode;
  disabled?: boolean;
}) {
  const run = () => {
    if (!props.disabled) props.onPress();
  };
  return (
    <div
      {...buttonProps(run)}
      role="menuitem"
      aria-disabled={props.disabled ? true : undefined}
      className={cx('menuItem', styles.menuRow)}
      style={{
        cursor: props.disabled ? 'default' : 'pointer',
        opacity: props.disabled ? 0.5 : 1,
        color: props.danger ? colourVars.danger : props.active ? colourVars.brand : colourVars.text,
        fontWeight: props.active ? 600 : 400,
      }}
    >
      {props.icon}
      <span className={styles.label}>{props.label}</span>
    </div>
  );
}
