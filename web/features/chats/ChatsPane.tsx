// The chats tab: the list at the left, the selected conversation beside it and its detail panel.
import { useAppStore } from '../../store';
import { ChatView } from '../messages';
import { DetailPanel } from '../search';
import { ChatList } from './ChatList';
import styles from './ChatsPane.module.css';

/** The list and the view of the selected chat (the empty centre without one). In a narrow window
 * the detail panel's tasks lie over the right edge instead of taking a column. */
export function ChatsPane(props: { narrow?: boolean }) {
  const chat = useAppStore((s) => (s.tab === 'chats' && s.sel ? (s.chats.find((c) => c.id === s.sel) ?? null) : null));
  const detail = useAppStore((s) => s.detailOpen);
  // The tab the panel shows now (the one asked for until it has opened).
  const overlay = useAppStore((s) => props.narrow === true && (s.detailActiveTab ?? s.detailInitialTab) === 'tasks');
  return (
    <div className={styles.pane}>
      <ChatList />
      <ChatView chat={chat} />
      {chat && detail && (
        // One wrapper in both layouts, so the panel keeps its tab when the window narrows.
        <div data-testid={overlay ? 'detail-overlay' : undefined} className={overlay ? styles.overlay : styles.column}>
          <DetailPanel chat={chat} />
        </div>
      )}
    </div>
  );
}
