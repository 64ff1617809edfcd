// The idle lock's cover over the main window: the account password lifts it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertCircle } from 'lucide-react';
import { Button, LogoMark, TextInput } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { unlockWithPassword, type UnlockError } from './idle';
import styles from './LockScreen.module.css';

/**
 * The blurred veil of a locked window whose content stays still behind it. The main window blurs
 * what the lock covers instead (`lockedBehind`), since its lock card holds a blinking caret.
 */
export const lockVeilClass = styles.veil;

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
    <div data-testid="lock-screen" className={styles.screen}>
      <div role="dialog" aria-modal="true" aria-label={t('system.lock.title')} className={styles.card}>
        <LogoMark colour={colourVars.brand} size={40} />
        <div className={styles.title}>{t('system.lock.title')}</div>
        <div className={styles.text}>{t('system.lock.body')}</div>
        <TextInput
          large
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
          className={styles.password}
        />
        {error && (
          <div role="alert" className={styles.error}>
            <AlertCircle size={14} aria-hidden="true" />
            {t(error)}
          </div>
        )}
        <Button
          label={busy ? t('system.lock.verifying') : t('system.lock.unlock')}
          disabled={!password || busy}
          onClick={submit}
          className={styles.unlockButton}
        />
      </div>
    </div>
  );
}
