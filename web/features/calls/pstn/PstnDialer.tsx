// The dial pad of the calls tab, for users with telephony: the own number, the trunk banner, the
// number field with its hint line, the keypad and the call button with the emergency dialog.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Delete, Phone } from 'lucide-react';
import { useAppStore, type PstnStatus } from '../../../store';
import { Button, Modal, DialogHeader, TextInput, cx } from '../../../ui/components';
import { clearPstnDialError, dialPstn } from './dial';
import { DialKey, KEYS } from './DialKey';
import { classifyDialInput, filterDialChars, formatPhoneDisplay } from '../shared/numbers';
import { playDtmfTone } from './tone';
import styles from './PstnDialer.module.css';

const MAX_INPUT = 32;

type Hint = { text: string; danger?: boolean } | null;

function numberLine(status: PstnStatus | null, t: (k: string, o?: Record<string, unknown>) => string): string[] {
  const out: string[] = [];
  const number = status?.number;
  if (number?.e164) {
    const shown = formatPhoneDisplay(number.e164);
    let line = number.shared
      ? t('pstn.dialer.sharedNumber', { numara: shown })
      : t('pstn.dialer.yourNumber', { numara: shown });
    if (number.label) line += ` · ${number.label}`;
    out.push(line);
  }
  if (status?.extension) out.push(t('pstn.dialer.yourExt', { dahili: status.extension }));
  return out;
}

/** The banner shown while the telephone line is down and no call runs. */
export function TrunkDownBanner() {
  const { t } = useTranslation('calls');
  const trunk = useAppStore((s) => s.pstnStatus?.trunkState);
  const calling = useAppStore((s) => s.call.phase !== 'idle');
  if (typeof trunk !== 'string' || !trunk || trunk === 'REGED' || calling) return null;
  return (
    <div data-qa="pstn-trunk-banner" role="status" className={styles.trunkBanner}>
      {t('pstn.dialer.trunkDown')}
    </div>
  );
}

/** The dial pad; self-contained, it reads the store itself. */
export function PstnDialer() {
  const { t } = useTranslation('calls');
  const status = useAppStore((s) => s.pstnStatus);
  const dialError = useAppStore((s) => s.pstnDialError);
  const directory = useAppStore((s) => s.directory);
  const meId = useAppStore((s) => s.me?.userId);
  const calling = useAppStore((s) => s.call.phase !== 'idle');
  const [input, setInput] = useState('');
  const [emergency, setEmergency] = useState<string | null>(null);

  const target = classifyDialInput(input);
  const extOff = target.cls === 'extension' && status?.extensionDialingEnabled === false;
  const owner =
    target.cls === 'extension'
      ? directory.find((d) => d.ext !== undefined && d.ext !== null && String(d.ext) === target.dial)
      : undefined;
  const ownExt =
    target.cls === 'extension' &&
    ((!!status?.extension && String(status.extension) === target.dial) || (!!owner && owner.userId === meId));

  const change = (next: string) => {
    setInput(filterDialChars(next).slice(0, MAX_INPUT));
    clearPstnDialError();
  };

  let hint: Hint = null;
  if (dialError) hint = { text: t(dialError), danger: true };
  else if (target.cls === 'emergency') hint = { text: t('pstn.dialer.emergencyHint'), danger: true };
  else if (extOff) hint = { text: t('pstn.dialer.extensionOff') };
  else if (ownExt) hint = { text: t('pstn.dialer.ownExtension') };
  else if (target.cls === 'extension' && owner)
    hint = { text: t('pstn.dialer.extensionMatch', { ad: owner.name ?? '' }) };
  else if (target.cls === 'extension') hint = { text: t('pstn.dialer.extensionMiss') };
  else if (target.cls === 'national' || target.cls === 'intl') hint = { text: formatPhoneDisplay(target.dial) };

  const disabled = calling || !input || target.cls === 'invalid' || extOff || ownExt;
  const dial = async () => {
    if (disabled) return;
    if (target.cls === 'emergency') {
      setEmergency(input);
      return;
    }
    await dialPstn(input);
    if (useAppStore.getState().pstnDialError === null) setInput('');
  };
  const press = (digit: string) => {
    playDtmfTone(digit);
    change(input + digit);
  };

  return (
    <div data-testid="pstn-dialer" data-qa="pstn-dialer" className={styles.dialer}>
      <div>
        <div className={styles.title}>{t('pstn.dialer.title')}</div>
        <div data-qa="pstn-number-chrome" className={styles.chrome}>
          {numberLine(status, t).map((line) => (
            <div key={line}>{line}</div>
          ))}
        </div>
      </div>
      <TrunkDownBanner />
      <div className={styles.entry}>
        <TextInput
          large
          digits
          data-qa="pstn-dial-input"
          value={input}
          placeholder={t('pstn.dialer.placeholder')}
          onChange={(e) => change(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void dial();
          }}
          className={styles.input}
        />
        <button
          type="button"
          aria-label={t('pstn.dialer.backspace')}
          title={t('pstn.dialer.backspace')}
          onClick={() => change(input.slice(0, -1))}
          className={styles.clear}
        >
          <Delete size={20} aria-hidden />
        </button>
      </div>
      <div data-qa="pstn-hint" className={cx(styles.hint, hint?.danger && styles.danger)}>
        {hint?.text ?? ''}
      </div>
      <div className={styles.pad}>
        {KEYS.map((digit) => (
          <DialKey key={digit} digit={digit} onPress={press} className={styles.padKey} />
        ))}
      </div>
      <div title={calling ? t('pstn.dialer.inCall') : undefined} className={styles.call}>
        <Button
          qa="pstn-call-btn"
          label={t('pstn.dialer.call')}
          icon={Phone}
          disabled={disabled}
          onClick={() => void dial()}
        />
      </div>
      {emergency !== null && (
        <Modal width={360} onClose={() => setEmergency(null)} label={t('pstn.dialer.emergencyTitle')}>
          <div data-qa="pstn-emergency" className={styles.emergency}>
            <DialogHeader title={t('pstn.dialer.emergencyTitle')} onClose={() => setEmergency(null)} />
            <div className={styles.emergencyText}>{t('pstn.dialer.emergencyBody')}</div>
            <div className={styles.emergencyNumber}>{emergency}</div>
            <div className={styles.call}>
              <Button label={t('pstn.dialer.emergencyOk')} onClick={() => setEmergency(null)} />
            </div>
          </div>
        </Modal>
      )}
    </div>
  );
}
