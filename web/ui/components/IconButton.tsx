// A square button that holds one icon: focusable, named by its label, shown as its tooltip.
import type { ReactNode } from 'react';
import { buttonProps } from './a11y';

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
      className={props.className ?? 'msgTool'}
      style={{
        width: size,
        height: size,
        flexShrink: 0,
        borderRadius: props.radius ?? 9,
        display: 'grid',
        placeItems: 'center',
        cursor: 'pointer',
        color: props.colour,
        background: props.background,
      }}
    >
      {props.children}
    </span>
  );
}
