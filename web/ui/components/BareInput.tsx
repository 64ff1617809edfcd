// A text field without a box of its own, for rows that draw the box (and often an icon) around it.
import type { InputHTMLAttributes, Ref } from 'react';
import { colourVars } from '../theme';

export function BareInput(
  props: InputHTMLAttributes<HTMLInputElement> & { fontSize: number; ref?: Ref<HTMLInputElement> },
) {
  const { fontSize, style, ...rest } = props;
  return (
    <input
      {...rest}
      style={{
        flex: 1,
        minWidth: 0,
        border: 'none',
        background: 'transparent',
        color: colourVars.text,
        fontSize,
        fontFamily: 'inherit',
        ...style,
      }}
    />
  );
}
