// Root of the `call-video` window: the media owner of every call (hidden for audio calls) with
// the remote audio, and the video view with its controls, the preview and the sharing prompt.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Lock,
  MessageSquare,
  Mic,
  MicOff,
  Minimize2,
  PhoneOff,
  ScreenShare,
  ScreenShareOff,
  Video,
  VideoOff,
} from 'lucide-react';
import {
  AvatarDisc,
  CoverCard,
  CtrlButton,
  DeviceMenu,
  MediaPermissionOverlay,
  PoorLinkBadge,
  ReconnectingBand,
  SharingBand,
  bindStream,
  dragWindow,
  peerIssueKey,
  playAll,
  screenShareButtonState,
  sendCallCmd,
  setOutput,
  useAppLocked,
  useAutoHideControls,
  useCallElapsed,
  useCallMedia,
  useCallState,
  useCloseHides,
  usePeerSpeaking,
  useElementWidth,
  usePipDrag,
  usePlayTriggers,
  useScreenShareCapable,
  useScreenZoom,
  useViewSize,
  type CallMedia,
  type CallView,
  type MediaElements,
} from '../../features/calls';
import { emitAll, listenFromSender, safeUnlisten } from '../../platform/windows';
import { CallFrame, buttonProps, WindowControls } from '../../ui/components';
import { callTheme } from '../../ui/theme';

const OUTPUT_KEY = 'varnela.dev.outId';
const GREEN = '#4CBF8B';

function storedOutput(): string | null {
  try {
    return localStorage.getItem(OUTPUT_KEY);
  } catch {
    return null;
  }
}

// Streams go to the elements whenever they, the live state of the videos, the phase or the kind
// change; new audio first goes to the chosen speaker.
function useBinding(els: MediaElements, media: CallMedia, call: CallView | null, viewShown: boolean): void {
  const remote = media.remote;
  const local = media.localCamLive || media.screenSharing ? media.local : null;
  useEffect(() => {
    const audioChanged = bindStream(els.audio.current, remote);
    bindStream(els.video.current, remote);
    bindStream(els.local.current, local);
    playAll(els, 'bind');
    if (audioChanged && remote)
      void setOutput(els.audio.current, storedOutput()).then(() => playAll(els, 'post-sink', true));
  }, [els, remote, local, media.remoteVideoLive, media.localCamLive, call?.phase, call?.kind, viewShown]);
  useEffect(() => {
    const sub = listenFromSender('media:cmd', (p) => {
      if (p?.cmd !== 'set-out') return;
      void setOutput(els.audio.current, p.deviceId).then(() => playAll(els, 'set-out', true));
    });
    return () => safeUnlisten(sub);
  }, [els]);
}

function ScreenPrompt(props: { onStart: () => void }) {
  const { t } = useTranslation('calls');
  const button = (bg: string, fg: string): CSSProperties => ({
    padding: '8px 16px',
    borderRadius: 10,
    background: bg,
    color: fg,
    fontSize: 13,
    fontWeight: 600,
    cursor: 'pointer',
  });
  return (
    <CoverCard testId="call-screen-prompt" zIndex={45} blur>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 15, fontWeight: 600 }}>
        <ScreenShare size={18} />
        {t('screen.promptTitle')}
      </div>
      <div style={{ fontSize: 12.5, color: callTheme.dim, lineHeight: 1.4 }}>{t('screen.promptBody')}</div>
      <div style={{ fontSize: 12, color: callTheme.qualityPoorText }}>{t('screen.promptCamNote')}</div>
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end', marginTop: 6 }}>
        <span
          {...buttonProps(() => sendCallCmd('share-screen-cancel'), t('screen.promptCancel'))}
          data-testid="call-screen-cancel"
          style={button(callTheme.ctrl, callTheme.text)}
        >
          {t('screen.promptCancel')}
        </span>
        <span
          {...buttonProps(props.onStart, t('screen.promptStart'))}
          data-testid="call-screen-start"
          style={button(callTheme.ctrlActive, callTheme.ctrlActiveIcon)}
        >
          {t('screen.promptStart')}
        </span>
      </div>
    </CoverCard>
  );
}

