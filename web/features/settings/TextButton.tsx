// A button drawn as coloured text, for the retry links and the danger actions of the settings pages.
import type { ReactNode } from 'react';

export function TextButton(props: {
  colour: string;
  onClick: () => void;
  children: ReactNode;
  disabled?: boolean;
  fontSize?: number;
}) {
  return (
    <button
      type="button"
      disabled={props.disabled}
      onClick={props.onClick}
      style={{
        background: 'none',
        fontFamily: 'inherit',
        border: 'none',
        padding: 0,
        color: props.colour,
        fontSize: props.fontSize ?? 12,
        cursor: props.disabled ? 'default' : 'pointer',
        opacity: props.disabled ? 0.6 : 1,
      }}
    >
      {props.children}
    </button>
  );
}
