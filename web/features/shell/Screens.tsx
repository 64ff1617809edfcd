// The screens of the main window that belong to no conversation: splash, toast, the walls and the
// notification-permission banner.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertCircle, BellOff, CheckCircle2, KeyRound, PauseCircle, ShieldOff, X } from 'lucide-react';
import { Button, LogoMark, buttonProps, wallCardStyle } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { invoke } from '../../platform/native';
import { setPermBanner, useAppStore } from '../../store';
import { leaveDisabledAccount, logout, wipeAllLocal } from '../../conversations';

const ignore = () => {};

/** The start-up cover; the main window decides when it goes. */
export function Splash() {
  const { t } = useTranslation('common');
  return (
    <div
      data-testid="splash"
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 70,
        background: 'linear-gradient(180deg, #05191F, #0A3F4A)',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 18,
      }}
    >
      <div style={{ animation: 'speak 2.2s ease-in-out infinite' }}>
        <LogoMark colour="#7FC4C9" size={56} />
      </div>
      <div style={{ fontSize: 20, fontWeight: 600, color: '#F2F8F8' }}>varnela</div>
      <div style={{ fontSize: 12.5, color: '#9CC7CB' }}>{t('system.splashTagline')}</div>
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
    <div
      role="status"
      data-testid="toast"
      style={{
        position: 'absolute',
        left: '50%',
        bottom: 18,
        transform: 'translateX(-50%)',
        zIndex: 55,
        maxWidth: 480,
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 14px',
        background: colourVars.win,
        color: colourVars.text,
        border: `0.5px solid ${colourVars.border}`,
        borderRadius: 12,
        boxShadow: '0 12px 36px rgba(7,42,51,0.3)',
        animation: 'toastIn 0.25s ease-out',
        fontSize: 12.5,
      }}
    >
      <Icon size={15} style={{ color: kind === 'ok' ? colourVars.ok : colourVars.danger, flexShrink: 0 }} />
      <span>{text}</span>
      {action && (
        <span
          {...buttonProps(action.run, action.label)}
          style={{ fontWeight: 600, color: colourVars.brand, whiteSpace: 'nowrap', cursor: 'pointer' }}
        >
          {action.label}
        </span>
      )}
    </div>
  );
}

/** The whole-window frame of the walls: a card centred on the desk background. */
function Wall(props: { width: number; testId: string; icon: ReactNode; title: string; children?: ReactNode }) {
  return (
    <div
      data-testid={props.testId}
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 60,
        background: colourVars.desk,
        display: 'grid',
        placeItems: 'center',
      }}
    >
      <div style={wallCardStyle(props.width)}>
        {props.icon}
        <div style={{ fontSize: 17, fontWeight: 600 }}>{props.title}</div>
        {props.children}
      </div>
    </div>
  );
}

const bodyStyle: CSSProperties = { fontSize: 13, lineHeight: 1.5, color: colourVars.text2 };
const noteStyle: CSSProperties = { fontSize: 12, color: colourVars.muted };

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
      icon={<ShieldOff size={34} style={{ color: colourVars.danger }} />}
      title={t('system.disabled.title')}
    >
      <div style={bodyStyle}>{t('system.disabled.body', { sirket: company })}</div>
      <Button label={t('system.disabled.backToLogin')} onClick={back} style={{ width: '100%' }} />
      <div style={noteStyle}>{t('system.disabled.contactAdmin')}</div>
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
      icon={<PauseCircle size={34} style={{ color: colourVars.brand }} />}
      title={t('system.suspended.title')}
    >
      <div style={bodyStyle}>{t('system.suspended.body', { sirket: company })}</div>
      <div style={noteStyle}>{t('system.suspended.contactAdmin')}</div>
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
        <div
          style={{
            width: 68,
            height: 68,
            borderRadius: 18,
            background: colourVars.brandSubtle,
            display: 'grid',
            placeItems: 'center',
          }}
        >
          <KeyRound size={30} style={{ color: colourVars.brand }} />
        </div>
      }
      title={t('system.forcePw.title')}
    >
      <div style={bodyStyle}>{t('system.forcePw.body')}</div>
      <Button
        label={going ? t('system.forcePw.redirecting') : t('system.forcePw.action')}
        disabled={going}
        onClick={go}
        style={{ width: '100%' }}
      />
      <div style={noteStyle}>{t('system.forcePw.note')}</div>
    </Wall>
  );
}

/** The card above the chat list while notifications are not allowed. */
export function PermissionBanner() {
  const { t } = useTranslation('common');
  const open = () => void invoke('open_privacy_settings', { target: 'notifications' }).catch(ignore);
  return (
    <div
      data-testid="perm-banner"
      style={{
        margin: '0 12px 8px',
        borderRadius: 11,
        padding: '10px 12px',
        background: colourVars.brandSubtle,
        display: 'flex',
        gap: 10,
        alignItems: 'flex-start',
      }}
    >
      <div
        style={{
          width: 30,
          height: 30,
          borderRadius: 8,
          background: colourVars.win,
          display: 'grid',
          placeItems: 'center',
          flexShrink: 0,
        }}
      >
        <BellOff size={16} style={{ color: colourVars.brand }} />
      </div>
      <div style={{ flex: 1, fontSize: 12, color: colourVars.text2, lineHeight: 1.4 }}>
        <div style={{ fontWeight: 600, color: colourVars.text }}>{t('system.perm.title')}</div>
        <div>{t('system.perm.body')}</div>
        <span {...buttonProps(open)} style={{ color: colourVars.brand, fontWeight: 600, cursor: 'pointer' }}>
          {t('system.perm.openSettings')}
        </span>
      </div>
      <span
        {...buttonProps(() => setPermBanner(false), t('close'))}
        style={{ cursor: 'pointer', color: colourVars.muted }}
      >
        <X size={14} />
      </span>
    </div>
  );
}
