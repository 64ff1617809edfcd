// The 300 px column of conversations: header, search entry, filter chips, the archived view and
// one row per conversation with its preview, draft or reaction cue and its badges.
import { memo, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Archive, ArrowLeft, BellOff, Pin, SquarePen, Star, Users } from 'lucide-react';
import {
  Avatar,
  ContextMenu,
  IconButton,
  Kbd,
  MarkedUnreadDot,
  MentionBadge,
  MenuRow,
  SidePanel,
  UnreadBadge,
  buttonProps,
  shortcutLabel,
} from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { askConfirm, openNewChatDialog, setSwitcher, showToast, useAppStore, type ChatItem } from '../../store';
import {
  deleteChat,
  isChatMuted,
  markChatRead,
  markUnread,
  reactionCueText,
  openChatForTyping,
  selectChat,
  setArchived,
  setArchivedView,
  setMuteDuration,
  toggleFavorite,
  togglePin,
  listTime,
  useFaces,
} from '../../conversations';
import { chatDeepLink } from '../deep-links';
import { PermissionBanner } from '../shell';
import { chatListModel, secondLine, type ChatFilter } from './filters';
import styles from './ChatList.module.css';

interface MenuState {
  chatId: string;
  x: number;
  y: number;
  page: 'main' | 'mute';
}

/** One conversation; re-rendered only when its own inputs change. */
/** The row's time in the language shown now: the stored text was made in the language of its day. */
function rowTime(chat: ChatItem): string {
  return chat.lastActivityAt ? listTime(chat.lastActivityAt) : chat.time;
}

const ChatRow = memo(function ChatRow(props: {
  chat: ChatItem;
  selected: boolean;
  draft: string | undefined;
  cue: string | null;
  avatarUrl: string | null;
  online?: boolean;
  status?: string | null;
  onMenu: (chatId: string, x: number, y: number) => void;
}) {
  const { t } = useTranslation('chat');
  const { chat, selected } = props;
  const line = secondLine(chat, selected, props.draft, props.cue);
  const unread = chat.unread > 0;
  const markedLook = chat.markedUnread === true && !unread && !chat.unreadMention;
  const label = [
    chat.name,
    unread ? t('list.rowUnread', { count: chat.unread }) : null,
    chat.unreadMention ? t('list.rowMention') : null,
  ]
    .filter(Boolean)
    .join(', ');
  return (
    <div
      {...buttonProps(() => selectChat(chat.id), label)}
      // Opened by keyboard, the chat is ready to be typed in.
      onKeyDown={buttonProps(() => openChatForTyping(chat.id)).onKeyDown}
      data-qa="chat-row"
      data-chat-id={chat.id}
      aria-current={selected ? 'true' : undefined}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(chat.id, e.clientX, e.clientY);
      }}
      className={`chatRow ${styles.row}`}
    >
      <Avatar
        initials={chat.initials}
        size={40}
        group={chat.type === 'group'}
        imageUrl={props.avatarUrl}
        online={props.online}
        status={props.status}
        dotBg={selected ? colourVars.rowActive : colourVars.panel}
      />
      <div className={styles.rowText}>
        <div className={styles.rowLine}>
          {chat.type === 'group' && <Users size={13} className={styles.groupMark} />}
          <span className={styles.name}>{chat.name}</span>
          <span className={styles.time} data-unread={unread}>
            {rowTime(chat)}
          </span>
        </div>
        <div className={styles.rowLine}>
          <span
            data-qa={line.kind === 'cue' ? 'reaction-cue' : line.kind === 'draft' ? 'row-draft' : 'row-preview'}
            className={styles.preview}
          >
            {line.kind === 'draft' && <span className={styles.draft}>{t('list.draft')}: </span>}
            {line.text}
          </span>
          {isChatMuted(chat) && <BellOff size={13} className={styles.cueIcon} aria-label={t('list.mute')} />}
          {chat.pinned && !unread && !markedLook && <Pin size={13} className={styles.pin} />}
          {chat.favorite && !unread && !markedLook && <Star size={13} className={styles.cueIcon} />}
          {chat.unreadMention && <MentionBadge />}
          <UnreadBadge count={chat.unread} />
          {markedLook && <MarkedUnreadDot />}
        </div>
      </div>
    </div>
  );
});

async function copyLink(convId: string, ok: string, failed: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(chatDeepLink(convId));
    showToast(ok, { kind: 'ok' });
  } catch {
    showToast(failed);
  }
}

