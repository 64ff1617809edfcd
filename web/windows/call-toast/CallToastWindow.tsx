// Root of the `call-toast` window: rings an incoming call with answer, decline and a reply by
// message, and shows the end summary.
import { useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, MessageSquareText, Phone, PhoneOff } from 'lucide-react';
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
import { callTheme } from '../../ui/theme';

const CARD_RADIUS = 16;
const cardPadding = '14px 16px';

const nameStyle: CSSProperties = {
  fontSize: 14.5,
  fontWeight: 600,
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
};

const subStyle: CSSProperties = { fontSize: 12, color: callTheme.dim, marginTop: 2 };

function pill(bg: string, fg = '#FFFFFF'): CSSProperties {
  return {
    flex: 1,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    gap: 6,
    height: 34,
    borderRadius: 10,
    background: bg,
    color: fg,
    fontSize: 12.5,
    fontWeight: 600,
    cursor: 'pointer',
  };
}

function Summary(props: { call: CallView }) {
  const { t } = useTranslation('calls');
  const { call } = props;
  const line = summaryText(call, t);
  const hangUp = (
    <span
      style={{
        width: 34,
        height: 34,
        borderRadius: '50%',
        display: 'grid',
        placeItems: 'center',
        background: callTheme.end,
        flexShrink: 0,
      }}
    >
      <PhoneOff size={16} />
    </span>
  );
  return (
    <CallFrame
      radius={CARD_RADIUS}
      data-testid="call-summary"
      onMouseDown={dragWindow}
      style={{ padding: cardPadding, justifyContent: 'center' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        {call.endReason === 'busy' ? (
          <>
            <AvatarDisc call={call} size={44} speaking={false} />
            <div style={{ minWidth: 0, flex: 1 }}>
              <div style={nameStyle}>{call.peerName}</div>
              <div style={subStyle}>{line}</div>
            </div>
            {hangUp}
          </>
        ) : (
          <>
            {hangUp}
            <div style={{ minWidth: 0, flex: 1 }}>
              <div style={nameStyle}>{call.peerName}</div>
              <div style={subStyle}>{line}</div>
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
        className="callMenuRow"
        style={{
          padding: '6px 10px',
          borderRadius: 8,
          background: callTheme.ctrl,
          fontSize: 12.5,
          cursor: 'pointer',
          opacity: dim ? 0.6 : 1,
        }}
      >
        {label}
      </div>
    );
    return (
      <CallFrame radius={CARD_RADIUS} data-testid="call-reply" style={{ padding: cardPadding, gap: 6 }}>
        <div onMouseDown={dragWindow} style={{ display: 'flex', alignItems: 'center', gap: 8, fontWeight: 600 }}>
          <span
            {...buttonProps(() => setReplying(false), t('toast.back'))}
            title={t('toast.back')}
            style={{ display: 'grid', placeItems: 'center', cursor: 'pointer' }}
          >
            <ArrowLeft size={16} />
          </span>
          <span style={{ fontSize: 13 }}>{t('toast.reply')}</span>
        </div>
        {choice(t('toast.quick1'), t('toast.quick1'))}
        {choice(t('toast.quick2'), t('toast.quick2'))}
        {choice('', t('toast.custom'), true)}
      </CallFrame>
    );
  }
  return (
    <CallFrame
      radius={CARD_RADIUS}
      data-testid="call-incoming"
      style={{ padding: cardPadding, justifyContent: 'space-between', animation: 'slideIn 0.25s ease-out' }}
    >
      <div onMouseDown={dragWindow} style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <AvatarDisc call={call} size={46} speaking={false} />
        <div style={{ minWidth: 0, flex: 1, pointerEvents: 'none' }}>
          <div data-testid="call-peer" style={nameStyle}>
            {call.peerName}
          </div>
          {!call.pstn && call.peerTitle && <div style={subStyle}>{call.peerTitle}</div>}
          <div data-testid="call-status" style={subStyle}>
            {incomingLine(call, t)}
          </div>
        </div>
      </div>
      <div style={{ display: 'flex', gap: 8 }}>
        <span
          {...buttonProps(() => sendCallCmd('decline'), t('toast.decline'))}
          data-testid="call-decline"
          style={pill(callTheme.end)}
        >
          <PhoneOff size={14} />
          {t('toast.decline')}
        </span>
        {canReply && (
          <span
            {...buttonProps(() => setReplying(true), t('toast.reply'))}
            data-testid="call-reply-open"
            title={t('toast.reply')}
            style={{ ...pill(callTheme.ctrl, callTheme.text), flex: '0 0 40px' }}
          >
            <MessageSquareText size={15} />
          </span>
        )}
        <span
          {...buttonProps(() => sendCallCmd('accept'), t('toast.accept'))}
          data-testid="call-accept"
          style={pill(callTheme.accept)}
        >
          <span style={{ display: 'inline-flex', animation: 'ring 1.6s ease-in-out infinite' }}>
            <Phone size={14} />
          </span>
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
    <div data-window="call-toast" data-phase={phase} style={{ height: '100vh' }}>
      {call?.phase === 'ended' && <Summary call={call} />}
      {call?.phase === 'incoming' && <Incoming key={call.callId} call={call} locked={locked} />}
    </div>
  );
}
