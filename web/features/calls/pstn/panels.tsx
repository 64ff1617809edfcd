// The compact call window's telephone views: the in-call keypad and the transfer panel. Both
// only send call commands to `main`; the call object they draw is the broadcast one.
import { useEffect, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronLeft } from 'lucide-react';
import { emitAll, listenFromSender, safeUnlisten } from '../../../platform/windows';
import type { CallState } from '../../../store';
import { trLower } from '../../../ui/components';
import { callTheme } from '../../../ui/theme';
import { sendCallCmd } from '../callWindows';
import { DialKey, KEYS } from './PstnDialer';
import type { TransferTarget } from './targets';
import { playDtmfTone } from './tone';

const KEY_LINE = 24;

/** The look of the transfer panel's text buttons. */
const textButton: CSSProperties = {
  background: callTheme.ctrl,
  color: callTheme.text,
  border: 'none',
  borderRadius: 8,
  padding: '8px 14px',
  fontSize: 14,
  cursor: 'pointer',
  fontFamily: 'inherit',
};

function BackTitle(props: { title: string; onBack: () => void }) {
  const { t } = useTranslation('calls');
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 10 }}>
      <button
        type="button"
        data-qa="pstn-back"
        aria-label={t('toast.back')}
        onClick={props.onBack}
        style={{ border: 'none', background: 'transparent', color: '#fff', cursor: 'pointer', padding: 0 }}
      >
        <ChevronLeft size={20} aria-hidden />
      </button>
      <span style={{ fontWeight: 600 }}>{props.title}</span>
    </div>
  );
}

/** The keypad that sends DTMF tones of a telephone call; inert while `disabled`. */
export function InCallKeypad(props: { call: CallState; disabled: boolean; onBack: () => void }) {
  const { t } = useTranslation('calls');
  const [line, setLine] = useState('');
  const press = (digit: string) => {
    if (props.disabled) return;
    playDtmfTone(digit);
    setLine((l) => (l + digit).slice(-KEY_LINE));
    sendCallCmd('dtmf', undefined, { digit });
  };
  return (
    <div data-testid="in-call-keypad" data-qa="in-call-keypad" style={{ opacity: props.disabled ? 0.45 : 1 }}>
      <BackTitle title={t('pstn.ctrl.keypad')} onBack={props.onBack} />
      <div data-qa="pstn-keypad-line" style={{ minHeight: 24, fontSize: 18, letterSpacing: 2, textAlign: 'center' }}>
        {line}
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 56px)', gap: 10, justifyContent: 'center' }}>
        {KEYS.map((digit) => (
          <DialKey
            key={digit}
            digit={digit}
            disabled={props.disabled}
            onPress={press}
            style={{ background: '#3d4852', color: '#fff' }}
          />
        ))}
      </div>
    </div>
  );
}

function parseTargets(items: unknown[]): TransferTarget[] {
  return items.filter((i): i is TransferTarget => !!i && typeof (i as TransferTarget).userId === 'string');
}

/** The panel that transfers a telephone call to a colleague, blind or after consulting them. */
export function TransferPanel(props: { call: CallState; onBack: () => void }) {
  const { t } = useTranslation('calls');
  const { call } = props;
  const [targets, setTargets] = useState<TransferTarget[] | null>(null);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    const sub = listenFromSender('call:transfer-targets', (p) => {
      if (alive && p && Array.isArray(p.items)) setTargets(parseTargets(p.items));
    });
    sub.then(() => alive && emitAll('call:transfer-targets-req', {})).catch(() => {});
    return () => {
      alive = false;
      safeUnlisten(sub);
    };
  }, []);

  if (call.transferring) {
    return (
      <div data-testid="transfer-panel" data-qa="transfer-panel" data-state="pending">
        <div style={{ fontWeight: 600 }}>{t('pstn.transfer.pending')}</div>
        <div>{call.transferTargetName ?? ''}</div>
      </div>
    );
  }

  const q = trLower(query.trim());
  const visible = (targets ?? []).filter((x) => !q || trLower(x.name).includes(q));
  const chosen = visible.find((x) => x.userId === selected && !x.block);
  const empty = targets !== null && targets.every((x) => !!x.block);
  const send = (cmd: 'transfer-attended' | 'transfer-blind') => {
    if (chosen) sendCallCmd(cmd, undefined, { targetUserId: chosen.userId });
  };

  return (
    <div data-testid="transfer-panel" data-qa="transfer-panel">
      <BackTitle title={t('pstn.ctrl.transfer')} onBack={props.onBack} />
      {call.transferFailed && (
        <div data-qa="pstn-transfer-failed" style={{ color: '#f5b942', fontSize: 13, marginBottom: 8 }}>
          {t('pstn.transfer.failedInline')}
        </div>
      )}
      {empty ? (
        <div data-qa="pstn-transfer-empty">
          <div style={{ fontWeight: 600 }}>{t('pstn.transfer.emptyTitle')}</div>
          <div style={{ fontSize: 13, opacity: 0.8 }}>{t('pstn.transfer.emptyBody')}</div>
        </div>
      ) : (
        <>
          <input
            data-qa="pstn-transfer-search"
            value={query}
            placeholder={t('pstn.transfer.search')}
            onChange={(e) => setQuery(e.target.value)}
            style={{ width: '100%', boxSizing: 'border-box', padding: '6px 8px', borderRadius: 6, border: 'none' }}
          />
          <div style={{ maxHeight: 180, overflowY: 'auto', margin: '8px 0' }}>
            {visible.map((x) => (
              <div
                key={x.userId}
                data-qa="pstn-transfer-row"
                data-user={x.userId}
                aria-selected={x.userId === selected}
                aria-disabled={!!x.block}
                onClick={() => !x.block && setSelected((s) => (s === x.userId ? null : x.userId))}
                style={{
                  padding: '6px 8px',
                  borderRadius: 6,
                  cursor: x.block ? 'default' : 'pointer',
                  opacity: x.block ? 0.45 : 1,
                  background: x.userId === selected ? '#2f6f7e' : 'transparent',
                }}
              >
                <div>{x.name}</div>
                <div style={{ fontSize: 12, opacity: 0.75 }}>
                  {x.block === 'no_flag'
                    ? t('pstn.transfer.noFlag')
                    : x.block === 'old_app'
                      ? t('pstn.transfer.oldApp')
                      : x.title}
                </div>
              </div>
            ))}
          </div>
          <div style={{ display: 'flex', gap: 8 }}>
            {(['attended', 'blind'] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                data-qa={`pstn-transfer-${mode}`}
                disabled={!chosen}
                style={{ ...textButton, opacity: chosen ? 1 : 0.5 }}
                onClick={() => send(`transfer-${mode}`)}
              >
                {t(`pstn.transfer.${mode}`)}
              </button>
            ))}
          </div>
        </>
      )}
    </div>
  );
}
