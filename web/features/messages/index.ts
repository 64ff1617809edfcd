// The chat view: header, the virtualised message list and the bubbles.
export { ChatView, typingLabel, JUMP_LIFETIME_MS } from './ChatView';
export { messageLabel } from './menu';
export { MessageList, nextFirstIndex, FIRST_INDEX } from './MessageList';
export { MessageBubble } from './MessageBubble';
export type { ToolWidth } from './ToolBar';
export { buildMessageRows, dayLabel, type MessageRow } from './rows';
export { menuEntries, copyText, canReact, QUICK_REACTIONS, type MenuEntry } from './menu';
export { MessageInfoDialog, directInfoRows, messageInfoTitle } from './MessageInfoDialog';
export { Reactions, namesByEmoji, reactionSignature } from './Reactions';
