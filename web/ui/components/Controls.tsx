// Buttons, toggles, setting rows, selects and key caps.
import type { ComponentType, CSSProperties, ReactNode } from 'react';
import { Lock } from 'lucide-react';
import { cx } from './classes';
import styles from './Controls.module.css';

export type ButtonVariant = 'primary' | 'danger' | 'ghost';

/**
 * A button in the brand colour, the danger colour or without a fill (`ghost`); a disabled primary
 * button is greyed, and a disabled button of any kind does nothing when pressed.
 */
export function Button(props: {
  label: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  variant?: ButtonVariant;
  icon?: ComponentType<{ size?: number; 'aria-hidden'?: boolean | 'true' }>;
  /** The caller's class: its place, width and the size properties the sheet names. */
  className?: string;
  style?: CSSProperties;
  /** A handle for the tests that drive the real binary. */
  qa?: string;
}) {
  const disabled = !!props.disabled;
  const Icon = props.icon;
  return (
    <button
      type="button"
      data-qa={props.qa}
      disabled={disabled}
      onClick={disabled ? undefined : props.onClick}
      className={cx(styles.button, styles[props.variant ?? 'primary'], disabled && styles.disabled, props.className)}
      style={props.style}
    >
      {Icon && <Icon size={15} aria-hidden="true" />}
      {props.label}
    </button>
  );
}

export function Toggle(props: {
  on: boolean;
  onChange?: (on: boolean) => void;
  locked?: boolean;
  label?: string;
  /** The track's colour when off, where the border colour would not show on the surface. */
  offColour?: string;
  /** Only drawn: the entry around it is the control (a menu's checkbox entry). */
  shownOnly?: boolean;
}) {
  const { on } = props;
  const locked = !!props.locked;
  const Tag = props.shownOnly ? 'span' : 'button';
  const control = props.shownOnly
    ? ({ 'aria-hidden': true } as const)
    : ({
        type: 'button',
        role: 'switch',
        'aria-checked': on,
        'aria-disabled': locked || undefined,
        'aria-label': props.label,
        onClick: locked ? undefined : () => props.onChange?.(!on),
      } as const);
  return (
    <Tag
      {...control}
      className={cx(styles.toggle, on && styles.on, locked && styles.locked)}
      style={!on && props.offColour ? { background: props.offColour } : undefined}
    >
      <span className={styles.knob} />
    </Tag>
  );
}

export function SettingRow(props: {
  label: ReactNode;
  sub?: ReactNode;
  control?: ReactNode;
  locked?: boolean;
  last?: boolean;
}) {
  return (
    <div className={cx(styles.settingRow, props.last && styles.last)}>
      <div className={styles.settingText}>
        <div className={styles.settingLabel}>
          {props.label}
          {props.locked && <Lock size={12} className={styles.lock} aria-hidden="true" />}
        </div>
        {props.sub !== undefined && props.sub !== null && <div className={styles.settingSub}>{props.sub}</div>}
      </div>
      {props.control}
    </div>
  );
}

/** A native drop-down of texts; the change action receives the chosen text. */
export function Select(props: {
  value: string;
  options: readonly string[];
  onChange: (text: string) => void;
  label?: string;
}) {
  return (
    <select
      className={styles.select}
      value={props.value}
      aria-label={props.label}
      onChange={(event) => props.onChange(event.target.value)}
    >
      {props.options.map((text) => (
        <option key={text} value={text}>
          {text}
        </option>
      ))}
    </select>
  );
}

export function Kbd(props: { children?: ReactNode }) {
  return <kbd className={styles.kbd}>{props.children}</kbd>;
}
