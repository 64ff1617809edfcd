// The few controls the call windows need until their full views land: the peer, the phase, and
// the buttons that send call commands to `main`. Texts come from the `calls` namespace.
import type { CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import type { BroadcastCall } from './callWindows';
import { sendCallCmd } from './callWindows';

const bar: CSSProperties = { display: 'flex', gap: 8, flexWrap: 'wrap', marginTop: 12 };
/** The frame of a small call window. */
export const callWindowFrame: CSSProperties = {
  fontFamily: 'Inter, sans-serif',
  padding: 20,
  background: '#1c2430',
  color: '#fff',
  height: '100vh',
  boxSizing: 'border-box',
};

/** The look of every call button. */
export const callButton = (bg = '#3d4852'): CSSProperties => ({
  background: bg,
  color: '#fff',
  border: 'none',
  borderRadius: 8,
  padding: '8px 14px',
  fontSize: 14,
  cursor: 'pointer',
  fontFamily: 'inherit',
});

function statusText(call: BroadcastCall, t: (key: string) => string): string {
  if (call.phase === 'ended') {
    const byReason: Record<string, string> = {
      busy: 'toast.busy',
      'no-answer': 'toast.noAnswer',
      dropped: 'toast.dropped',
      failed: 'toast.failed',
    };
    return t(byReason[call.endReason ?? ''] ?? 'toast.ended');
  }
  if (call.phase === 'incoming') return t(call.kind === 'video' ? 'toast.incomingVideo' : 'toast.incomingVoice');
  if (call.phase === 'outgoing') return t('video.calling');
  if (call.phase === 'connecting') return t('status.connecting');
  if (call.link === 'reconnecting') return t('status.reconnecting');
  if (call.link === 'poor') return t('status.poor');
  return '';
}

/** The peer's name, the call's status and the buttons that fit its phase. */
export function CallControls(props: { call: BroadcastCall | null; extra?: React.ReactNode }) {
  const { t } = useTranslation('calls');
  const call = props.call;
  if (!call || call.phase === 'idle') return null;
  const live = call.phase === 'connecting' || call.phase === 'active';
  return (
    <div data-testid="call-controls">
      <div data-testid="call-peer" style={{ fontSize: 18, fontWeight: 600 }}>
        {call.peerName}
      </div>
      <div data-testid="call-status" style={{ opacity: 0.8, marginTop: 4 }}>
        {statusText(call, t)}
      </div>
      <div style={bar}>
        {call.phase === 'incoming' && (
          <>
            <button data-testid="call-accept" style={callButton('#1f9d55')} onClick={() => sendCallCmd('accept')}>
              {t('toast.accept')}
            </button>
            <button data-testid="call-decline" style={callButton('#d64545')} onClick={() => sendCallCmd('decline')}>
              {t('toast.decline')}
            </button>
          </>
        )}
        {live && (
          <button data-testid="call-mute" style={callButton('#3d4852')} onClick={() => sendCallCmd('mute')}>
            {t(call.muted ? 'ctrl.unmute' : 'ctrl.mute')}
          </button>
        )}
        {live && call.kind === 'video' && (
          <button data-testid="call-cam" style={callButton('#3d4852')} onClick={() => sendCallCmd('cam')}>
            {t(call.camOn ? 'ctrl.camOff' : 'ctrl.camOn')}
          </button>
        )}
        {call.phase === 'active' && call.upgradePending && (
          <>
            <button
              data-testid="call-upgrade-accept"
              style={callButton('#1f9d55')}
              onClick={() => sendCallCmd('upgrade-accept')}
            >
              {t('upgrade.accept')}
            </button>
            <button
              data-testid="call-upgrade-decline"
              style={callButton('#d64545')}
              onClick={() => sendCallCmd('upgrade-decline')}
            >
              {t('upgrade.decline')}
            </button>
          </>
        )}
        {props.extra}
        {(live || call.phase === 'outgoing') && (
          <button data-testid="call-end" style={callButton('#d64545')} onClick={() => sendCallCmd('end')}>
            {t('ctrl.end')}
          </button>
        )}
      </div>
    </div>
  );
}
