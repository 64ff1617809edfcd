// The menu of the rail's avatar: the user's presence status, appearing offline, the status
// message, the profile, the settings window and signing out.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Check } from 'lucide-react';
import { Avatar, Kbd, MenuRow, Toggle, buttonProps, useMenuKeys, cx } from '../../ui/components';
import { presenceColour, colourVars } from '../../ui/theme';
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
import styles from './AvatarMenu.module.css';

const ignore = () => {};

function StatusDot(props: { status: string }) {
  return (
    <span className={styles.dot} style={{ background: presenceColour(colourVars, props.status) }}>
      {props.status === 'dnd' && <span className={styles.dndBar} />}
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
  const rule = <div className={styles.rule} />;
  return (
    <div ref={box} role="menu" onKeyDown={onKeyDown} data-testid="avatar-menu" className={styles.menu}>
      <div className={styles.head}>
        <Avatar
          initials={initialsOf(me?.name ?? '')}
          size={38}
          status={myStatus}
          online
          dotBg={colourVars.toolBg}
          imageUrl={me?.avatarUrl ?? null}
        />
        <div className={styles.who}>
          <div data-testid="main-name" className={styles.name}>
            {me?.name}
          </div>
          <div data-testid="menu-status-message" className={styles.email}>
            {`"${statusMessage || t('status.chips.available')}"`}
          </div>
        </div>
      </div>
      {rule}
      {SELECTABLE_STATUSES.map((status) => (
        <MenuRow
          key={status}
          roomy
          checked={myStatus === status}
          icon={<StatusDot status={status} />}
          label={t(`presence.${status}`)}
          after={myStatus === status && <Check size={14} className={styles.tick} />}
          onPress={() => void setMyStatus(status).catch(ignore)}
        />
      ))}
      <div className={styles.hint}>{t('presence.dndNote')}</div>
      {rule}
      <div
        {...buttonProps(() => setAppearOffline(showOnline))}
        role="menuitemcheckbox"
        aria-checked={!showOnline}
        data-qa="appear-offline"

        className={cx('menuItem', styles.offlineRow)}
      >
        <div className={styles.grow}>
          <div>{t('presence.appearOfflineTitle')}</div>
          <div className={styles.offlineHint}>{t('presence.appearOfflineSub')}</div>
        </div>
        <span className={styles.toggle}>
          <Toggle offColour="var(--menu-toggle-off)" on={!showOnline} shownOnly />
        </span>
      </div>
      {rule}
      <MenuRow roomy label={t('status.title')} onPress={() => openFromMenu('status')} />
      <MenuRow roomy label={t('presence.myProfile')} onPress={() => openFromMenu('profile')} qa="menu-profile" />
      <MenuRow roomy label={t('presence.settings')} onPress={openSettingsFromMenu} after={<Kbd>Ctrl+,</Kbd>} />
      {rule}
      <MenuRow roomy danger label={t('presence.signOut')} onPress={signOutFromMenu} qa="menu-sign-out" />
    </div>
  );
}