/** The context menu of one conversation: its main page and the mute page. */
function ChatMenu(props: { chat: ChatItem; menu: MenuState; setMenu: (m: MenuState | null) => void }) {
  const { t } = useTranslation('chat');
  const { chat, menu } = props;
  const pick = (run: () => unknown) => () => {
    props.setMenu(null);
    void Promise.resolve(run()).catch(() => {});
  };
  const remove = () =>
    askConfirm({
      title: t('list.deleteTitle'),
      body:
        chat.type === 'group' ? t('list.deleteBodyGroup', { ad: chat.name }) : t('list.deleteBody', { ad: chat.name }),
      actionLabel: t('list.deleteAction'),
      onConfirm: () => void deleteChat(chat.id),
    });
  const link = () => copyLink(chat.id, t('toast.copyLinkOk'), t('toast.copyLinkFailed'));
  let items: ReactNode;
  if (menu.page === 'mute') {
    items = (
      <>
        <div className={styles.menuNote}>{t('list.muteHow')}</div>
        <MenuRow label={t('list.mute8h')} onPress={pick(() => setMuteDuration(chat.id, '8h'))} />
        <MenuRow label={t('list.mute1w')} onPress={pick(() => setMuteDuration(chat.id, '1w'))} />
        <MenuRow label={t('list.muteForever')} onPress={pick(() => setMuteDuration(chat.id, 'forever'))} />
      </>
    );
  } else if (chat.archived) {
    items = (
      <>
        <MenuRow label={t('list.unarchive')} onPress={pick(() => setArchived(chat.id, false))} />
        <MenuRow label={t('list.copyLink')} onPress={pick(link)} />
        <MenuRow label={t('list.deleteAction')} danger onPress={pick(remove)} />
      </>
    );
  } else {
    const unread = chat.unread > 0 || chat.markedUnread === true;
    items = (
      <>
        {unread ? (
          <MenuRow label={t('list.markRead')} onPress={pick(() => markChatRead(chat.id))} />
        ) : (
          <MenuRow label={t('list.markUnread')} onPress={pick(() => markUnread(chat.id))} />
        )}
        <MenuRow label={chat.pinned ? t('list.unpin') : t('list.pin')} onPress={pick(() => togglePin(chat.id))} />
        <MenuRow
          label={chat.favorite ? t('list.removeFavorite') : t('list.addFavorite')}
          onPress={pick(() => toggleFavorite(chat.id))}
        />
        {isChatMuted(chat) ? (
          <MenuRow label={t('list.unmute')} onPress={pick(() => setMuteDuration(chat.id, 'off'))} />
        ) : (
          <MenuRow label={t('list.mute')} onPress={() => props.setMenu({ ...menu, page: 'mute' })} />
        )}
        <MenuRow label={t('list.archive')} onPress={pick(() => setArchived(chat.id, true))} />
        <MenuRow label={t('list.copyLink')} onPress={pick(link)} />
        <MenuRow label={t('list.deleteAction')} danger onPress={pick(remove)} />
      </>
    );
  }
  return (
    <ContextMenu
      position={{ x: menu.x, y: menu.y }}
      minWidth={175}
      label={chat.name}
      onClose={() => props.setMenu(null)}
    >
      {items}
    </ContextMenu>
  );
}

/** Six fading placeholder rows while the first lists load. */
function SkeletonRows() {
  return (
    <div data-qa="chat-skeleton">
      {Array.from({ length: 6 }, (_, i) => (
        <div key={i} className={styles.skeleton} style={{ opacity: 1 - 0.13 * i }}>
          <div className={styles.skeletonDisc} />
          <div className={styles.skeletonLines}>
            <div className={styles.skeletonLine} style={{ width: `${55 + 12 * (i % 3)}%` }} />
            <div className={styles.skeletonLine} style={{ width: `${70 + 14 * (i % 2)}%` }} />
          </div>
        </div>
      ))}
    </div>
  );
}

function Chip(props: {
  qa: string;
  label: string;
  active: boolean;
  count?: number;
  inert?: boolean;
  onPress: () => void;
}) {
  return (
    <div
      {...buttonProps(() => !props.inert && props.onPress())}
      data-qa={props.qa}
      aria-pressed={props.active}
      aria-disabled={props.inert || undefined}
      className={styles.chip}
    >
      {props.label}
      {(props.count ?? 0) > 0 && <UnreadBadge count={props.count ?? 0} size={15} />}
    </div>
  );
}

