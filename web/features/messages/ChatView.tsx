// The centre column of the chats tab: the selected chat's header, its message list and the composer.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Info, Phone, Search, Video } from 'lucide-react';
import { Avatar, IconButton, Kbd, LogoMark, cx, shortcutLabel } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import {
  clearJump,
  openDialog,
  setChatSearch,
  setReplyTo,
  toggleDetail,
  useAppStore,
  type ChatItem,
  type ViewMessage,
} from '../../store';
import { useFaces } from '../../conversations';
import { Composer } from '../composer';
import { startCall } from '../calls';
import { SearchBar } from '../search';
import { TaskStrip } from '../tasks';
import { messageLabel } from './menu';
import { MessageList } from './MessageList';
import type { ToolWidth } from './ToolBar';
import { lastSeenTime, useMessageRows } from './rows';
import styles from './ChatView.module.css';

export const JUMP_LIFETIME_MS = 4000;
const FULL_TOOLS_FROM_PX = 442;

/** The first names of the typing users, as the header's typing label. */
export function typingLabel(
  ids: readonly string[],
  nameOf: (id: string) => string | undefined,
  group: boolean,
  t: (key: string, o?: Record<string, unknown>) => string,
): string {
  if (!group) return t('typing.solo');
  const first = ids.map((id) => nameOf(id)?.split(' ')[0] || t('names.someone'));
  if (first.length === 1) return t('typing.one', { ad: first[0] });
  if (first.length === 2) return t('typing.two', { ad1: first[0], ad2: first[1] });
  return t('typing.many', { ad1: first[0], ad2: first[1], count: first.length - 2 });
}

const ChatHeader = memo(function ChatHeader(props: { chat: ChatItem }) {
  const { t } = useTranslation('chat');
  const { chat } = props;
  const typing = useAppStore((s) => s.typing[chat.id]);
  const directory = useAppStore((s) => s.directory);
  const presence = useAppStore((s) => (chat.peerUserId ? s.presence[chat.peerUserId] : undefined));
  const searchOpen = useAppStore((s) => s.chatSearch !== null);
  const detailOpen = useAppStore((s) => s.detailOpen);
  const group = chat.type === 'group';
  const typingText = useMemo(
    () => (typing?.length ? typingLabel(typing, (id) => directory.find((d) => d.userId === id)?.name, group, t) : null),
    [typing, directory, group, t],
  );
  const faces = useFaces();
  let subtitle: string;
  if (group) subtitle = chat.members ? t('header.memberCount', { count: chat.members }) : `— ${t('header.memberUnit')}`;
  else {
    const online = presence ? presence.online : chat.online;
    const status = presence ? presence.status : chat.status;
    const away = status === 'away';
    let state = online
      ? away
        ? t('presence.away')
        : t('presence.online')
      : away
        ? t('presence.away')
        : t('presence.offline');
    if (!online && presence?.lastSeen)
      state = `${away ? `${t('presence.away')} · ` : ''}${t('presence.lastSeen', { zaman: lastSeenTime(presence.lastSeen) })}`;
    const message = presence?.statusMessage || directory.find((d) => d.userId === chat.peerUserId)?.statusMessage;
    subtitle = message ? `${state} · "${message}"` : state;
  }
  const call = (media: 'audio' | 'video') =>
    void startCall({ userId: chat.peerUserId!, name: chat.name, initials: chat.initials }, media);
  const tool = (label: string, icon: React.ReactNode, run: () => void, on = false, qa?: string) => (
    <IconButton
      label={label}
      qa={qa}
      onPress={run}
      size={34}
      colour={on ? colourVars.brand : colourVars.text2}
      background={on ? colourVars.brandSubtle : undefined}
    >
      {icon}
    </IconButton>
  );
  return (
    <div data-testid="chat-header" className={styles.header}>
      <Avatar
        initials={chat.initials}
        size={34}
        group={group}
        imageUrl={faces.chat(chat)}
        online={presence ? presence.online : chat.online}
        status={presence ? presence.status : chat.status}
        dotBg={colourVars.win}
      />
      <div className={styles.titles}>
        <div className={styles.name}>{chat.name}</div>
        <div data-qa="chat-subtitle" data-typing={typingText ? 'true' : undefined} className={styles.subtitle}>
          {typingText ?? subtitle}
        </div>
      </div>
      {tool(
        t('header.searchTitle', { tus: shortcutLabel('F') }),
        <Search size={17} />,
        () => setChatSearch(searchOpen ? null : ''),
        searchOpen,
      )}
      {!group &&
        chat.peerUserId &&
        tool(t('action.videoCall'), <Video size={18} />, () => call('video'), false, 'call-video')}
      {!group &&
        chat.peerUserId &&
        tool(t('action.voiceCall'), <Phone size={17} />, () => call('audio'), false, 'call-audio')}
      {tool(t('action.details'), <Info size={17} />, toggleDetail, detailOpen)}
    </div>
  );
});

