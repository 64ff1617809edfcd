// Around the open chat: the search bar over the message cache, the detail panel and the quick
// switcher. This is what the main window and the other features use of it; the rest stays inside.

// The views: the search bar, the detail panel and the quick switcher.
export { SearchBar } from './SearchBar';
export { DetailPanel } from './DetailPanel';
export { QuickSwitcher } from './QuickSwitcher';
