// Root of the `call-compact` window: the small always-on-top window of audio and telephone calls.
import { useCallback, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Grid3x3,
  Lock,
  MessageSquare,
  Mic,
  MicOff,
  Pause,
  PhoneForwarded,
  PhoneOff,
  ScreenShare,
  Video,
} from 'lucide-react';
import {
  AvatarDisc,
  CtrlButton,
  DeviceMenu,
  InCallKeypad,
  PoorLinkBadge,
  ReconnectingBand,
  SharingBand,
  TransferPanel,
  UpgradePrompt,
  compactStatus,
  compactTone,
  dragWindow,
  peerIssueKey,
  screenShareButtonState,
  sendCallCmd,
  useCallElapsed,
  useCallState,
  useCallTone,
  useCloseHides,
  useCompactMode,
  usePeerSpeaking,
  useScreenShareCapable,
  type CallView,
} from '../../features/calls';
import { emitAll } from '../../platform/windows';
import { CallFrame, buttonProps } from '../../ui/components';
import styles from './CallCompactWindow.module.css';

function ConsultBar(props: { call: CallView }) {
  const { t } = useTranslation('calls');
  const { call } = props;
  const active = call.phase === 'active';
  return (
    <div data-testid="call-consult-bar" className={styles.consult}>
      <span className={styles.consultText}>
        {t('pstn.transfer.consultBar', { ad: call.consultTransfer?.targetName ?? '' })}
      </span>
      <span
        {...buttonProps(() => active && sendCallCmd('transfer-commit'), t('pstn.transfer.commit'))}
        aria-disabled={!active || undefined}
        className={styles.commit}
      >
        {t('pstn.transfer.commit')}
      </span>
      <span {...buttonProps(() => sendCallCmd('transfer-cancel'), t('pstn.transfer.cancel'))} className={styles.cancel}>
        {t('pstn.transfer.cancel')}
      </span>
    </div>
  );
}

