// Pieces of the login window: title bar, step header, inputs, the new-password field and the
// line that shows a failure.
import { useState, type ComponentType, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, ChevronLeft, Eye, EyeOff, Minus, X } from 'lucide-react';
import { Button } from '../../ui/components/Controls';
import { TextInput } from '../../ui/components/TextInput';
import { colourVars as c } from '../../ui/theme';
import styles from './loginControls.module.css';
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
      className={styles.titleControl}
    >
      <Icon size={14} />
    </button>
  );
  return (
    <header onMouseDown={drag} className={styles.titleBar}>
      <span className={styles.titleText}>varnela</span>
      <div className={styles.titleControls}>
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
    <div className={styles.stepHeader}>
      {props.onBack && (
        <button type="button" onClick={props.onBack} className={styles.back}>
          <ChevronLeft size={14} />
          {t('common:back')}
        </button>
      )}
      <div className={styles.stepIcon}>
        <Icon size={18} />
      </div>
      <div className={styles.title}>{props.title}</div>
      <div className={styles.stepSub}>{props.sub}</div>
    </div>
  );
}

/** The class of a button drawn as a link. */
export const linkClass = styles.link;

export function FieldLabel(props: { children: ReactNode; htmlFor?: string }) {
  return (
    <label htmlFor={props.htmlFor} className={styles.fieldLabel}>
      {props.children}
    </label>
  );
}

export function ErrorLine(props: { text: string | null }) {
  if (!props.text) return null;
  return (
    <div role="alert" className={styles.errorLine}>
      {props.text}
    </div>
  );
}

export function PrimaryButton(props: { label: string; disabled?: boolean; onClick: () => void }) {
  return (
    <Button label={props.label} disabled={props.disabled} onClick={props.onClick} className={styles.primaryButton} />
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
    <div className={styles.notice} data-notice={props.mark}>
      <div
        className={styles.noticeIcon}
        style={props.iconColour ? ({ '--notice-colour': props.iconColour } as CSSProperties) : undefined}
      >
        <Icon size={20} />
      </div>
      <div className={styles.title}>{props.title}</div>
      <div className={styles.noticeBody}>{props.body}</div>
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
      className={styles.reveal}
    >
      <Icon size={15} aria-hidden="true" />
    </button>
  );
}

function strengthColour(score: number): string {
  if (score === 1) return c.danger;
  if (score === 2) return 'var(--highlight-bg)';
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
    <div style={{ '--strength': colour } as CSSProperties}>
      <div className={styles.fieldBox}>
        <TextInput
          large
          endControl
          autoFocus
          type={shown ? 'text' : 'password'}
          value={value}
          placeholder={props.placeholder ?? t('password.placeholder')}
          onChange={(e) => props.onChange(e.target.value)}
          onKeyDown={props.onEnter ? onEnter(props.onEnter) : undefined}
        />
        <RevealButton shown={shown} onToggle={() => setShown((s) => !s)} />
      </div>
      <div className={styles.meter}>
        <div className={styles.bars} data-testid="strength-bar">
          {[1, 2, 3].map((i) => (
            <div key={i} data-on={score >= i ? 'true' : 'false'} className={styles.bar} />
          ))}
        </div>
        {level && <span className={styles.strength}>{t(`password.strength.${level}`)}</span>}
      </div>
      <ul className={styles.rules}>
        {passwordChecks(value).map((rule) => (
          <li key={rule.key} data-ok={rule.ok ? 'true' : 'false'} className={styles.rule}>
            {rule.ok ? <Check size={12} className={styles.ruleMet} /> : <X size={12} className={styles.ruleOpen} />}
            {t(`password.rule.${rule.key}`)}
          </li>
        ))}
      </ul>
    </div>
  );
}
