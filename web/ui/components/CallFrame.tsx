// The frame every call window draws its page in: the call colours over a vertical gradient,
// filling the window. The small windows are cards: rounded, with a hairline border, and their
// content in a column.
import type { HTMLAttributes } from 'react';
import { cx } from './classes';
import styles from './CallFrame.module.css';

/** The call window's page, its main landmark. */
export function CallFrame(props: HTMLAttributes<HTMLElement> & { radius?: number }) {
  const { radius, style, className, ...rest } = props;
  return (
    <main
      {...rest}
      className={cx(styles.frame, radius ? styles.card : null, className)}
      style={radius ? { borderRadius: radius, ...style } : style}
    />
  );
}
