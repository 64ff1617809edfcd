// The chats tab: the list at the left and the selected conversation beside it.
import { useAppStore } from '../../store';
import { ChatView } from '../messages';
import { ChatList } from './ChatList';

/** The list and the view of the selected chat (the empty centre without one). */
export function ChatsPane() {
  const chat = useAppStore((s) => (s.tab === 'chats' && s.sel ? (s.chats.find((c) => c.id === s.sel) ?? null) : null));
  return (
    <div style={{ flex: 1, minWidth: 0, display: 'flex' }}>
      <ChatList />
      <ChatView chat={chat} />
    </div>
  );
}