/** The chat list of the chats tab. */
export function ChatList() {
  const { t } = useTranslation('chat');
  const chats = useAppStore((s) => s.chats);
  const sel = useAppStore((s) => s.sel);
  const cues = useAppStore((s) => s.reactionCues);
  const drafts = useAppStore((s) => s.drafts);
  const permBanner = useAppStore((s) => s.permBanner);
  const booting = useAppStore((s) => s.booting);
  const archivedView = useAppStore((s) => s.archivedView);
  const presence = useAppStore((s) => s.presence);
  const [filter, setFilter] = useState<ChatFilter>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const model = useMemo(() => chatListModel(chats, filter), [chats, filter]);
  const faces = useFaces();

  // A count filter that has nothing left to show returns to all; an empty archive closes.
  useEffect(() => {
    if ((filter === 'unread' && model.unreadCount === 0) || (filter === 'mention' && model.mentionCount === 0))
      setFilter(null);
  }, [filter, model.unreadCount, model.mentionCount]);
  useEffect(() => {
    if (archivedView && model.archived.length === 0) setArchivedView(false);
  }, [archivedView, model.archived.length]);

  const toggle = (next: ChatFilter) => setFilter((cur) => (cur === next ? null : next));
  // The rows are memoised: one callback for all of them, so that a change of one row renders that row alone.
  const onMenu = useCallback((chatId: string, x: number, y: number) => setMenu({ chatId, x, y, page: 'main' }), []);
  const row = (chat: ChatItem) => {
    const cue = cues[chat.id];
    const entry = chat.peerUserId ? presence[chat.peerUserId] : undefined;
    return (
      <ChatRow
        key={chat.id}

        chat={chat}
        selected={chat.id === sel}
        draft={drafts[chat.id]}
        cue={cue ? reactionCueText(cue) : null}
        avatarUrl={faces.chat(chat)}
        online={entry ? entry.online : chat.online}
        status={entry ? entry.status : chat.status}
        onMenu={onMenu}
      />
    );
  };
  const menuChat = menu ? chats.find((c) => c.id === menu.chatId) : undefined;

  const body = archivedView ? (
    <>
      <div className={styles.archiveHead}>
        <span
          {...buttonProps(() => setArchivedView(false), t('list.back'))}
          title={t('list.back')}
          className={styles.back}
        >
          <ArrowLeft size={17} />
        </span>
        <span className={styles.archiveTitle}>{t('list.archived')}</span>
        <span className={styles.count}>{model.archived.length}</span>
      </div>
      {model.archived.length === 0 ? (
        <div className={styles.empty}>
          <Archive size={26} className={styles.emptyIcon} />
          <div className={styles.emptyTitle}>{t('list.archiveEmpty')}</div>
          <div className={styles.emptyHint}>{t('list.archiveEmptyDesc')}</div>
        </div>
      ) : (
        model.archived.map(row)
      )}
    </>
  ) : (
    <>
      {chats.length > 0 && (
        <div className={styles.chips}>
          <Chip qa="chip-all" label={t('list.chipAll')} active={filter === null} onPress={() => setFilter(null)} />
          <Chip
            qa="chip-unread"
            label={t('list.chipUnread')}
            active={filter === 'unread'}
            count={model.unreadCount}
            inert={model.unreadCount === 0 && filter !== 'unread'}
            onPress={() => toggle('unread')}
          />
          <Chip
            qa="chip-favorite"
            label={t('list.chipFavorites')}
            active={filter === 'favorite'}
            onPress={() => toggle('favorite')}
          />
          <Chip
            qa="chip-group"
            label={t('list.chipGroups')}
            active={filter === 'group'}
            onPress={() => toggle('group')}
          />
          <Chip
            qa="chip-mention"
            label={t('list.chipMentions')}
            active={filter === 'mention'}
            count={model.mentionCount}
            inert={model.mentionCount === 0 && filter !== 'mention'}
            onPress={() => toggle('mention')}
          />
        </div>
      )}
      {permBanner && <PermissionBanner />}
      {booting ? (
        <SkeletonRows />
      ) : (
        <>
          {filter === null && model.archived.length > 0 && (
            <div
              {...buttonProps(
                () => setArchivedView(true),
                t('list.archivedEntryAria', { count: model.archived.length }),
              )}
              data-qa="archived-entry"
              className={`chatRow ${styles.archivedEntry}`}
            >
              <span className={styles.archivedIcon}>
                <Archive size={18} />
              </span>
              <span className={styles.archivedLabel}>{t('list.archived')}</span>
              <UnreadBadge count={model.archivedUnread} />
              <span className={styles.count}>{model.archived.length}</span>
            </div>
          )}
          {model.shown.map(row)}
          {model.shown.length === 0 && filter !== null && (
            <div data-qa="filter-empty" className={styles.empty}>
              <div className={styles.emptyTitle}>{t(`filter.${filter}Empty`)}</div>
              {(filter === 'favorite' || filter === 'group') && (
                <div className={styles.emptyHint}>{t(`filter.${filter}EmptyHint`)}</div>
              )}
            </div>
          )}
          {chats.length === 0 && filter === null && <div className={styles.empty}>{t('list.firstChat')}</div>}
        </>
      )}
    </>
  );

  return (
    <SidePanel as="section" data-testid="chat-list">
      <div className={styles.head}>
        <h1 className={styles.title}>{t('list.title')}</h1>
        <IconButton
          label={t('list.newChat')}
          title={t('list.newChatTitle', { tus: shortcutLabel('N') })}
          onPress={() => openNewChatDialog()}
          className="railBtnLight"
          colour={colourVars.text2}
        >
          <SquarePen size={17} />
        </IconButton>
      </div>
      <div {...buttonProps(() => setSwitcher(true), t('list.searchAria'))} className={styles.search}>
        <span className={styles.searchText}>{t('list.searchPlaceholder')}</span>
        <Kbd>{shortcutLabel('K')}</Kbd>
      </div>
      <div className={styles.body}>{body}</div>
      {menu && menuChat && <ChatMenu chat={menuChat} menu={menu} setMenu={setMenu} />}
    </SidePanel>
  );
}
