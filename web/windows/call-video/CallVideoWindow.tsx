// Root of the `call-video` window: the media owner of every call (hidden for audio calls) and the
// video view with its controls and the screen-sharing prompt.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { CallControls, callButton, sendCallCmd, useCallMedia, useCallState } from '../../features/calls';
import { listenFromSender, safeUnlisten } from '../../platform/windows';

const OUTPUT_KEY = 'varnela.dev.outId';

function Media(props: { stream: MediaStream | null; muted: boolean; testId: string; style: React.CSSProperties }) {
  const ref = useRef<HTMLVideoElement | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (el.srcObject !== props.stream) el.srcObject = props.stream;
    if (props.stream) void el.play().catch(() => {});
  });
  return <video ref={ref} data-testid={props.testId} autoPlay playsInline muted={props.muted} style={props.style} />;
}

// The speaker of the remote media: the stored output, and a new one from the device menu.
function useOutputDevice(testId: string): void {
  useEffect(() => {
    const apply = (id: string | null) => {
      const el = document.querySelector<HTMLVideoElement & { setSinkId?: (id: string) => Promise<void> }>(
        `[data-testid="${testId}"]`,
      );
      if (el?.setSinkId && id) void el.setSinkId(id === 'default' ? '' : id).catch(() => {});
    };
    try {
      apply(localStorage.getItem(OUTPUT_KEY));
    } catch {
      // storage unreadable: the default output
    }
    const sub = listenFromSender('media:cmd', (p) => p?.cmd === 'set-out' && apply(p.deviceId));
    return () => safeUnlisten(sub);
  }, [testId]);
}

export function CallVideoWindow() {
  const { t } = useTranslation('calls');
  const call = useCallState();
  const media = useCallMedia(call);
  useOutputDevice('call-remote');
  const prompt = call?.screenPrompt === true && !media.screenSharing;
  const startShare = async () => {
    if (!(await media.startScreenShare())) sendCallCmd('share-screen-cancel');
  };
  return (
    <div
      data-window="call-video"
      data-phase={call?.phase ?? 'none'}
      data-remote-video={media.remoteVideoLive ? '1' : '0'}
      style={{
        fontFamily: 'Inter, sans-serif',
        background: '#0f141b',
        color: '#fff',
        height: '100vh',
        padding: 16,
        boxSizing: 'border-box',
      }}
    >
      <Media
        stream={media.remote}
        muted={false}
        testId="call-remote"
        style={{ width: '100%', maxHeight: '70vh', background: '#000' }}
      />
      <Media
        stream={media.localCamLive ? media.local : null}
        muted
        testId="call-local"
        style={{ width: 160, position: 'absolute', right: 24, top: 24 }}
      />
      {media.mediaError && <div data-testid="call-media-error">{media.mediaError}</div>}
      {prompt && (
        <div data-testid="call-screen-prompt" style={{ marginTop: 12 }}>
          <div style={{ fontWeight: 600 }}>{t('screen.promptTitle')}</div>
          <div>{t('screen.promptBody')}</div>
          <button data-testid="call-screen-start" style={callButton()} onClick={() => void startShare()}>
            {t('screen.promptStart')}
          </button>
          <button
            data-testid="call-screen-cancel"
            style={callButton()}
            onClick={() => sendCallCmd('share-screen-cancel')}
          >
            {t('screen.promptCancel')}
          </button>
        </div>
      )}
      <CallControls
        call={call}
        extra={
          call?.phase === 'active' && !media.screenSharing ? (
            <button data-testid="call-share" style={callButton()} onClick={() => sendCallCmd('share-screen')}>
              {t('screen.share')}
            </button>
          ) : media.screenSharing ? (
            <button data-testid="call-share-stop" style={callButton()} onClick={() => media.stopScreenShare('user')}>
              {t('screen.stop')}
            </button>
          ) : null
        }
      />
    </div>
  );
}
