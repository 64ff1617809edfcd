// Which conversations the chat list shows for each filter, and the counts on its chips.
import type { ChatItem } from '../../store';
import { sortChats } from '../../conversations';

export type ChatFilter = 'unread' | 'mention' | 'favorite' | 'group' | null;

/** True when an active conversation passes the filter. */
export function passesFilter(chat: ChatItem, filter: ChatFilter): boolean {
  if (chat.archived) return false;
  if (filter === 'unread') return chat.unread > 0 || chat.markedUnread === true;
  if (filter === 'mention') return chat.unreadMention === true;
  if (filter === 'favorite') return chat.favorite === true;
  if (filter === 'group') return chat.type === 'group' || chat.group === true;
  return true;
}

export interface ChatListModel {
  shown: ChatItem[];
  archived: ChatItem[];
  unreadCount: number;
  mentionCount: number;
  archivedUnread: number;
}

/** The rows, the archived conversations and the chip counts for one filter. */
export function chatListModel(chats: readonly ChatItem[], filter: ChatFilter): ChatListModel {
  const active = chats.filter((c) => !c.archived);
  const archived = sortChats(chats.filter((c) => c.archived));
  return {
    shown: sortChats(active.filter((c) => passesFilter(c, filter))),
    archived,
    unreadCount: active.filter((c) => passesFilter(c, 'unread')).length,
    mentionCount: active.filter((c) => c.unreadMention === true).length,
    archivedUnread: archived.reduce((sum, c) => sum + (c.unread > 0 ? c.unread : 0), 0),
  };
}

/** The second line of a row: the reaction cue, else another chat's non-blank draft, else the preview. */
export function secondLine(
  chat: ChatItem,
  selected: boolean,
  draft: string | undefined,
  cue: string | null,
): { kind: 'cue' | 'draft' | 'preview'; text: string } {
  if (cue) return { kind: 'cue', text: cue };
  const trimmed = (draft ?? '').trim();
  if (!selected && trimmed) return { kind: 'draft', text: trimmed };
  return { kind: 'preview', text: chat.last };
}