function LockCover(props: { call: CallView; elapsed: string }) {
  const { t } = useTranslation('calls');
  return (
    <div
      data-testid="call-lock-cover"
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 60,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 10,
        background: 'rgba(5,25,31,0.7)',
        backdropFilter: 'blur(22px)',
      }}
    >
      <Lock size={30} />
      <div style={{ fontSize: 16, fontWeight: 600 }}>{props.call.peerName}</div>
      <div style={{ fontSize: 12.5, color: callTheme.dim }}>{t('video.ongoing', { sure: props.elapsed })}</div>
    </div>
  );
}

function ControlBar(props: { call: CallView; media: CallMedia; onMenu: () => void }) {
  const { t } = useTranslation('calls');
  const { call, media } = props;
  const capable = useScreenShareCapable();
  const share = screenShareButtonState(capable, call);
  const sharing = media.screenSharing;
  const size = 46;
  let shareLabel = t('screen.share');
  if (share === 'locked') shareLabel = t('screen.policyLocked');
  else if (sharing) shareLabel = t('screen.stop');
  return (
    <div style={{ display: 'flex', gap: 10, justifyContent: 'center' }}>
      <CtrlButton
        size={size}
        label={t(call.muted ? 'ctrl.unmute' : 'ctrl.mute')}
        onPress={() => sendCallCmd('mute')}
        icon={call.muted ? <MicOff size={20} /> : <Mic size={20} />}
        look={call.muted ? 'active' : 'normal'}
        testId="call-mute"
        onArrow={props.onMenu}
        arrowLabel={t('device.select')}
      />
      <CtrlButton
        size={size}
        label={sharing ? t('screen.camDuringShare') : t(call.camOn ? 'ctrl.camOff' : 'ctrl.camOn')}
        onPress={() => sendCallCmd('cam')}
        icon={call.camOn ? <Video size={20} /> : <VideoOff size={20} />}
        look={call.camOn ? 'normal' : 'active'}
        dimmed={sharing}
        testId="call-cam"
      />
      {share !== 'hidden' && (
        <CtrlButton
          size={size}
          label={shareLabel}
          onPress={() => (sharing ? media.stopScreenShare('user') : sendCallCmd('share-screen'))}
          icon={
            share === 'locked' ? <Lock size={18} /> : sharing ? <ScreenShareOff size={20} /> : <ScreenShare size={20} />
          }
          look={sharing ? 'active' : 'normal'}
          dimmed={share === 'locked'}
          testId={sharing ? 'call-share-stop-button' : 'call-share'}
        />
      )}
      {call.phase === 'active' && (
        <CtrlButton
          size={size}
          label={t('ctrl.goToChat')}
          onPress={() => sendCallCmd('go-to-chat')}
          icon={<MessageSquare size={20} />}
          testId="call-chat"
        />
      )}
      <CtrlButton
        size={size}
        label={t('ctrl.toCompact')}
        onPress={() => sendCallCmd('to-compact')}
        icon={<Minimize2 size={20} />}
        testId="call-to-compact"
      />
      <CtrlButton
        size={size}
        label={t('ctrl.end')}
        onPress={() => sendCallCmd('end')}
        icon={<PhoneOff size={20} />}
        look="danger"
        testId="call-end"
      />
    </div>
  );
}

const CONTROL_BAR_TOP = 18 + 46;

