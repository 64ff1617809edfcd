// The dial pad of the calls tab, for users with telephony: the own number, the trunk banner, the
// number field with its hint line, the keypad and the call button with the emergency dialog.
import { useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { Delete, Phone } from 'lucide-react';
import { useAppStore, type PstnStatus } from '../../../store';
import { Button, Modal, DialogHeader } from '../../../ui/components';
import { colourVars } from '../../../ui/theme';
import { clearPstnDialError, dialPstn } from './dial';
import { classifyDialInput, filterDialChars, formatPhoneDisplay } from '../shared/numbers';
import { playDtmfTone } from './tone';

export const KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '0', '#'] as const;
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
    <div
      data-qa="pstn-trunk-banner"
      role="status"
      style={{ background: '#fff4e0', color: '#7a4b00', borderRadius: 8, padding: '8px 10px', fontSize: 12.5 }}
    >
      {t('pstn.dialer.trunkDown')}
    </div>
  );
}

/** A round key of a telephone keypad. */
export function DialKey(props: {
  digit: string;
  onPress: (digit: string) => void;
  disabled?: boolean;
  style?: CSSProperties;
}) {
  return (
    <button
      type="button"
      data-qa={`pstn-key-${props.digit}`}
      disabled={props.disabled}
      onClick={() => props.onPress(props.digit)}
      style={{
        width: 56,
        height: 56,
        borderRadius: 28,
        border: 'none',
        fontSize: 22,
        fontFamily: 'inherit',
        cursor: props.disabled ? 'default' : 'pointer',
        ...props.style,
      }}
    >
      {props.digit}
    </button>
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
    <div
      data-testid="pstn-dialer"
      data-qa="pstn-dialer"
      style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16, color: colourVars.text }}
    >
      <div>
        <div style={{ fontSize: 16, fontWeight: 600 }}>{t('pstn.dialer.title')}</div>
        <div data-qa="pstn-number-chrome" style={{ fontSize: 12.5, color: colourVars.text2 }}>
          {numberLine(status, t).map((line) => (
            <div key={line}>{line}</div>
          ))}
        </div>
      </div>
      <TrunkDownBanner />
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <input
          data-qa="pstn-dial-input"
          value={input}
          placeholder={t('pstn.dialer.placeholder')}
          onChange={(e) => change(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void dial();
          }}
          style={{
            flex: 1,
            minWidth: 0,
            fontSize: 20,
            padding: '8px 10px',
            borderRadius: 8,
            border: `1px solid ${colourVars.border}`,
            background: colourVars.input,
            color: colourVars.text,
            fontFamily: 'inherit',
          }}
        />
        <button
          type="button"
          aria-label={t('pstn.dialer.backspace')}
          title={t('pstn.dialer.backspace')}
          onClick={() => change(input.slice(0, -1))}
          style={{ border: 'none', background: 'transparent', color: colourVars.text2, cursor: 'pointer' }}
        >
          <Delete size={20} aria-hidden />
        </button>
      </div>
      <div
        data-qa="pstn-hint"
        style={{ minHeight: 18, fontSize: 12.5, color: hint?.danger ? colourVars.danger : colourVars.text2 }}
      >
        {hint?.text ?? ''}
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 56px)', gap: 12, justifyContent: 'center' }}>
        {KEYS.map((digit) => (
          <DialKey
            key={digit}
            digit={digit}
            onPress={press}
            style={{ background: colourVars.input, color: colourVars.text }}
          />
        ))}
      </div>
      <div title={calling ? t('pstn.dialer.inCall') : undefined} style={{ display: 'flex', justifyContent: 'center' }}>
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
          <div
            data-qa="pstn-emergency"
            style={{ display: 'flex', flexDirection: 'column', gap: 12, paddingBottom: 16 }}
          >
            <DialogHeader title={t('pstn.dialer.emergencyTitle')} onClose={() => setEmergency(null)} />
            <div style={{ padding: '0 20px', fontSize: 13.5 }}>{t('pstn.dialer.emergencyBody')}</div>
            <div style={{ textAlign: 'center', fontSize: 40, fontWeight: 700, letterSpacing: 2 }}>{emergency}</div>
            <div style={{ display: 'flex', justifyContent: 'center' }}>
              <Button label={t('pstn.dialer.emergencyOk')} onClick={() => setEmergency(null)} />
            </div>
          </div>
        </Modal>
      )}
    </div>
  );
}
