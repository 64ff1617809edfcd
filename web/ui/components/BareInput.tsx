// A text field without a box of its own, for rows that draw the box (and often an icon) around it.
import type { InputHTMLAttributes, Ref } from 'react';
import { cx } from './classes';
import styles from './BareInput.module.css';

export function BareInput(
  props: InputHTMLAttributes<HTMLInputElement> & { fontSize: number; ref?: Ref<HTMLInputElement> },
) {
  const { fontSize, style, className, ...rest } = props;
  return <input {...rest} className={cx(styles.bareInput, className)} style={{ fontSize, ...style }} />;
}
