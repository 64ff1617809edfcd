// Pieces of the login window: title bar, step header, inputs, the new-password field and the
// line that shows a failure.
import { useState, type ComponentType, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, ChevronLeft, Eye, EyeOff, Minus, X } from 'lucide-react';
import { Button } from '../../ui/components/Controls';
import { colourVars as c, fontStack } from '../../ui/theme';
import { currentWindow } from '../../platform/windows';
import { type ErrorText } from './loginErrors';
import { passwordChecks, passwordScore, strengthLevel } from './passwordRules';

/** Turns a failure's text key into the shown text. */
export function useErrorText(): (error: ErrorText) => string {
  const { t } = useTranslation('auth');
  return (error) => {
    const text = t(error.key, { ...error.values, defaultValue: error.key });
    return error.suffix ? `${text}${error.suffix}` : text;
  };
}

const ignore = () => {};

export function TitleBar() {
  const { t } = useTranslation();
  const drag = () => {
    currentWindow().startDragging().catch(ignore);
  };
  const control = (label: string, Icon: ComponentType<{ size?: number }>, run: () => Promise<void>) => (
    <button
      type="button"
      aria-label={label}
      title={label}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={() => run().catch(ignore)}
      style={{
        width: 44,
        height: '100%',
        border: 'none',
        background: 'transparent',
        color: c.muted,
        display: 'grid',
        placeItems: 'center',
        cursor: 'pointer',
      }}
    >
      <Icon size={14} />
    </button>
  );
  return (
    <header
      onMouseDown={drag}
      style={{
        height: 34,
        flexShrink: 0,
        position: 'relative',
        borderBottom: `0.5px solid ${c.border}`,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <span style={{ fontSize: 11.5, color: c.muted, pointerEvents: 'none' }}>varnela</span>
      <div style={{ position: 'absolute', right: 0, top: 0, height: '100%', display: 'flex' }}>
        {control(t('chat:window.minimize'), Minus, () => currentWindow().minimize())}
        {control(t('common:close'), X, () => currentWindow().close())}
      </div>
    </header>
  );
}

export function StepHeader(props: {
  icon: ComponentType<{ size?: number }>;
  title: string;
  sub: ReactNode;
  onBack?: () => void;
}) {
  const { t } = useTranslation();
  const { icon: Icon } = props;
  return (
    <div style={{ marginBottom: 18 }}>
      {props.onBack && (
        <button
          type="button"
          onClick={props.onBack}
          style={{
            ...linkStyle,
            display: 'inline-flex',
            alignItems: 'center',
            gap: 2,
            marginBottom: 14,
            color: c.text2,
          }}
        >
          <ChevronLeft size={14} />
          {t('common:back')}
        </button>
      )}
      <div
        style={{
          width: 36,
          height: 36,
          borderRadius: 10,
          background: c.brandSubtle,
          color: c.brand,
          display: 'grid',
          placeItems: 'center',
          marginBottom: 12,
        }}
      >
        <Icon size={18} />
      </div>
      <div style={{ fontSize: 15, fontWeight: 600, color: c.text }}>{props.title}</div>
      <div style={{ fontSize: 11.5, color: c.text2, marginTop: 4, lineHeight: 1.45 }}>{props.sub}</div>
    </div>
  );
}

export const linkStyle: CSSProperties = {
  border: 'none',
  background: 'none',
  padding: 0,
  color: c.brand,
  fontSize: 12,
  fontFamily: fontStack,
  cursor: 'pointer',
};

export function inputStyle(danger = false): CSSProperties {
  return {
    width: '100%',
    height: 42,
    padding: '0 12px',
    borderRadius: 10,
    border: `1px solid ${danger ? c.danger : c.border}`,
    background: c.input,
    color: c.text,
    fontSize: 13.5,
    fontFamily: fontStack,
  };
}

export function FieldLabel(props: { children: ReactNode; htmlFor?: string }) {
  return (
    <label
      htmlFor={props.htmlFor}
      style={{ display: 'block', fontSize: 11.5, fontWeight: 500, color: c.text2, margin: '12px 0 6px' }}
    >
      {props.children}
    </label>
  );
}

export function ErrorLine(props: { text: string | null }) {
  if (!props.text) return null;
  return (
    <div role="alert" style={{ fontSize: 12, color: c.danger, marginTop: 10, lineHeight: 1.4 }}>
      {props.text}
    </div>
  );
}

export function PrimaryButton(props: { label: string; disabled?: boolean; onClick: () => void }) {
  return (
    <Button
      label={props.label}
      disabled={props.disabled}
      onClick={props.onClick}
      style={{ width: '100%', height: 42, marginTop: 14 }}
    />
  );
}

/** A centred notice: an icon in a tile, a title, a line of text and one button. */
export function NoticeCard(props: {
  icon: ComponentType<{ size?: number }>;
  iconColour?: string;
  title: string;
  body: string;
  action: string;
  onAction: () => void;
  mark?: string;
}) {
  const { icon: Icon } = props;
  return (
    <div style={{ textAlign: 'center', paddingTop: 8 }} data-notice={props.mark}>
      <div
        style={{
          width: 44,
          height: 44,
          borderRadius: 12,
          margin: '0 auto 14px',
          display: 'grid',
          placeItems: 'center',
          background: c.brandSubtle,
          color: props.iconColour ?? c.brand,
        }}
      >
        <Icon size={20} />
      </div>
      <div style={{ fontSize: 15, fontWeight: 600, color: c.text }}>{props.title}</div>
      <div style={{ fontSize: 12, color: c.text2, marginTop: 6, lineHeight: 1.5 }}>{props.body}</div>
      <PrimaryButton label={props.action} onClick={props.onAction} />
    </div>
  );
}

/** Calls the action on Enter. */
export function onEnter(action: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key === 'Enter') action();
  };
}

