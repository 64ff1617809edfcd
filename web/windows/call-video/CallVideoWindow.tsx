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
import styles from './CallVideoWindow.module.css';

const OUTPUT_KEY = 'varnela.dev.outId';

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

  return (
    <CoverCard testId="call-screen-prompt" zIndex={45} blur>
      <div className={styles.promptTitle}>
        <ScreenShare size={18} />
        {t('screen.promptTitle')}
      </div>
      <div className={styles.promptBody}>{t('screen.promptBody')}</div>
      <div className={styles.promptNote}>{t('screen.promptCamNote')}</div>
      <div className={styles.promptActions}>
        <span
          {...buttonProps(() => sendCallCmd('share-screen-cancel'), t('screen.promptCancel'))}
          data-testid="call-screen-cancel"
          className={styles.promptCancel}
        >
          {t('screen.promptCancel')}
        </span>
        <span
          {...buttonProps(props.onStart, t('screen.promptStart'))}
          data-testid="call-screen-start"
          className={styles.promptStart}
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
    <div data-testid="call-lock-cover" className={styles.lockCover}>
      <Lock size={30} />
      <div className={styles.lockName}>{props.call.peerName}</div>
      <div className={styles.lockLine}>{t('video.ongoing', { sure: props.elapsed })}</div>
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
    <div className={styles.controlBar}>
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
      className={styles.view}
    >
      <div ref={stage} {...zoom.handlers} data-shown={remoteShown} data-screen={peerScreen} className={styles.stage}>
        <video
          ref={els.video}
          data-testid="call-remote"
          autoPlay
          playsInline
          muted
          className={styles.remote}
          style={zoom.style}
        />
      </div>
      {active && remoteShown && speaking && <div className={styles.speaking} />}
      {remoteShown && peerScreen && (
        <div className={styles.peerSharing}>{t('screen.peerSharing', { ad: call.peerName })}</div>
      )}
      {!remoteShown && (
        <div className={styles.waitingCover}>
          <AvatarDisc call={call} size={110} speaking={active && speaking} />
          <div className={styles.waiting}>{waiting}</div>
        </div>
      )}
      <div className={styles.top}>
        <div onMouseDown={dragWindow} className={styles.titleBar}>
          <span data-testid="call-peer" className={styles.peer}>
            {call.peerName}
          </span>
          <span data-testid="call-status" className={styles.status}>
            {status}
          </span>
          <WindowControls colour="var(--call-text)" />
        </div>
        {active && call.link === 'reconnecting' && <ReconnectingBand />}
        {media.screenSharing && <SharingBand onStop={() => emitAll('media:screen-cmd', { cmd: 'stop' })} />}
        <div className={styles.badges}>
          {active && call.link === 'poor' && <PoorLinkBadge style={fade} />}
          {active && call.peerMuted && (
            <span data-testid="call-peer-muted" className={styles.peerMuted}>
              <MicOff size={12} className={styles.peerMutedIcon} />
              {t('video.peerMuted', { ad: call.peerName })}
            </span>
          )}
          {issue && <span className={styles.issue}>{t(issue)}</span>}
        </div>
      </div>
      <div {...pip.handlers} data-testid="call-pip" data-corner={pip.corner} className={styles.pip} style={pip.style}>
        <video
          ref={els.local}
          data-testid="call-local"
          autoPlay
          playsInline
          muted
          data-shown={localShown}
          data-screen={media.screenSharing}
          className={styles.local}
        />
        {!localShown && <VideoOff size={22} className={styles.noCamera} />}
      </div>
      <div className={styles.bottom}>
        {menu && (
          <div className={styles.menu}>
            <DeviceMenu video={call.kind === 'video'} onClose={closeMenu} />
          </div>
        )}
        <div ref={bar} className={styles.bar}>
          <ControlBar call={call} media={media} onMenu={() => setMenu((v) => !v)} />
        </div>
      </div>
      {!shown && <div className={styles.moveHint}>{t('video.moveMouse')}</div>}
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
