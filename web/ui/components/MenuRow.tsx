// One entry of a context menu or a popover list.
import type { ReactNode } from 'react';
import { colourVars } from '../theme';
import { buttonProps } from './a11y';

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
      className="menuItem"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '7px 10px',
        borderRadius: 7,
        fontSize: 12.5,
        cursor: props.disabled ? 'default' : 'pointer',
        opacity: props.disabled ? 0.5 : 1,
        color: props.danger ? colourVars.danger : props.active ? colourVars.brand : colourVars.text,
        fontWeight: props.active ? 600 : 400,
      }}
    >
      {props.icon}
      <span style={{ flex: 1, minWidth: 0 }}>{props.label}</span>
    </div>
  );
}
