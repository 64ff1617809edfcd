// The activity tab: the feed column with its filters and rows, and the hero beside it.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  ContextMenu,
  EmptyPane,
  MenuRow,
  PresenceAvatar,
  TabHero,
  buttonProps,
  SidePanel,
  PersonRow,
  cx,
} from '../../ui/components';
import { useAppStore, type ActivityFilter, type ActivityRow } from '../../store';
import { initialsOf, listTime, useFaces } from '../../conversations';
import {
  activityTitle,
  actorNames,
  isLoadingMoreActivity,
  loadMoreActivity,
  markActivityRead,
  markActivitySeen,
  markAllActivityRead,
  forgetPreviews,
  openActivityRow,
  sessionPreview,
  setActivityFilter,
} from './activity';
import styles from './ActivityFeed.module.css';

const FILTERS: ReadonlyArray<[ActivityFilter, string, string]> = [
  ['all', 'activity.all', 'activity.empty'],
  ['unread', 'activity.unread', 'activity.emptyUnread'],
  ['mentions', 'activity.mentions', 'activity.emptyMentions'],
];

function usePreview(row: ActivityRow): string | null {
  const [text, setText] = useState<string | null>(null);
  const id = row.messageId;
  useEffect(() => {
    if (!id) return;
    let alive = true;
    void sessionPreview(row.convId, id).then((value) => alive && value !== null && setText(value));
    return () => {
      alive = false;
    };
  }, [id, row.convId]);
  return text;
}

function Row(props: { row: ActivityRow; onMenu: (x: number, y: number) => void }) {
  const { t } = useTranslation('chat');
  const { row } = props;
  const directory = useAppStore((s) => s.directory);
  const chat = useAppStore((s) => s.chats.find((c) => c.id === row.convId));
  const preview = usePreview(row);
  const unread = !row.readAt;
  const first = actorNames(row, directory)[0] ?? '';
  const faces = useFaces();
  let subtitle: string;
  if (row.messageId) subtitle = `${chat?.type === 'group' ? `${chat.name} · ` : ''}${preview ?? '…'}`;
  else subtitle = chat?.name ?? t('activity.aChat');
  return (
    <PersonRow
      {...buttonProps(() => openActivityRow(row))}
      data-qa="activity-row"
      data-unread={unread ? 'true' : undefined}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(e.clientX, e.clientY);
      }}
      variant="feed"
      strong={unread}
      avatar={
        <span className={styles.actor}>
          <PresenceAvatar
            userId={row.actorIds?.[0] ?? ''}
            initials={initialsOf(first)}
            size={40}
            imageUrl={faces.person(row.actorIds?.[0])}
          />
          {row.verb === 'reaction' && row.emoji && <span className={styles.emoji}>{row.emoji}</span>}
        </span>
      }
      name={activityTitle(row, directory)}
      sub={subtitle}
      after={
        <div className={styles.rowEnd}>
          <span className={styles.time}>{listTime(row.eventAt)}</span>
          {unread && <span className={styles.unreadDot} title={t('activity.unreadDot')} />}
        </div>
      }
    />
  );
}

export function ActivityFeed() {
  const { t } = useTranslation('chat');
  const rows = useAppStore((s) => s.activityRows);
  const unread = useAppStore((s) => s.activityUnread);
  const filter = useAppStore((s) => s.activityFilter);
  const loading = useAppStore((s) => s.activityLoading);
  const cursor = useAppStore((s) => s.activityCursor);
  const focused = useAppStore((s) => s.windowFocused);
  const locked = useAppStore((s) => s.locked || s.osLocked);
  const [menu, setMenu] = useState<{ row: ActivityRow; x: number; y: number } | null>(null);
  const [more, setMore] = useState(false);
  useEffect(() => {
    void markActivitySeen();
  }, [focused, locked]);
  useEffect(() => () => forgetPreviews(), []);
  const loadMore = () => {
    if (isLoadingMoreActivity()) return;
    setMore(true);
    void loadMoreActivity().finally(() => setMore(false));
  };
  const emptyKey = FILTERS.find((f) => f[0] === filter)?.[2] ?? 'activity.empty';
  return (
    <div className={styles.activityFeed} data-testid="activity-feed">
      <SidePanel>
        <div className={styles.row}>
          <span className={styles.title}>{t('activity.title')}</span>
          {unread > 0 && (
            <span
              className={styles.note2}
              {...buttonProps(() => void markAllActivityRead())}
              title={t('activity.markAllTitle')}
            >
              {t('activity.markAll')}
            </span>
          )}
        </div>
        <div className={styles.row2}>
          {FILTERS.map(([key, label]) => (
            <span
              className={cx(styles.filter, filter === key && styles.filterOn)}
              key={key}
              {...buttonProps(() => setActivityFilter(key))}
              aria-pressed={filter === key}
            >
              {t(label)}
            </span>
          ))}
        </div>
        <div className={styles.box2}>
          {rows.map((row) => (
            <Row key={row.id} row={row} onMenu={(x, y) => setMenu({ row, x, y })} />
          ))}
          {rows.length === 0 && <EmptyPane space={30}>{loading ? t('common:loading') : t(emptyKey)}</EmptyPane>}
          {cursor && (
            <div className={styles.note4} {...buttonProps(loadMore)}>
              {more ? t('common:loading') : t('loadMore')}
            </div>
          )}
        </div>
      </SidePanel>
      <TabHero title={t('activity.heroTitle')} sub={t('activity.heroSub')} />
      {menu && (
        <ContextMenu position={menu} onClose={() => setMenu(null)}>
          {!menu.row.readAt && (
            <MenuRow
              label={t('activity.markReadItem')}
              onPress={() => {
                setMenu(null);
                void markActivityRead([menu.row.id]);
              }}
            />
          )}
          <MenuRow
            label={menu.row.messageId ? t('activity.goToMsg') : t('action.goToChat')}
            onPress={() => {
              setMenu(null);
              openActivityRow(menu.row);
            }}
          />
        </ContextMenu>
      )}
    </div>
  );
}
