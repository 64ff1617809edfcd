// The chats tab: the list at the left, the selected conversation beside it and its detail panel.
import { useAppStore } from '../../store';
import { ChatView } from '../messages';
import { DetailPanel } from '../search';
import { ChatList } from './ChatList';

/** The list and the view of the selected chat (the empty centre without one). */
export function ChatsPane() {
  const chat = useAppStore((s) => (s.tab === 'chats' && s.sel ? (s.chats.find((c) => c.id === s.sel) ?? null) : null));
  const detail = useAppStore((s) => s.detailOpen);
  return (
    <div style={{ flex: 1, minWidth: 0, display: 'flex' }}>
      <ChatList />
      <ChatView chat={chat} />
      {chat && detail && <DetailPanel chat={chat} />}
    </div>
  );
}
