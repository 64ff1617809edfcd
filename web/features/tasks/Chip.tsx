// The pill the task views choose with: roles, assignees and due dates.
import { buttonProps } from '../../ui/components';
import { colourVars } from '../../ui/theme';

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
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        height: 26,
        padding: '0 10px',
        borderRadius: 13,
        fontSize: 12,
        cursor: props.disabled ? 'default' : 'pointer',
        opacity: props.disabled ? 0.55 : 1,
        whiteSpace: 'nowrap',
        background: props.on ? colourVars.brand : colourVars.brandSubtle,
        color: props.on ? colourVars.onBrand : colourVars.brand,
        fontWeight: props.on ? 600 : 500,
      }}
    >
      {props.label}
    </span>
  );
}
