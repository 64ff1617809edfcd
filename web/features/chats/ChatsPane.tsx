// The chats tab: the list at the left, the selected conversation beside it and its detail panel.
import { useAppStore } from '../../store';
import { ChatView } from '../messages';
import { DetailPanel } from '../search';
import { ChatList } from './ChatList';

/** The list and the view of the selected chat (the empty centre without one). In a narrow window
 * the detail panel's tasks lie over the right edge instead of taking a column. */
export function ChatsPane(props: { narrow?: boolean }) {
  const chat = useAppStore((s) => (s.tab === 'chats' && s.sel ? (s.chats.find((c) => c.id === s.sel) ?? null) : null));
  const detail = useAppStore((s) => s.detailOpen);
  const overlay = useAppStore((s) => props.narrow === true && s.detailInitialTab === 'tasks');
  return (
    <div style={{ flex: 1, minWidth: 0, display: 'flex', position: 'relative' }}>
      <ChatList />
      <ChatView chat={chat} />
      {chat && detail && !overlay && <DetailPanel chat={chat} />}
      {chat && detail && overlay && (
        <div
          data-testid="detail-overlay"
          style={{
            position: 'absolute',
            top: 0,
            right: 0,
            bottom: 0,
            zIndex: 15,
            display: 'flex',
            boxShadow: '-8px 0 24px rgba(7,42,51,0.18)',
          }}
        >
          <DetailPanel chat={chat} />
        </div>
      )}
    </div>
  );
}
