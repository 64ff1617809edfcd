// Root of the `call-toast` window: rings an incoming call with answer, decline and a reply by
// message, and shows the end summary.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, MessageSquareText, Phone, PhoneOff, Video } from 'lucide-react';
import {
  AvatarDisc,
  dragWindow,
  incomingLine,
  sendCallCmd,
  summaryText,
  toastTone,
  useAppLocked,
  useCallState,
  useCallTone,
  useCloseHides,
  type CallView,
} from '../../features/calls';
import { CallFrame, buttonProps } from '../../ui/components';
import styles from './CallToastWindow.module.css';

const CARD_RADIUS = 16;

function Summary(props: { call: CallView }) {
  const { t } = useTranslation('calls');
  const { call } = props;
  const line = summaryText(call, t);
  const hangUp = (
    <span className={styles.hangUp}>
      <PhoneOff size={16} />
    </span>
  );
  return (
    <CallFrame radius={CARD_RADIUS} data-testid="call-summary" onMouseDown={dragWindow} className={styles.summary}>
      <div className={styles.line}>
        {call.endReason === 'busy' ? (
          <>
            <AvatarDisc call={call} size={44} speaking={false} />
            <div className={styles.text}>
              <div className={styles.name}>{call.peerName}</div>
              <div className={styles.sub}>{line}</div>
            </div>
            {hangUp}
          </>
        ) : (
          <>
            {hangUp}
            <div className={styles.text}>
              <div className={styles.name}>{call.peerName}</div>
              <div className={styles.sub}>{line}</div>
            </div>
          </>
        )}
      </div>
    </CallFrame>
  );
}

function Incoming(props: { call: CallView; locked: boolean }) {
  const { t } = useTranslation('calls');
  const { call } = props;
  const [replying, setReplying] = useState(false);
  // The quick reply sends a message in the user's name: not while the idle lock is on.
  const canReply = !call.pstn && !props.locked;
  if (replying && canReply) {
    const choice = (text: string, label: string, dim = false) => (
      <div
        {...buttonProps(() => sendCallCmd('msg-reply', text), label)}
        className={`callMenuRow ${dim ? styles.choiceDim : styles.choice}`}
      >
        {label}
      </div>
    );
    return (
      <CallFrame radius={CARD_RADIUS} data-testid="call-reply" className={styles.reply}>
        <div onMouseDown={dragWindow} className={styles.replyHead}>
          <span
            {...buttonProps(() => setReplying(false), t('toast.back'))}
            title={t('toast.back')}
            className={styles.back}
          >
            <ArrowLeft size={16} />
          </span>
          <span className={styles.replyTitle}>{t('toast.reply')}</span>
        </div>
        {choice(t('toast.quick1'), t('toast.quick1'))}
        {choice(t('toast.quick2'), t('toast.quick2'))}
        {choice('', t('toast.custom'), true)}
      </CallFrame>
    );
  }
  return (
    <CallFrame radius={CARD_RADIUS} data-testid="call-incoming" className={styles.incoming}>
      <div onMouseDown={dragWindow} className={styles.line}>
        <AvatarDisc call={call} size={46} speaking={false} />
        <div className={styles.text}>
          <div data-testid="call-peer" className={styles.name}>
            {call.peerName}
          </div>
          {!call.pstn && call.peerTitle && <div className={styles.sub}>{call.peerTitle}</div>}
          <div data-testid="call-status" className={styles.sub}>
            {incomingLine(call, t)}
          </div>
        </div>
      </div>
      <div className={styles.actions}>
        <span
          {...buttonProps(() => sendCallCmd('decline'), t('toast.decline'))}
          data-testid="call-decline"
          className={styles.decline}
        >
          <PhoneOff size={14} />
          {t('toast.decline')}
        </span>
        {canReply && (
          <span
            {...buttonProps(() => setReplying(true), t('toast.reply'))}
            data-testid="call-reply-open"
            title={t('toast.reply')}
            className={styles.replyOpen}
          >
            <MessageSquareText size={15} />
          </span>
        )}
        <span
          {...buttonProps(() => sendCallCmd('accept'), t('toast.accept'))}
          data-testid="call-accept"
          className={styles.accept}
        >
          <span className={styles.ring}>{call.kind === 'video' ? <Video size={14} /> : <Phone size={14} />}</span>
          {t('toast.accept')}
        </span>
      </div>
    </CallFrame>
  );
}

export function CallToastWindow() {
  const call = useCallState() as CallView | null;
  const locked = useAppLocked();
  useCallTone(toastTone(call));
  useCloseHides(call, false, sendCallCmd);
  const phase = call?.phase ?? 'none';
  return (
    <div data-window="call-toast" data-phase={phase} className={styles.window}>
      {call?.phase === 'ended' && <Summary call={call} />}
      {call?.phase === 'incoming' && <Incoming key={call.callId} call={call} locked={locked} />}
    </div>
  );
}
