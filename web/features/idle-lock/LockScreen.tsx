// The idle lock's cover over the main window: the account password lifts it.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertCircle } from 'lucide-react';
import { Button, LogoMark } from '../../ui/components';
import { fontStack, colourVars } from '../../ui/theme';
import { unlockWithPassword, type UnlockError } from './idle';

/** The tint of a locked window, with its content centred. */
const lockTintStyle: CSSProperties = {
  position: 'absolute',
  inset: 0,
  background: 'rgba(7,42,51,0.35)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
};

/**
 * The blurred veil of a locked window whose content stays still behind it. The main window blurs
 * what the lock covers instead (`lockedBehind`), since its lock card holds a blinking caret.
 */
export const lockVeilStyle: CSSProperties = {
  ...lockTintStyle,
  backdropFilter: 'blur(14px)',
  WebkitBackdropFilter: 'blur(14px)',
};

export function LockScreen() {
  const { t } = useTranslation('common');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<UnlockError | null>(null);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  const submit = () => {
    if (!password || busy) return;
    setBusy(true);
    void unlockWithPassword(password).then((failure) => {
      setBusy(false);
      if (failure) setError(failure);
      else setPassword('');
    });
  };

  return (
    <div data-testid="lock-screen" style={{ ...lockTintStyle, zIndex: 50, fontFamily: fontStack }}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={t('system.lock.title')}
        style={{
          width: 340,
          boxSizing: 'border-box',
          padding: '28px 26px 24px',
          borderRadius: 16,
          background: colourVars.win,
          boxShadow: '0 12px 36px rgba(7,42,51,0.3)',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 12,
          textAlign: 'center',
        }}
      >
        <LogoMark colour={colourVars.brand} size={40} />
        <div style={{ fontSize: 16, fontWeight: 600, color: colourVars.text }}>{t('system.lock.title')}</div>
        <div style={{ fontSize: 12.5, lineHeight: 1.5, color: colourVars.text2 }}>{t('system.lock.body')}</div>
        <input
          ref={input}
          type="password"
          value={password}
          placeholder={t('system.lock.passwordPlaceholder')}
          aria-label={t('system.lock.passwordPlaceholder')}
          aria-invalid={error ? true : undefined}
          onChange={(event) => {
            setPassword(event.target.value);
            setError(null);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter') submit();
          }}
          style={{
            width: '100%',
            boxSizing: 'border-box',
            height: 38,
            borderRadius: 10,
            padding: '0 12px',
            textAlign: 'center',
            fontSize: 13.5,
            fontFamily: fontStack,
            background: colourVars.input,
            color: colourVars.text,
            border: `1px solid ${error ? colourVars.danger : colourVars.border}`,
          }}
        />
        {error && (
          <div
            role="alert"
            style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 12, color: colourVars.danger }}
          >
            <AlertCircle size={14} aria-hidden="true" />
            {t(error)}
          </div>
        )}
        <Button
          label={busy ? t('system.lock.verifying') : t('system.lock.unlock')}
          disabled={!password || busy}
          onClick={submit}
          style={{ width: '100%' }}
        />
      </div>
    </div>
  );
}
