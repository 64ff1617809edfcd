// The chats tab: the list at the left and the selected conversation beside it.
import { useTheme } from '../../ui/theme';
import { useAppStore } from '../../store';
import { ChatList } from './ChatList';

/** The list and, when a chat is selected, its view; an empty desk otherwise. */
export function ChatsPane() {
  const theme = useTheme().t;
  const sel = useAppStore((s) => (s.tab === 'chats' ? s.sel : null));
  return (
    <div style={{ flex: 1, minWidth: 0, display: 'flex' }}>
      <ChatList />
      <div data-testid={sel ? 'chat-pane' : 'no-chat'} style={{ flex: 1, minWidth: 0, background: theme.chat }} />
    </div>
  );
}
