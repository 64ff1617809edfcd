// The code entry of the password reset: six digits, verification, and a resend after 60 s.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Mail } from 'lucide-react';
import { api } from '../../session';
import { TextInput } from '../../ui/components/TextInput';
import { ErrorLine, linkClass, onEnter, PrimaryButton, StepHeader } from './loginControls';
import styles from './ResetCodeStep.module.css';

export const RESEND_SECONDS = 60;

/** Digits only, at most six. */
export function cleanCode(text: string): string {
  return text.replace(/\D/g, '').slice(0, 6);
}

export function ResetCodeStep(props: {
  email: string;
  host: string;
  onTicket: (ticket: string) => void;
  onBack: () => void;
}) {
  const { t } = useTranslation('auth');
  const { email, host } = props;
  const [code, setCode] = useState('');
  const [verifying, setVerifying] = useState(false);
  const [failed, setFailed] = useState(false);
  const [seconds, setSeconds] = useState(RESEND_SECONDS);

  useEffect(() => {
    if (seconds <= 0) return;
    const timer = setTimeout(() => setSeconds((s) => s - 1), 1000);
    return () => clearTimeout(timer);
  }, [seconds]);

  // A code checked after the user left this step (back to the address) takes them nowhere.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const verify = async () => {
    if (code.length !== 6 || verifying) return;
    setVerifying(true);
    try {
      const { resetTicket } = await api.resetVerify(host, email, code);
      if (shown.current) props.onTicket(resetTicket);
    } catch {
      setFailed(true);
    } finally {
      setVerifying(false);
    }
  };

  const resend = () => {
    setSeconds(RESEND_SECONDS);
    api.resetRequest(host, email).catch(() => {});
  };

  return (
    <div>
      <StepHeader
        icon={Mail}
        title={t('reset.code.title')}
        sub={t('reset.code.sub', { email })}
        onBack={props.onBack}
      />
      <TextInput
        large
        digits
        autoFocus
        inputMode="numeric"
        aria-label={t('reset.code.title')}
        value={code}
        placeholder="••••••"
        onChange={(e) => {
          setCode(cleanCode(e.target.value));
          setFailed(false);
        }}
        onKeyDown={onEnter(verify)}
        aria-invalid={failed || undefined}
        className={styles.code}
      />
      <ErrorLine text={failed ? t('reset.code.verifyFailed') : null} />
      <PrimaryButton
        label={verifying ? t('reset.code.verifying') : t('reset.code.verify')}
        disabled={code.length !== 6 || verifying}
        onClick={verify}
      />
      <div className={styles.resend}>
        {seconds > 0 ? (
          <span>{t('reset.code.resendIn', { saniye: seconds })}</span>
        ) : (
          <button type="button" onClick={resend} className={linkClass}>
            {t('reset.code.resend')}
          </button>
        )}
      </div>
    </div>
  );
}