function MainView(props: { call: CallView; onMode: (mode: 'dtmf' | 'transfer') => void }) {
  const { t } = useTranslation('calls');
  const { call } = props;
  const speaking = usePeerSpeaking();
  const elapsed = useCallElapsed(call.connectedAt);
  const capable = useScreenShareCapable();
  const [menu, setMenu] = useState(false);
  const closeMenu = useCallback(() => setMenu(false), []);
  const active = call.phase === 'active';
  const live = active || call.phase === 'connecting';
  const reconnecting = active && call.link === 'reconnecting';
  const issue = live ? peerIssueKey(call.peerMediaIssue) : null;
  const share = screenShareButtonState(capable, call);
  let subLine: string | null = null;
  if (call.pstn && call.transferFromName)
    subLine =
      call.direction === 'in' && call.phase !== 'incoming'
        ? t('pstn.call.handedOver')
        : t('pstn.call.transferIncoming', { ad: call.transferFromName });
  const mic = (
    <CtrlButton
      label={t(call.muted ? 'ctrl.unmute' : 'ctrl.mute')}
      onPress={() => sendCallCmd('mute')}
      icon={call.muted ? <MicOff size={18} /> : <Mic size={18} />}
      look={call.muted ? 'active' : 'normal'}
      testId="call-mute"
      onArrow={() => setMenu((v) => !v)}
      arrowLabel={t('device.select')}
    />
  );
  const end = (
    <CtrlButton
      label={t('ctrl.end')}
      onPress={() => sendCallCmd('end')}
      icon={<PhoneOff size={18} />}
      look="danger"
      testId="call-end"
    />
  );
  return (
    <div className={styles.view}>
      <AvatarDisc call={call} size={62} speaking={active && speaking && !call.muted}>
        {active && call.peerMuted && (
          <span
            data-testid="call-peer-muted"
            title={t('video.peerMuted', { ad: call.peerName })}
            className={styles.muteBadge}
          >
            <MicOff size={12} />
          </span>
        )}
      </AvatarDisc>
      <div data-testid="call-peer" className={styles.peer}>
        {call.peerName}
      </div>
      {subLine && <div className={styles.subLine}>{subLine}</div>}
      <div data-testid="call-status" className={styles.status}>
        {compactStatus(call, elapsed, t)}
      </div>
      {issue && <div className={styles.issue}>{t(issue)}</div>}
      {active && call.link === 'poor' && <PoorLinkBadge className={styles.poorBadge} />}
      <div className={styles.gap} />
      <div className={styles.controls}>
        {menu && (
          <div className={styles.menu}>
            <DeviceMenu video={false} onClose={closeMenu} maxHeight="calc(100vh - 72px)" />
          </div>
        )}
        {mic}
        {call.pstn ? (
          active && (
            <>
              <CtrlButton
                label={t('pstn.ctrl.keypad')}
                onPress={() => props.onMode('dtmf')}
                icon={<Grid3x3 size={18} />}
                dimmed={reconnecting}
                testId="call-keypad"
              />
              <CtrlButton
                label={t(call.held ? 'pstn.ctrl.resume' : 'pstn.ctrl.hold')}
                onPress={() => sendCallCmd('hold')}
                icon={<Pause size={18} />}
                look={call.held ? 'active' : 'normal'}
                dimmed={reconnecting}
                testId="call-hold"
              />
              <CtrlButton
                label={t('pstn.ctrl.transfer')}
                onPress={() => props.onMode('transfer')}
                icon={<PhoneForwarded size={18} />}
                dimmed={reconnecting}
                testId="call-transfer"
              />
            </>
          )
        ) : (
          <>
            <CtrlButton
              label={t('ctrl.toVideo')}
              onPress={() => sendCallCmd('to-video')}
              icon={<Video size={18} />}
              testId="call-to-video"
            />
            {share !== 'hidden' && (
              <CtrlButton
                label={t(share === 'locked' ? 'screen.policyLocked' : 'screen.share')}
                onPress={() => sendCallCmd('share-screen')}
                icon={share === 'locked' ? <Lock size={16} /> : <ScreenShare size={18} />}
                dimmed={share === 'locked'}
                testId="call-share"
              />
            )}
            {active && (
              <CtrlButton
                label={t('ctrl.goToChat')}
                onPress={() => sendCallCmd('go-to-chat')}
                icon={<MessageSquare size={18} />}
                testId="call-chat"
              />
            )}
          </>
        )}
        {end}
      </div>
    </div>
  );
}

export function CallCompactWindow() {
  const { t } = useTranslation('calls');
  const call = useCallState() as CallView | null;
  const [mode, setMode] = useCompactMode(call);
  useCallTone(compactTone(call));
  useCloseHides(call, true, sendCallCmd);
  const phase = call?.phase ?? 'none';
  const shown = call && phase !== 'idle' && phase !== 'ended';
  if (!shown) return <div data-window="call-compact" data-phase={phase} className={styles.empty} />;
  const active = call.phase === 'active';
  const reconnecting = active && call.link === 'reconnecting';
  const back = () => setMode('main');
  let body;
  if (call.pstn && mode === 'dtmf')
    body = <InCallKeypad call={call} disabled={!!call.held || reconnecting} onBack={back} />;
  else if (call.pstn && (mode === 'transfer' || call.transferring)) body = <TransferPanel call={call} onBack={back} />;
  else body = <MainView call={call} onMode={setMode} />;
  return (
    <CallFrame radius={18} data-window="call-compact" data-phase={phase} data-mode={mode}>
      <div onMouseDown={dragWindow} className={styles.strip}>
        <span
          {...buttonProps(() => sendCallCmd('hide'), t('compact.hideHint'))}
          data-testid="call-hide"
          title={t('compact.hideHint')}
          className={styles.hide}
        />
      </div>
      {reconnecting && <ReconnectingBand />}
      {call.screenSharing && <SharingBand onStop={() => emitAll('media:screen-cmd', { cmd: 'stop' })} />}
      {!call.pstn && call.consultTransfer && <ConsultBar call={call} />}
      {body}
      {!call.pstn && active && call.upgradePending && (
        <UpgradePrompt
          peerName={call.peerName}
          onAccept={() => sendCallCmd('upgrade-accept')}
          onDecline={() => sendCallCmd('upgrade-decline')}
        />
      )}
    </CallFrame>
  );
}
