// The activity tab: the feed column with its filters and rows, and the hero beside it.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ContextMenu, MenuRow, PresenceAvatar, TabHero, buttonProps, SidePanel } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { useAppStore, type ActivityFilter, type ActivityRow } from '../../store';
import { initialsOf, listTime } from '../../conversations';
import {
  activityTitle,
  actorNames,
  isLoadingMoreActivity,
  loadMoreActivity,
  markActivityRead,
  markActivitySeen,
  markAllActivityRead,
  openActivityRow,
  previewOfMessage,
  setActivityFilter,
} from './activity';

const FILTERS: ReadonlyArray<[ActivityFilter, string, string]> = [
  ['all', 'activity.all', 'activity.empty'],
  ['unread', 'activity.unread', 'activity.emptyUnread'],
  ['mentions', 'activity.mentions', 'activity.emptyMentions'],
];
const ellipsis = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;

// Each message is looked up once per view.
const previews = new Map<string, Promise<string>>();

function usePreview(row: ActivityRow): string | null {
  const [text, setText] = useState<string | null>(null);
  const id = row.messageId;
  useEffect(() => {
    if (!id) return;
    let alive = true;
    let pending = previews.get(id);
    if (!pending) {
      pending = previewOfMessage(row.convId, id);
      previews.set(id, pending);
    }
    void pending.then((value) => alive && setText(value));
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
  const person = directory.find((d) => d.userId === row.actorIds?.[0]);
  let subtitle: string;
  if (row.messageId) subtitle = `${chat?.type === 'group' ? `${chat.name} · ` : ''}${preview ?? '…'}`;
  else subtitle = chat?.name ?? t('activity.aChat');
  return (
    <div
      {...buttonProps(() => openActivityRow(row))}
      data-qa="activity-row"
      data-unread={unread ? 'true' : undefined}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(e.clientX, e.clientY);
      }}
      className="chatRow"
      style={{ display: 'flex', gap: 10, alignItems: 'center', padding: '10px 14px', cursor: 'pointer' }}
    >
      <span style={{ position: 'relative', flexShrink: 0 }}>
        <PresenceAvatar
          userId={row.actorIds?.[0] ?? ''}
          initials={initialsOf(first)}
          size={40}
          imageUrl={person?.avatarUrl ?? null}
        />
        {row.verb === 'reaction' && row.emoji && (
          <span
            style={{
              position: 'absolute',
              right: -4,
              bottom: -4,
              fontSize: 12,
              width: 20,
              height: 20,
              borderRadius: 10,
              background: colourVars.win,
              display: 'grid',
              placeItems: 'center',
              border: `0.5px solid ${colourVars.border}`,
            }}
          >
            {row.emoji}
          </span>
        )}
      </span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ ...ellipsis, fontSize: 13, fontWeight: unread ? 600 : 400, color: colourVars.text }}>
          {activityTitle(row, directory)}
        </div>
        <div style={{ ...ellipsis, fontSize: 12, color: colourVars.text2, marginTop: 2 }}>{subtitle}</div>
      </div>
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-end', gap: 6, flexShrink: 0 }}>
        <span style={{ fontSize: 11, color: colourVars.muted }}>{listTime(row.eventAt)}</span>
        {unread && (
          <span
            title={t('activity.unreadDot')}
            style={{ width: 8, height: 8, borderRadius: 4, background: colourVars.brand }}
          />
        )}
      </div>
    </div>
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
  useEffect(() => () => previews.clear(), []);
  const loadMore = () => {
    if (isLoadingMoreActivity()) return;
    setMore(true);
    void loadMoreActivity().finally(() => setMore(false));
  };
  const emptyKey = FILTERS.find((f) => f[0] === filter)?.[2] ?? 'activity.empty';
  return (
    <div data-testid="activity-feed" style={{ flex: 1, minWidth: 0, display: 'flex', background: colourVars.chat }}>
      <SidePanel>
        <div style={{ display: 'flex', alignItems: 'center', padding: '16px 16px 8px' }}>
          <span style={{ flex: 1, fontSize: 17, fontWeight: 600 }}>{t('activity.title')}</span>
          {unread > 0 && (
            <span
              {...buttonProps(() => void markAllActivityRead())}
              title={t('activity.markAllTitle')}
              style={{ fontSize: 12, color: colourVars.brand, cursor: 'pointer', fontWeight: 500 }}
            >
              {t('activity.markAll')}
            </span>
          )}
        </div>
        <div style={{ display: 'flex', gap: 6, padding: '4px 16px 10px' }}>
          {FILTERS.map(([key, label]) => (
            <span
              key={key}
              {...buttonProps(() => setActivityFilter(key))}
              aria-pressed={filter === key}
              style={{
                padding: '4px 10px',
                borderRadius: 12,
                fontSize: 12,
                cursor: 'pointer',
                background: filter === key ? colourVars.brand : colourVars.input,
                color: filter === key ? colourVars.onBrand : colourVars.text2,
                fontWeight: filter === key ? 600 : 400,
              }}
            >
              {key === 'mentions' ? `@${t(label)}` : t(label)}
            </span>
          ))}
        </div>
        <div style={{ flex: 1, overflowY: 'auto' }}>
          {rows.map((row) => (
            <Row key={row.id} row={row} onMenu={(x, y) => setMenu({ row, x, y })} />
          ))}
          {rows.length === 0 && (
            <div style={{ padding: '30px 16px', textAlign: 'center', fontSize: 12.5, color: colourVars.text2 }}>
              {loading ? t('common:loading') : t(emptyKey)}
            </div>
          )}
          {cursor && (
            <div
              {...buttonProps(loadMore)}
              style={{
                padding: '12px 16px',
                textAlign: 'center',
                fontSize: 12.5,
                color: colourVars.brand,
                cursor: 'pointer',
              }}
            >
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