// What a chat's item says of its latest message and of its counts: it changes with every message,
// and the header, the task strip and the composer show none of it.
const SUMMARY = new Set<string>([
  'last',
  'time',
  'lastActivityAt',
  'lastSeq',
  'myLastReadSeq',
  'minDeliveredSeq',
  'minReadSeq',
  'unread',
  'unreadMention',
  'markedUnread',
]);

function sameBesidesSummary(a: ChatItem, b: ChatItem): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) if (!SUMMARY.has(key) && a[key as keyof ChatItem] !== b[key as keyof ChatItem]) return false;
  return true;
}

/** The chat as the column's header, task strip and composer see it: the item they had until more than its summary changes. */
function useShownChat(chat: ChatItem | null): ChatItem | null {
  const shown = useRef(chat);
  if (chat !== shown.current && !(chat && shown.current && sameBesidesSummary(chat, shown.current)))
    shown.current = chat;
  return shown.current;
}

const SKELETON: Array<[boolean, number, number]> = [
  [true, 42, 36],
  [true, 55, 52],
  [false, 38, 36],
  [true, 34, 36],
  [false, 58, 52],
  [false, 30, 36],
  [true, 48, 44],
];

function SkeletonBubbles() {
  return (
    <div data-qa="msg-skeleton" className={styles.skeleton}>
      {SKELETON.map(([incoming, width, height], i) => (
        <div
          key={i}
          data-incoming={incoming ? 'true' : undefined}
          className={styles.skeletonBubble}
          style={{ width: `${width}%`, height }}
        />
      ))}
    </div>
  );
}

/** The empty centre when no chat is selected. */
function NoChat() {
  const { t } = useTranslation('chat');
  return (
    <div data-testid="no-chat" className={styles.noChat}>
      <LogoMark colour={colourVars.brand} size={44} />
      <div className={styles.noChatTitle}>{t('empty.pickChat')}</div>
      <div>
        <Kbd>{shortcutLabel('K')}</Kbd> {t('empty.quickSwitchSuffix')}
      </div>
      <div>
        <Kbd>{shortcutLabel('F')}</Kbd> {t('empty.searchSuffix')}
      </div>
    </div>
  );
}

/** The selected chat's column, or the empty centre without one. */
export function ChatView(props: { chat: ChatItem | null }) {
  const { t } = useTranslation('chat');
  const { chat } = props;
  const id = chat?.id ?? '';
  const msgs = useAppStore((s) => s.msgs[id]);
  const marker = useAppStore((s) => s.unreadMarker[id]);
  const typing = useAppStore((s) => (s.typing[id]?.length ?? 0) > 0);
  const loadingOlder = useAppStore((s) => !!s.loadingOlder[id]);
  const historyDone = useAppStore((s) => !!s.historyDone[id]);
  const jump = useAppStore((s) => (s.jump && s.jump.convId === id ? s.jump : null));
  const rows = useMessageRows(msgs, marker);
  const shown = useShownChat(chat);
  const box = useRef<HTMLDivElement>(null);
  const [tools, setTools] = useState<ToolWidth>('full');
  const hasChat = chat !== null;

  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) =>
      setTools(entry.contentRect.width >= FULL_TOOLS_FROM_PX ? 'full' : 'compact'),
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [hasChat]);

  useEffect(() => {
    if (!jump) return;
    const timer = setTimeout(clearJump, JUMP_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [jump]);

  // The bubbles are memoised: their callbacks keep their identity while the chat's name stands.
  const chatName = chat?.name ?? '';
  const onReply = useCallback(
    (m: ViewMessage) =>
      setReplyTo({
        ...(m.seq !== undefined ? { msgId: m.id } : {}),
        name: m.in ? m.who || chatName : t('you'),
        text: messageLabel(m, t),
      }),
    [t, chatName],
  );
  const onForward = useCallback(
    (m: ViewMessage) => {
      if (m.seq !== undefined) openDialog('forward', { srcMsgId: m.id, label: messageLabel(m, t) });
      else if (m.text) openDialog('forward', { text: m.text, label: m.text });
    },
    [t],
  );

  if (!chat)
    return (
      <div className={styles.column}>
        <SearchBar />
        <NoChat />
      </div>
    );
  const column = shown ?? chat;
  return (
    <div ref={box} data-testid="chat-view" className={cx(styles.column, styles.withChat)}>
      <ChatHeader chat={column} />
      <SearchBar />
      <TaskStrip chat={column} />
      {msgs === undefined ? (
        <SkeletonBubbles />
      ) : (
        <MessageList
          key={`${chat.id}-${jump?.nonce ?? 0}`}

          chat={chat}
          rows={rows}
          hasMessages={msgs.length > 0}
          typing={typing}
          loadingOlder={loadingOlder}
          historyDone={historyDone}
          jump={jump}
          tools={tools}
          onReply={onReply}
          onForward={onForward}
        />
      )}
      <Composer key={chat.id} chat={column} />
    </div>
  );
}
