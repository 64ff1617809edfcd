// A square button that holds one icon: focusable, named by its label, shown as its tooltip.
import type { ReactNode } from 'react';
import { buttonProps } from './a11y';
import { cx } from './classes';
import styles from './IconButton.module.css';

/** The icon button of headers, tool rows and the composer. */
export function IconButton(props: {
  label: string;
  onPress: () => void;
  children: ReactNode;
  size?: number;
  radius?: number;
  colour: string;
  background?: string;
  className?: string;
  qa?: string;
  title?: string;
}) {
  const size = props.size ?? 32;
  return (
    <span
      {...buttonProps(props.onPress, props.label)}
      title={props.title ?? props.label}
      data-qa={props.qa}
      className={cx(styles.iconButton, props.className ?? 'msgTool')}
      style={{
        width: size,
        height: size,
        borderRadius: props.radius ?? 9,
        color: props.colour,
        background: props.background,
      }}
    >
      {props.children}
    </span>
  );
}
