// The pieces every call window is built from: the elapsed time, the avatar disc, the control
// buttons, the status bands and badges, the upgrade prompt, and the events they follow.
import { useEffect, useRef, useState, type CSSProperties, type MouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronUp, Phone } from 'lucide-react';
import { currentWindow, emitAll, listenFromSender, safeUnlisten } from '../../../platform/windows';
import { Avatar, buttonProps, cx } from '../../../ui/components';
import type { BroadcastCall } from '../callWindows';
import styles from './callWindowKit.module.css';

/** The call as the windows read it. */
export type CallView = BroadcastCall;

const ignore = () => {};

/** Minutes and seconds, each at least two digits; negative spans read as zero. */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const mm = String(Math.floor(total / 60)).padStart(2, '0');
  const ss = String(total % 60).padStart(2, '0');
  return `${mm}:${ss}`;
}

/** The time since `connectedAt` as mm:ss, re-rendered every second; "00:00" without it. */
export function useCallElapsed(connectedAt: number | null | undefined): string {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!connectedAt) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [connectedAt]);
  return connectedAt ? formatElapsed(now - connectedAt) : '00:00';
}

/** Whether the peer speaks now, as the media owner reports it. */
export function usePeerSpeaking(): boolean {
  const [speaking, setSpeaking] = useState(false);
  useEffect(() => {
    const sub = listenFromSender('media:speaking', (p) => setSpeaking(p?.speaking === true));
    return () => safeUnlisten(sub);
  }, []);
  return speaking;
}

/** Whether the application is locked, as the main window announces it. */
export function useAppLocked(): boolean {
  const [locked, setLocked] = useState(false);
  useEffect(() => {
    const sub = listenFromSender('lock:changed', (p) => setLocked(p?.locked === true));
    // A lock announced before this page listened (a later load, a reload) is asked for again.
    sub.then(() => emitAll('lock:state-req')).catch(() => {});
    return () => safeUnlisten(sub);
  }, []);
  return locked;
}

/**
 * Keeps this window open when the system asks to close it: `main` hides it and the call goes on
 * (`hide`), or, for the toast and windows without a call, it hides itself.
 */
export function useCloseHides(call: CallView | null, viaMain: boolean, send: (cmd: string) => void): void {
  const latest = useRef(call);
  useEffect(() => {
    latest.current = call;
  });
  useEffect(() => {
    const sub = currentWindow().onCloseRequested((event) => {
      event.preventDefault();
      const live = !!latest.current?.callId && latest.current.phase !== 'idle';
      if (viaMain && live) send('hide');
      else void currentWindow().hide().catch(ignore);
    });
    return () => safeUnlisten(sub);
  }, [latest, viaMain, send]);
}

/** A press on the element drags the window, unless it began on a control inside it. */
export function dragWindow(event: MouseEvent): void {
  if (event.button !== 0 || event.target !== event.currentTarget) return;
  currentWindow().startDragging().catch(ignore);
}

/**
 * The peer's disc: the peer's photo, else the initials, or a telephone for telephone calls, with a
 * pulsing ring while speaking.
 */
export function AvatarDisc(props: { call: CallView; size: number; speaking: boolean; children?: ReactNode }) {
  const { call, size } = props;
  const initials = call.peerInitials || initialsOf(call.peerName);
  let face: ReactNode = initials;
  if (call.pstn) face = <Phone size={Math.round(size * 0.42)} />;
  // Inside the disc's 2 px ring.
  else if (call.peerAvatarUrl) face = <Avatar initials={initials} size={size - 4} imageUrl={call.peerAvatarUrl} />;
  return (
    <div
      data-testid="call-avatar"
      data-speaking={props.speaking ? '1' : '0'}
      className={cx(styles.disc, props.speaking && styles.speaking)}
      style={{ width: size, height: size, fontSize: Math.round(size * 0.36) }}
    >
      {face}
      {props.children}
    </div>
  );
}

function initialsOf(name: string): string {
  const parts = name.trim().split(/\s+/).filter(Boolean);
  return parts
    .slice(0, 2)
    .map((p) => p[0]!.toLocaleUpperCase('tr'))
    .join('');
}

export type CtrlStyle = 'normal' | 'active' | 'danger';

/** The class of a control's look: normal, active (pressed) or danger (hang up). */
function lookClass(look: CtrlStyle): string {
  if (look === 'danger') return styles.danger;
  if (look === 'active') return styles.active;
  return styles.normal;
}

