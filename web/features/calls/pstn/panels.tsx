// The compact call window's telephone views: the in-call keypad and the transfer panel. Both
// only send call commands to `main`; the call object they draw is the broadcast one.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronLeft } from 'lucide-react';
import { emitAll, listenFromSender, safeUnlisten } from '../../../platform/windows';
import type { CallState } from '../../../store';
import { trLower, cx } from '../../../ui/components';
import { sendCallCmd } from '../callWindows';
import { DialKey, KEYS } from './DialKey';
import type { TransferTarget } from './targets';
import { playDtmfTone } from './tone';
import styles from './panels.module.css';

const KEY_LINE = 24;

function BackTitle(props: { title: string; onBack: () => void }) {
  const { t } = useTranslation('calls');
  return (
    <div className={styles.backTitle}>
      <button
        type="button"
        data-qa="pstn-back"
        aria-label={t('toast.back')}
        onClick={props.onBack}
        className={styles.back}
      >
        <ChevronLeft size={20} aria-hidden />
      </button>
      <span className={styles.strong}>{props.title}</span>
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
    <div data-testid="in-call-keypad" data-qa="in-call-keypad" className={cx(props.disabled && styles.inert)}>
      <BackTitle title={t('pstn.ctrl.keypad')} onBack={props.onBack} />
      <div data-qa="pstn-keypad-line" className={styles.keypadLine}>
        {line}
      </div>
      <div className={styles.keypad}>
        {KEYS.map((digit) => (
          <DialKey key={digit} digit={digit} disabled={props.disabled} onPress={press} className={styles.key} />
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
        <div className={styles.strong}>{t('pstn.transfer.pending')}</div>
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
        <div data-qa="pstn-transfer-failed" className={styles.failed}>
          {t('pstn.transfer.failedInline')}
        </div>
      )}
      {empty ? (
        <div data-qa="pstn-transfer-empty">
          <div className={styles.strong}>{t('pstn.transfer.emptyTitle')}</div>
          <div className={styles.sub}>{t('pstn.transfer.emptyBody')}</div>
        </div>
      ) : (
        <>
          <input
            data-qa="pstn-transfer-search"
            value={query}
            placeholder={t('pstn.transfer.search')}
            onChange={(e) => setQuery(e.target.value)}
            className={styles.search}
          />
          <div className={styles.targets}>
            {visible.map((x) => (
              <div
                key={x.userId}
                data-qa="pstn-transfer-row"
                data-user={x.userId}
                aria-selected={x.userId === selected}
                aria-disabled={!!x.block}
                onClick={() => !x.block && setSelected((s) => (s === x.userId ? null : x.userId))}
                className={cx(styles.target, x.block && styles.blocked, x.userId === selected && styles.selected)}
              >
                <div>{x.name}</div>
                <div className={styles.targetSub}>
                  {x.block === 'no_flag'
                    ? t('pstn.transfer.noFlag')
                    : x.block === 'old_app'
                      ? t('pstn.transfer.oldApp')
                      : x.title}
                </div>
              </div>
            ))}
          </div>
          <div className={styles.modes}>
            {(['attended', 'blind'] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                data-qa={`pstn-transfer-${mode}`}
                disabled={!chosen}
                className={cx(styles.textButton, styles.onCtrl)}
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