function VideoView(props: { call: CallView; media: CallMedia; els: MediaElements; locked: boolean }) {
  const { t } = useTranslation('calls');
  const { call, media, els } = props;
  const speaking = usePeerSpeaking();
  const elapsed = useCallElapsed(call.connectedAt);
  const { shown, onMouseMove } = useAutoHideControls();
  const size = useViewSize();
  const bar = useRef<HTMLDivElement | null>(null);
  const barWidth = useElementWidth(bar);
  // The control bar sits 18 px above the bottom and is 46 px high; the preview stays clear of it.
  const pip = usePipDrag(size, barWidth > 0 ? { width: barWidth, height: CONTROL_BAR_TOP } : null);
  const [menu, setMenu] = useState(false);
  const closeMenu = useCallback(() => setMenu(false), []);
  const stage = useRef<HTMLDivElement | null>(null);
  const active = call.phase === 'active';
  const live = active || call.phase === 'connecting';
  const peerScreen = call.peerScreenOn;
  const remoteShown = media.remoteVideoLive && (call.peerCameraOn || peerScreen);
  const zoom = useScreenZoom(remoteShown && peerScreen, stage);
  const localShown = (call.camOn || media.screenSharing) && (media.localCamLive || media.screenSharing);
  const issue = live ? peerIssueKey(call.peerMediaIssue) : null;
  const fade: CSSProperties = { opacity: shown ? 1 : 0, transition: 'opacity 0.25s ease-out' };
  const dim: CSSProperties = { opacity: shown ? 1 : 0.45, transition: 'opacity 0.25s ease-out' };
  const status =
    call.phase === 'outgoing' ? t('video.calling') : call.phase === 'connecting' ? t('status.connecting') : elapsed;
  const waiting = active
    ? t('video.waitingPeer')
    : call.phase === 'connecting'
      ? t('status.connecting')
      : t('video.calling');
  const startShare = async () => {
    if (!(await media.startScreenShare())) sendCallCmd('share-screen-cancel');
  };
  return (
    <div
      data-testid="call-video-view"
      data-controls={shown ? '1' : '0'}
      onMouseMove={onMouseMove}
      style={{ position: 'absolute', inset: 0, cursor: shown ? 'default' : 'none' }}
    >
      <div
        ref={stage}
        {...zoom.handlers}
        style={{
          position: 'absolute',
          inset: 0,
          overflow: 'hidden',
          background: remoteShown && peerScreen ? '#000' : undefined,
          // Hidden by opacity, not display: the engine pauses muted videos that are not drawn.
          opacity: remoteShown ? 1 : 0,
          pointerEvents: remoteShown ? 'auto' : 'none',
        }}
      >
        <video
          ref={els.video}
          data-testid="call-remote"
          autoPlay
          playsInline
          muted
          style={{
            width: '100%',
            height: '100%',
            objectFit: peerScreen ? 'contain' : 'cover',
            ...zoom.style,
          }}
        />
      </div>
      {active && remoteShown && speaking && (
        <div style={{ position: 'absolute', inset: 0, boxShadow: `inset 0 0 0 3px ${GREEN}`, pointerEvents: 'none' }} />
      )}
      {remoteShown && peerScreen && (
        <div
          style={{
            position: 'absolute',
            top: 48,
            left: '50%',
            transform: 'translateX(-50%)',
            padding: '4px 12px',
            borderRadius: 10,
            background: 'rgba(0,0,0,0.5)',
            fontSize: 12,
            pointerEvents: 'none',
            ...dim,
          }}
        >
          {t('screen.peerSharing', { ad: call.peerName })}
        </div>
      )}
      {!remoteShown && (
        <div
          style={{
            position: 'absolute',
            inset: 0,
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            justifyContent: 'center',
            gap: 14,
            pointerEvents: 'none',
          }}
        >
          <AvatarDisc call={call} size={110} speaking={active && speaking} />
          <div style={{ fontSize: 13, color: callTheme.dim, opacity: 0.85 }}>{waiting}</div>
        </div>
      )}
      <div style={{ position: 'absolute', top: 0, left: 0, right: 0, zIndex: 10 }}>
        <div
          onMouseDown={dragWindow}
          style={{
            position: 'relative',
            height: 40,
            display: 'flex',
            alignItems: 'center',
            gap: 10,
            padding: '0 14px',
            background: 'linear-gradient(180deg, rgba(5,25,31,0.75), rgba(5,25,31,0))',
            ...fade,
            pointerEvents: shown ? 'auto' : 'none',
          }}
        >
          <span data-testid="call-peer" style={{ fontSize: 13.5, fontWeight: 600, pointerEvents: 'none' }}>
            {call.peerName}
          </span>
          <span
            data-testid="call-status"
            style={{ fontSize: 12, color: callTheme.dim, pointerEvents: 'none', fontVariantNumeric: 'tabular-nums' }}
          >
            {status}
          </span>
          <WindowControls colour={callTheme.text} />
        </div>
        {active && call.link === 'reconnecting' && <ReconnectingBand />}
        {media.screenSharing && <SharingBand onStop={() => emitAll('media:screen-cmd', { cmd: 'stop' })} />}
        <div
          style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start', gap: 6, padding: '8px 14px' }}
        >
          {active && call.link === 'poor' && <PoorLinkBadge style={fade} />}
          {active && call.peerMuted && (
            <span
              data-testid="call-peer-muted"
              style={{
                display: 'inline-flex',
                alignItems: 'center',
                gap: 6,
                padding: '3px 9px',
                borderRadius: 9,
                background: callTheme.peerMuteBadgeBg,
                fontSize: 11.5,
                ...dim,
              }}
            >
              <MicOff size={12} color={callTheme.peerMuteBadgeIcon} />
              {t('video.peerMuted', { ad: call.peerName })}
            </span>
          )}
          {issue && <span style={{ fontSize: 11.5, color: callTheme.qualityPoorText, ...dim }}>{t(issue)}</span>}
        </div>
      </div>
      <div
        {...pip.handlers}
        data-testid="call-pip"
        data-corner={pip.corner}
        style={{
          ...pip.style,
          zIndex: 15,
          borderRadius: 10,
          overflow: 'hidden',
          border: `1px solid ${callTheme.pipBorder}`,
          background: callTheme.win,
          cursor: 'grab',
          display: 'grid',
          placeItems: 'center',
        }}
      >
        <video
          ref={els.local}
          data-testid="call-local"
          autoPlay
          playsInline
          muted
          style={{
            width: '100%',
            height: '100%',
            objectFit: media.screenSharing ? 'contain' : 'cover',
            transform: media.screenSharing ? undefined : 'scaleX(-1)',
            position: 'absolute',
            inset: 0,
            opacity: localShown ? 1 : 0,
            pointerEvents: 'none',
          }}
        />
        {!localShown && <VideoOff size={22} color={callTheme.dim} />}
      </div>
      <div
        style={{
          position: 'absolute',
          left: 0,
          right: 0,
          bottom: 18,
          zIndex: 20,
          ...fade,
          pointerEvents: shown ? 'auto' : 'none',
        }}
      >
        {menu && (
          <div style={{ position: 'absolute', bottom: 56, left: '50%', transform: 'translateX(-150px)' }}>
            <DeviceMenu video={call.kind === 'video'} onClose={closeMenu} />
          </div>
        )}
        <div ref={bar} style={{ width: 'fit-content', margin: '0 auto' }}>
          <ControlBar call={call} media={media} onMenu={() => setMenu((v) => !v)} />
        </div>
      </div>
      {!shown && (
        <div
          style={{
            position: 'absolute',
            bottom: 14,
            left: 0,
            right: 0,
            textAlign: 'center',
            fontSize: 11.5,
            color: callTheme.dim,
            pointerEvents: 'none',
          }}
        >
          {t('video.moveMouse')}
        </div>
      )}
      {media.permError && <MediaPermissionOverlay error={media.permError} onRetry={() => media.retryMedia()} />}
      {call.screenPrompt && !media.screenSharing && <ScreenPrompt onStart={() => void startShare()} />}
      {props.locked && <LockCover call={call} elapsed={elapsed} />}
    </div>
  );
}

export function CallVideoWindow() {
  const call = useCallState() as CallView | null;
  const media = useCallMedia(call);
  const locked = useAppLocked();
  const [els] = useState<MediaElements>(() => ({
    audio: { current: null },
    video: { current: null },
    local: { current: null },
  }));
  usePlayTriggers(els);
  useCloseHides(call, true, sendCallCmd);
  const phase = call?.phase ?? 'none';
  const viewShown = !!call && phase !== 'idle' && phase !== 'ended';
  useBinding(els, media, call, viewShown);
  return (
    <CallFrame data-window="call-video" data-phase={phase} data-remote-video={media.remoteVideoLive ? '1' : '0'}>
      <audio ref={els.audio} data-testid="call-remote-audio" autoPlay />
      {viewShown && <VideoView call={call} media={media} els={els} locked={locked} />}
    </CallFrame>
  );
}
