// Buttons, toggles, setting rows, selects and key caps.
import type { ComponentType, CSSProperties, ReactNode } from 'react';
import { Lock } from 'lucide-react';
import { fontStack, type ColourSet } from '../theme';

export type ButtonVariant = 'primary' | 'danger' | 'ghost';

function variantStyle(theme: ColourSet, variant: ButtonVariant, disabled: boolean): CSSProperties {
  if (variant === 'danger') return { background: theme.danger, color: '#FFFFFF', border: 'none' };
  if (variant === 'ghost')
    return { background: 'transparent', color: theme.text2, border: `0.5px solid ${theme.border}` };
  if (disabled) return { background: theme.input, color: theme.muted, border: 'none' };
  return { background: theme.brand, color: theme.onBrand, border: 'none' };
}

export function Button(props: {
  theme: ColourSet;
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
        ...variantStyle(props.theme, props.variant ?? 'primary', disabled),
        ...props.style,
      }}
    >
      {Icon && <Icon size={15} aria-hidden="true" />}
      {props.label}
    </button>
  );
}

export function Toggle(props: {
  theme: ColourSet;
  on: boolean;
  onChange?: (on: boolean) => void;
  locked?: boolean;
  label?: string;
}) {
  const { theme, on } = props;
  const locked = !!props.locked;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-disabled={locked || undefined}
      aria-label={props.label}
      onClick={locked ? undefined : () => props.onChange?.(!on)}
      style={{
        position: 'relative',
        width: 38,
        height: 22,
        flexShrink: 0,
        borderRadius: 11,
        border: 'none',
        background: on ? theme.brand : theme.border,
        opacity: locked ? 0.55 : 1,
        cursor: locked ? 'default' : 'pointer',
        transition: 'background 0.15s',
      }}
    >
      <span
        style={{
          position: 'absolute',
          top: 2,
          left: on ? 18 : 2,
          width: 18,
          height: 18,
          borderRadius: '50%',
          background: '#FFFFFF',
          transition: 'left 0.15s',
        }}
      />
    </button>
  );
}

export function SettingRow(props: {
  theme: ColourSet;
  label: ReactNode;
  sub?: ReactNode;
  control?: ReactNode;
  locked?: boolean;
  last?: boolean;
}) {
  const { theme } = props;
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '11px 0',
        borderBottom: props.last ? 'none' : `0.5px solid ${theme.border}`,
      }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, color: theme.text, display: 'flex', alignItems: 'center', gap: 6 }}>
          {props.label}
          {props.locked && <Lock size={12} color={theme.muted} aria-hidden="true" />}
        </div>
        {props.sub !== undefined && props.sub !== null && (
          <div style={{ fontSize: 11.5, color: theme.muted, marginTop: 2 }}>{props.sub}</div>
        )}
      </div>
      {props.control}
    </div>
  );
}

/** A native drop-down of texts; the change action receives the chosen text. */
export function Select(props: {
  theme: ColourSet;
  value: string;
  options: readonly string[];
  onChange: (text: string) => void;
  label?: string;
}) {
  const { theme } = props;
  return (
    <select
      value={props.value}
      aria-label={props.label}
      onChange={(event) => props.onChange(event.target.value)}
      style={{
        height: 30,
        padding: '0 8px',
        borderRadius: 8,
        border: `0.5px solid ${theme.border}`,
        background: theme.input,
        color: theme.text,
        fontSize: 12.5,
        fontFamily: fontStack,
        cursor: 'pointer',
      }}
    >
      {props.options.map((text) => (
        <option key={text} value={text}>
          {text}
        </option>
      ))}
    </select>
  );
}

export function Kbd(props: { children?: ReactNode; theme?: ColourSet }) {
  const colour = props.theme?.muted ?? 'var(--muted, #9aa6a8)';
  return (
    <kbd
      style={{
        display: 'inline-block',
        fontSize: 11,
        lineHeight: '16px',
        padding: '0 5px',
        color: colour,
        border: `0.5px solid ${props.theme?.border ?? colour}`,
        borderRadius: 5,
        fontFamily: fontStack,
      }}
    >
      {props.children}
    </kbd>
  );
}