/**
 * A square icon button of the call windows. `dimmed` makes it pale and inert; `onArrow` adds the
 * narrow device arrow at its right edge.
 */
export function CtrlButton(props: {
  label: string;
  onPress: () => void;
  icon: ReactNode;
  look?: CtrlStyle;
  size?: number;
  dimmed?: boolean;
  testId?: string;
  onArrow?: () => void;
  arrowLabel?: string;
  badge?: ReactNode;
}) {
  const size = props.size ?? 42;
  const look = lookClass(props.look ?? 'normal');
  const inert = props.dimmed === true;
  const button = (
    <span
      {...buttonProps(inert ? ignore : props.onPress, props.label)}
      aria-disabled={inert || undefined}
      data-testid={props.testId}
      title={props.label}
      className={cx(styles.control, look, props.onArrow && styles.split, inert && styles.inert)}
      style={{ width: size, height: size }}
    >
      {props.icon}
      {props.badge}
    </span>
  );
  if (!props.onArrow) return button;
  return (
    <span className={styles.pair}>
      {button}
      <span
        {...buttonProps(props.onArrow, props.arrowLabel ?? '')}
        data-testid="call-device-arrow"
        title={props.arrowLabel}
        className={cx(styles.arrow, look)}
        style={{ height: size }}
      >
        <ChevronUp size={12} />
      </span>
    </span>
  );
}

/** The amber band of a call whose link is being rebuilt. */
export function ReconnectingBand() {
  const { t } = useTranslation('calls');
  return (
    <div data-testid="call-reconnecting" className={styles.reconnecting}>
      <span className={styles.pulse} />
      {t('status.reconnecting')}
    </div>
  );
}

/** The badge of a poor link. */
export function PoorLinkBadge(props: { className?: string; style?: CSSProperties }) {
  const { t } = useTranslation('calls');
  return (
    <span data-testid="call-poor" className={cx(styles.poor, props.className)} style={props.style}>
      {t('status.poor')}
    </span>
  );
}

/** The band shown while this side shares its screen, with the button that stops the share. */
export function SharingBand(props: { onStop: () => void }) {
  const { t } = useTranslation('calls');
  return (
    <div data-testid="call-sharing-band" className={styles.sharing}>
      {t('screen.sharingBand')}
      <span {...buttonProps(props.onStop, t('screen.stop'))} data-testid="call-share-stop" className={styles.stop}>
        {t('screen.stop')}
      </span>
    </div>
  );
}

const UPGRADE_SECONDS = 30;

/** The peer's request to turn the call into a video call, counting down from 30 seconds. */
export function UpgradePrompt(props: { peerName: string; onAccept: () => void; onDecline: () => void }) {
  const { t } = useTranslation('calls');
  const [left, setLeft] = useState(UPGRADE_SECONDS);
  useEffect(() => {
    const timer = setInterval(() => setLeft((n) => Math.max(0, n - 1)), 1000);
    return () => clearInterval(timer);
  }, []);
  return (
    <div data-testid="call-upgrade" className={styles.upgrade}>
      <div className={styles.upgradeText}>
        <b>{props.peerName}</b> {t('upgrade.wants')}{' '}
        <span className={styles.upgradeSeconds}>{t('upgrade.seconds', { sn: left })}</span>
      </div>
      <div className={styles.upgradeActions}>
        <span {...buttonProps(props.onDecline, t('upgrade.decline'))} className={styles.pillLater}>
          {t('upgrade.decline')}
        </span>
        <span
          {...buttonProps(props.onAccept, t('upgrade.accept'))}
          data-testid="call-upgrade-accept"
          className={styles.pillAccept}
        >
          {t('upgrade.accept')}
        </span>
      </div>
    </div>
  );
}

/** The peer's media trouble as a text key, or null. */
export function peerIssueKey(issue: CallView['peerMediaIssue']): string | null {
  if (issue === 'mic') return 'peer.micIssue';
  if (issue === 'camera') return 'peer.camIssue';
  if (issue === 'generic') return 'peer.mediaIssue';
  return null;
}

/** A card centred on a dimmed cover over the whole window (blurred when asked). */
export function CoverCard(props: {
  testId: string;
  zIndex: number;
  blur?: boolean;
  centred?: boolean;
  children: ReactNode;
}) {
  return (
    <div
      data-testid={props.testId}
      className={cx(styles.cover, props.blur && styles.blur)}
      style={{ zIndex: props.zIndex }}
    >
      <div className={cx(styles.coverCard, props.centred && styles.centred)}>{props.children}</div>
    </div>
  );
}
