// Root of the `call-compact` window: the small window of an audio call.
import { useTranslation } from 'react-i18next';
import { CallControls, callWindowFrame, callButton, sendCallCmd, useCallState } from '../../features/calls';

export function CallCompactWindow() {
  const { t } = useTranslation('calls');
  const call = useCallState();
  const toVideo =
    call?.phase === 'active' && call.kind === 'audio' && !call.pstn ? (
      <button data-testid="call-to-video" style={callButton()} onClick={() => sendCallCmd('to-video')}>
        {t('ctrl.toVideo')}
      </button>
    ) : null;
  return (
    <div data-window="call-compact" data-phase={call?.phase ?? 'none'} style={callWindowFrame}>
      <CallControls call={call} extra={toVideo} />
    </div>
  );
}
