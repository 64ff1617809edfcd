// The menu of the rail's avatar: the user's presence status, appearing offline, the status
// message, the profile, the settings window and signing out.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Check } from 'lucide-react';
import { Avatar, Kbd, Toggle, buttonProps, useMenuKeys } from '../../ui/components';
import { presenceColour, useTheme, colourVars } from '../../ui/theme';
import { closeAvatarMenu, useAppStore } from '../../store';
import { initialsOf } from './Rail';
import {
  SELECTABLE_STATUSES,
  openFromMenu,
  openSettingsFromMenu,
  setAppearOffline,
  setMyStatus,
  signOutFromMenu,
} from './statusActions';

const ignore = () => {};

function StatusDot(props: { status: string }) {
  return (
    <span
      style={{
        width: 10,
        height: 10,
        borderRadius: '50%',
        flexShrink: 0,
        background: presenceColour(colourVars, props.status),
        display: 'grid',
        placeItems: 'center',
      }}
    >
      {props.status === 'dnd' && <span style={{ width: 5, height: 1.6, background: '#FFFFFF', borderRadius: 1 }} />}
    </span>
  );
}

/**
 * The avatar menu; a mouse press outside it (but not on the avatar, which toggles it) closes it.
 * Its first entry takes focus when it opens, the arrow keys move between the entries, Tab and
 * Shift+Tab close it and move on from the avatar, and focus goes back to the avatar when it closes.
 */
export function AvatarMenu() {
  const { t } = useTranslation('common');
  const { dark } = useTheme();
  const me = useAppStore((s) => s.me);
  const myStatus = useAppStore((s) => s.myStatus);
  const statusMessage = useAppStore((s) => s.statusMessage);
  const showOnline = useAppStore((s) => s.prefs.showOnline);
  const { ref: box, onKeyDown } = useMenuKeys<HTMLDivElement>(true, closeAvatarMenu);
  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      const target = e.target as HTMLElement | null;
      if (box.current?.contains(target) || target?.closest('[data-qa="rail-avatar"]')) return;
      closeAvatarMenu();
    };
    document.addEventListener('mousedown', onPress, true);
    return () => document.removeEventListener('mousedown', onPress, true);
  }, [box]);
  const row = {
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    padding: '7px 10px',
    borderRadius: 8,
    fontSize: 12.5,
    cursor: 'pointer',
  } as const;
  const rule = <div style={{ height: 0.5, background: colourVars.border, margin: '4px 6px' }} />;
  return (
    <div
      ref={box}
      role="menu"
      onKeyDown={onKeyDown}
      data-testid="avatar-menu"
      style={{
        position: 'absolute',
        left: 72,
        bottom: 12,
        zIndex: 45,
        width: 264,
        boxSizing: 'border-box',
        background: colourVars.toolBg,
        color: colourVars.text,
        border: `0.5px solid ${colourVars.border}`,
        borderRadius: 12,
        boxShadow: '0 10px 30px rgba(7,42,51,0.2)',
        padding: 6,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 10px' }}>
        <Avatar
          initials={initialsOf(me?.name ?? '')}
          size={38}
          status={myStatus}
          online
          dotBg={colourVars.toolBg}
          imageUrl={me?.avatarUrl ?? null}
        />
        <div style={{ minWidth: 0 }}>
          <div data-testid="main-name" style={{ fontSize: 13.5, fontWeight: 600 }}>
            {me?.name}
          </div>
          <div
            data-testid="menu-status-message"
            style={{
              fontSize: 12,
              color: colourVars.text2,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {`"${statusMessage || t('status.chips.available')}"`}
          </div>
        </div>
      </div>
      {rule}
      {SELECTABLE_STATUSES.map((status) => (
        <div
          key={status}
          {...buttonProps(() => void setMyStatus(status).catch(ignore))}
          role="menuitemradio"
          aria-checked={myStatus === status}
          data-status={status}
          className="menuItem"
          style={row}
        >
          <StatusDot status={status} />
          <span style={{ flex: 1 }}>{t(`presence.${status}`)}</span>
          {myStatus === status && <Check size={14} style={{ color: colourVars.brand }} />}
        </div>
      ))}
      <div style={{ fontSize: 11, lineHeight: '15px', color: colourVars.muted, padding: '4px 10px 6px' }}>
        {t('presence.dndNote')}
      </div>
      {rule}
      <div
        {...buttonProps(() => setAppearOffline(showOnline))}
        role="menuitemcheckbox"
        aria-checked={!showOnline}
        data-qa="appear-offline"
        className="menuItem"
        style={{ ...row, alignItems: 'flex-start' }}
      >
        <div style={{ flex: 1 }}>
          <div>{t('presence.appearOfflineTitle')}</div>
          <div style={{ fontSize: 11, lineHeight: '15px', color: colourVars.muted, marginTop: 2 }}>
            {t('presence.appearOfflineSub')}
          </div>
        </div>
        <span style={{ pointerEvents: 'none' }}>
          {/* The dark menu's surface is the border colour's own; the switch's track needs its own contrast. */}
          <Toggle offColour={dark ? 'rgba(255,255,255,0.22)' : undefined} on={!showOnline} shownOnly />
        </span>
      </div>
      {rule}
      <div {...buttonProps(() => openFromMenu('status'))} role="menuitem" className="menuItem" style={row}>
        {t('status.title')}
      </div>
      <div
        {...buttonProps(() => openFromMenu('profile'))}
        role="menuitem"
        data-qa="menu-profile"
        className="menuItem"
        style={row}
      >
        {t('presence.myProfile')}
      </div>
      <div {...buttonProps(openSettingsFromMenu)} role="menuitem" className="menuItem" style={row}>
        <span style={{ flex: 1 }}>{t('presence.settings')}</span>
        <Kbd>Ctrl+,</Kbd>
      </div>
      {rule}
      <div
        {...buttonProps(signOutFromMenu)}
        role="menuitem"
        data-qa="menu-sign-out"
        aria-label={t('presence.signOut')}
        className="menuItem"
        style={{ ...row, color: colourVars.danger }}
      >
        {t('presence.signOut')}
      </div>
    </div>
  );
}
