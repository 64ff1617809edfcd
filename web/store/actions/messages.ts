// The actions of the messages the features beside the conversation layer show before the server
// has them: a file's optimistic message and its chat's preview, its progress, and its removal.
import { setState, type AppState } from '../appStore';
import type { ChatItem, ViewMessage } from '../types';

type Messages = AppState['msgs'];

/** Rewrites the messages of the chats in one step from what they hold now. */
export function changeMessages(change: (msgs: Messages) => Messages): void {
  setState((s) => ({ msgs: change(s.msgs) }));
}

/** Appends a message to a chat, with the chat list rewritten for its preview in the same step. */
export function appendMessage(convId: string, row: ViewMessage, withPreview: (chats: ChatItem[]) => ChatItem[]): void {
  setState((s) => ({
    msgs: { ...s.msgs, [convId]: [...(s.msgs[convId] ?? []), row] },
    chats: withPreview(s.chats),
  }));
}
