// The screens of the main window that belong to no conversation: splash, toast, the walls and the
// notification-permission banner.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertCircle, BellOff, CheckCircle2, KeyRound, PauseCircle, ShieldOff, X } from 'lucide-react';
import { Button, LogoMark, buttonProps, wallCardClass, cx } from '../../ui/components';
import { invoke } from '../../platform/native';
import { setPermBanner, useAppStore } from '../../store';
import { leaveDisabledAccount, logout, wipeAllLocal } from '../../conversations';
import styles from './Screens.module.css';

const ignore = () => {};

/** The start-up cover; the main window decides when it goes. */
export function Splash() {
  const { t } = useTranslation('common');
  return (
    <div data-testid="splash" className={styles.splash}>
      <div className={styles.splashMark}>
        <LogoMark colour="var(--rail-logo)" size={56} />
      </div>
      <div className={styles.splashTitle}>varnela</div>
      <div className={styles.splashText}>{t('system.splashTagline')}</div>
    </div>
  );
}

/** The short notice centred above the bottom edge, with an optional action. */
export function Toast(props: {
  text: string;
  kind: 'ok' | 'error';
  action?: { label: string; run: () => void } | null;
}) {
  const { text, kind, action } = props;
  const Icon = kind === 'ok' ? CheckCircle2 : AlertCircle;
  return (
    <div role="status" data-testid="toast" className={styles.toast}>
      <Icon size={15} className={cx(styles.toastIcon, styles[kind])} />
      <span>{text}</span>
      {action && (
        <span {...buttonProps(action.run, action.label)} className={styles.toastAction}>
          {action.label}
        </span>
      )}
    </div>
  );
}

/** The whole-window frame of the walls: a card centred on the desk background. */
function Wall(props: { width: number; testId: string; icon: ReactNode; title: string; children?: ReactNode }) {
  return (
    <div data-testid={props.testId} className={styles.wall}>
      <div className={wallCardClass} style={{ width: props.width }}>
        {props.icon}
        <div className={styles.wallTitle}>{props.title}</div>
        {props.children}
      </div>
    </div>
  );
}

/** The account was switched off: local data is wiped once, the user goes back to sign-in. */
export function DisabledWall() {
  const { t } = useTranslation('common');
  const company = useAppStore((s) => s.tenant?.name) || t('system.companyFallback');
  const wiped = useRef(false);
  useEffect(() => {
    if (wiped.current) return;
    wiped.current = true;
    void wipeAllLocal().catch(ignore);
  }, []);
  const back = () => void leaveDisabledAccount().catch(ignore);
  return (
    <Wall
      width={420}
      testId="disabled-wall"
      icon={<ShieldOff size={34} className={styles.wallIcon} />}
      title={t('system.disabled.title')}
    >
      <div className={styles.wallBody}>{t('system.disabled.body', { sirket: company })}</div>
      <Button label={t('system.disabled.backToLogin')} onClick={back} className={styles.wideButton} />
      <div className={styles.wallNote}>{t('system.disabled.contactAdmin')}</div>
    </Wall>
  );
}

/** The workspace is paused; the stored sign-in stays and nothing can be done here. */
export function SuspendedWall() {
  const { t } = useTranslation('common');
  const company = useAppStore((s) => s.tenant?.name) || t('system.companyFallback');
  return (
    <Wall
      width={420}
      testId="suspended-wall"
      icon={<PauseCircle size={34} className={styles.pausedIcon} />}
      title={t('system.suspended.title')}
    >
      <div className={styles.wallBody}>{t('system.suspended.body', { sirket: company })}</div>
      <div className={styles.wallNote}>{t('system.suspended.contactAdmin')}</div>
    </Wall>
  );
}

/** A temporary password must be replaced: the button signs out once, towards the reset in the login window. */
export function ForcePasswordWall() {
  const { t } = useTranslation('common');
  const [going, setGoing] = useState(false);
  const go = () => {
    if (going) return;
    setGoing(true);
    void logout().catch(ignore);
  };
  return (
    <Wall
      width={440}
      testId="force-password-wall"
      icon={
        <div className={styles.keyMark}>
          <KeyRound size={30} className={styles.keyIcon} />
        </div>
      }
      title={t('system.forcePw.title')}
    >
      <div className={styles.wallBody}>{t('system.forcePw.body')}</div>
      <Button
        label={going ? t('system.forcePw.redirecting') : t('system.forcePw.action')}
        disabled={going}
        onClick={go}
        className={styles.wideButton}
      />
      <div className={styles.wallNote}>{t('system.forcePw.note')}</div>
    </Wall>
  );
}

/** The card above the chat list while notifications are not allowed. */
export function PermissionBanner() {
  const { t } = useTranslation('common');
  const open = () => void invoke('open_privacy_settings', { target: 'notifications' }).catch(ignore);
  return (
    <div data-testid="perm-banner" className={styles.notice}>
      <div className={styles.noticeIcon}>
        <BellOff size={16} className={styles.noticeBell} />
      </div>
      <div className={styles.noticeText}>
        <div className={styles.noticeTitle}>{t('system.perm.title')}</div>
        <div>{t('system.perm.body')}</div>
        <span {...buttonProps(open)} className={styles.noticeAction}>
          {t('system.perm.openSettings')}
        </span>
      </div>
      <span {...buttonProps(() => setPermBanner(false), t('close'))} className={styles.noticeClose}>
        <X size={14} />
      </span>
    </div>
  );
}
