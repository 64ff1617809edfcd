// Buttons, toggles, setting rows, selects and key caps.
import type { ComponentType, CSSProperties, ReactNode } from 'react';
import { Lock } from 'lucide-react';
import { colourVars, fontStack } from '../theme';
import styles from './Controls.module.css';

export type ButtonVariant = 'primary' | 'danger' | 'ghost';

function variantStyle(variant: ButtonVariant, disabled: boolean): CSSProperties {
  if (variant === 'danger') return { background: colourVars.danger, color: '#FFFFFF', border: 'none' };
  if (variant === 'ghost')
    return { background: 'transparent', color: colourVars.text2, border: `0.5px solid ${colourVars.border}` };
  if (disabled) return { background: colourVars.input, color: colourVars.muted, border: 'none' };
  return { background: colourVars.brand, color: colourVars.onBrand, border: 'none' };
}

export function Button(props: {
  /** Not read (the colours come from the theme's custom properties); callers still converting may hand it. */
  label: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  variant?: ButtonVariant;
  icon?: ComponentType<{ size?: number; 'aria-hidden'?: boolean | 'true' }>;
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
      style={{
        height: 38,
        padding: '0 18px',
        borderRadius: 10,
        fontSize: 13.5,
        fontWeight: 500,
        fontFamily: fontStack,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 7,
        cursor: disabled ? 'default' : 'pointer',
        whiteSpace: 'nowrap',
        ...variantStyle(props.variant ?? 'primary', disabled),
        ...props.style,
      }}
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
      style={{
        display: 'inline-block',
        position: 'relative',
        width: 38,
        height: 22,
        flexShrink: 0,
        borderRadius: 11,
        border: 'none',
        background: on ? colourVars.brand : (props.offColour ?? colourVars.border),
        opacity: locked ? 0.55 : 1,
        cursor: locked ? 'default' : 'pointer',
        transition: 'background 0.15s',
      }}
    >
      <span className={styles.knob} style={{ left: on ? 18 : 2 }} />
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
    <div
      className={styles.settingRow}
      style={{ borderBottom: props.last ? 'none' : `0.5px solid ${colourVars.border}` }}
    >
      <div className={styles.settingText}>
        <div className={styles.settingLabel}>
          {props.label}
          {props.locked && <Lock size={12} style={{ color: colourVars.muted }} aria-hidden="true" />}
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
