// The emoji catalogue is a script of its own, fetched the first time a window needs it.
export const importEmojiCatalog = () => import('./emoji-catalog');
