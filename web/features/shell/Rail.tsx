// The dark column at the left edge: the tabs with their badges, settings and the user's avatar.
import type { ComponentType, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Activity, BookUser, CheckSquare, FolderOpen, MessageSquare, Phone, Settings } from 'lucide-react';
import { LogoMark, UnreadBadge, buttonProps, shortcutLabel, cx } from '../../ui/components';
import { lightTheme, isDnd } from '../../ui/theme';
import { getState, toggleAvatarMenu, useAppStore, type Tab } from '../../store';
import { showWindow } from '../../platform/windows';
import { setTab } from '../../conversations';
import { SnoozeChip } from '../tray';
import { taskBadge } from '../tasks';
import { countMissedSince } from '../calls';
import styles from './Rail.module.css';

type IconProps = { size?: number; strokeWidth?: number; className?: string };

interface RailEntry {
  key: Tab;
  icon: ComponentType<IconProps>;
  digit: string;
}

export const RAIL_ENTRIES: readonly RailEntry[] = [
  { key: 'chats', icon: MessageSquare, digit: '1' },
  { key: 'calls', icon: Phone, digit: '2' },
  { key: 'directory', icon: BookUser, digit: '3' },
  { key: 'files', icon: FolderOpen, digit: '4' },
  { key: 'activity', icon: Activity, digit: '5' },
  { key: 'tasks', icon: CheckSquare, digit: '6' },
];

/** First letters of the first two words, upper-cased the Turkish way; "?" when there are none. */
export function initialsOf(name: string | undefined): string {
  const letters = (name ?? '')
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? '')
    .join('');
  return letters ? letters.toLocaleUpperCase('tr-TR') : '?';
}

/** True when the tenant's policy switches the tasks tab on. */
export const tasksEnabled = (s = getState()) => s.tenant?.policies?.tasksEnabled === true;

function presenceDot(status: string) {
  if (status === 'busy' || status === 'dnd') return lightTheme.danger;
  if (status === 'available' || status === 'away') return lightTheme.online;
  return lightTheme.muted;
}

function RailAvatar() {
  const { t } = useTranslation('chat');
  const me = useAppStore((s) => s.me);
  const status = useAppStore((s) => s.myStatus);
  const durum = isDnd(status) ? t('presence.dnd') : status === 'busy' ? t('presence.busy') : t('presence.available');
  const label = t('rail.avatar', { ad: me?.name ?? '', durum });
  return (
    <div
      {...buttonProps(() => toggleAvatarMenu(), label)}
      data-qa="rail-avatar"
      title={label}
      className={styles.avatar}
    >
      {me ? initialsOf(me.name) : '—'}
      <span className={styles.presence} style={{ background: presenceDot(status) }}>
        {isDnd(status) && <span className={styles.dndBar} />}
      </span>
    </div>
  );
}

/**
 * The rail: logo, one button per tab (tasks only when enabled), settings, avatar, and what is
 * given inside it (the avatar's menu, so that the menu lies in the rail's navigation landmark).
 */
export function Rail(props: { children?: ReactNode }) {
  const { t } = useTranslation('chat');
  const tab = useAppStore((s) => s.tab);
  const withTasks = useAppStore((s) => tasksEnabled(s));
  // The sum, not the list: a new message that leaves the count as it was leaves the rail alone.
  const unread = useAppStore((s) => s.chats.reduce((sum, c) => sum + (c.unread > 0 ? c.unread : 0), 0));
  const activity = useAppStore((s) => s.activityUnread);
  const taskCount = useAppStore((s) => taskBadge(s));
  const missedCalls = useAppStore((s) => countMissedSince(s.callHistory, s.callsSeenAt));
  const badges: Partial<Record<Tab, number>> = { chats: unread, calls: missedCalls, activity, tasks: taskCount };
  const entries = RAIL_ENTRIES.filter((e) => e.key !== 'tasks' || withTasks);
  return (
    <nav data-testid="rail" className={styles.rail}>
      <div className={styles.logo}>
        <LogoMark colour="var(--rail-logo)" size={30} strokeWidth={3.4} />
      </div>
      {entries.map((entry) => {
        const active = entry.key === tab;
        const label = t(`rail.${entry.key}`, { tus: shortcutLabel(entry.digit) });
        const Icon = entry.icon;
        return (
          <div
            key={entry.key}
            {...buttonProps(() => setTab(entry.key), label)}
            aria-current={active ? 'page' : undefined}

            data-qa={`rail-${entry.key}`}
            title={label}
            className={cx('railBtn', styles.entry)}
          >
            <Icon size={21} strokeWidth={active ? 2.1 : 1.8} className={active ? styles.iconActive : styles.icon} />
            {(badges[entry.key] ?? 0) > 0 && (
              <span className={styles.badge}>
                <UnreadBadge count={badges[entry.key] ?? 0} size={16} />
              </span>
            )}
          </div>
        );
      })}
      <div className={styles.spacer} />
      <SnoozeChip />
      <div
        {...buttonProps(
          () => void showWindow('settings').catch(() => {}),
          t('rail.settings', { tus: shortcutLabel(',') }),
        )}

        data-qa="rail-settings"
        title={t('rail.settings', { tus: shortcutLabel(',') })}
        className={cx('railBtn', styles.settings)}
      >
        <Settings size={19} strokeWidth={1.8} className={styles.icon} />
      </div>
      <RailAvatar />
      {props.children}
    </nav>
  );
}