/** The eye beside a password field: a toggle named for what it does, pressed while the text shows. */
export function RevealButton(props: { shown: boolean; onToggle: () => void }) {
  const { t } = useTranslation('auth');
  const Icon = props.shown ? EyeOff : Eye;
  return (
    <button
      type="button"
      aria-label={t('login.showPassword')}
      aria-pressed={props.shown}
      onClick={props.onToggle}
      style={{
        position: 'absolute',
        right: 8,
        top: 0,
        height: 42,
        width: 30,
        border: 'none',
        background: 'none',
        color: c.muted,
        display: 'grid',
        placeItems: 'center',
        cursor: 'pointer',
      }}
    >
      <Icon size={15} aria-hidden="true" />
    </button>
  );
}

const AMBER = '#E8A33D';

function strengthColour(score: number): string {
  if (score === 1) return c.danger;
  if (score === 2) return AMBER;
  return c.ok;
}

/** A new password with its strength bar and the three rules. */
export function PasswordField(props: {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  onEnter?: () => void;
}) {
  const { t } = useTranslation('auth');
  const { value } = props;
  const [shown, setShown] = useState(false);
  const score = passwordScore(value);
  const level = strengthLevel(score);
  const colour = strengthColour(score);
  return (
    <div>
      <div style={{ position: 'relative' }}>
        <input
          autoFocus
          type={shown ? 'text' : 'password'}
          value={value}
          placeholder={props.placeholder ?? t('password.placeholder')}
          onChange={(e) => props.onChange(e.target.value)}
          onKeyDown={props.onEnter ? onEnter(props.onEnter) : undefined}
          style={{ ...inputStyle(), paddingRight: 40 }}
        />
        <RevealButton shown={shown} onToggle={() => setShown((s) => !s)} />
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 8 }}>
        <div style={{ display: 'flex', gap: 4, flex: 1 }} data-testid="strength-bar">
          {[1, 2, 3].map((i) => (
            <div
              key={i}
              data-on={score >= i ? 'true' : 'false'}
              style={{
                flex: 1,
                height: 4,
                borderRadius: 2,
                background: score >= i ? colour : c.border,
                transition: 'background-color 0.2s',
              }}
            />
          ))}
        </div>
        {level && <span style={{ fontSize: 11, color: colour }}>{t(`password.strength.${level}`)}</span>}
      </div>
      <ul style={{ listStyle: 'none', marginTop: 8 }}>
        {passwordChecks(value).map((rule) => (
          <li
            key={rule.key}
            data-ok={rule.ok ? 'true' : 'false'}
            style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 11.5, color: c.text2, marginTop: 3 }}
          >
            {rule.ok ? <Check size={12} style={{ color: c.ok }} /> : <X size={12} style={{ color: c.muted }} />}
            {t(`password.rule.${rule.key}`)}
          </li>
        ))}
      </ul>
    </div>
  );
}
