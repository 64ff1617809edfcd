// Around the open chat: the search bar over the message cache, the detail panel and the quick switcher.
export * from './search';
export { SearchBar } from './SearchBar';
export { DetailPanel } from './DetailPanel';
export { QuickSwitcher } from './QuickSwitcher';
