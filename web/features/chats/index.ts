// The chats tab: the list of conversations and the pane beside it.
export { ChatList } from './ChatList';
export { ChatsPane } from './ChatsPane';
export { chatListModel, passesFilter, secondLine, type ChatFilter } from './filters';
