// The catalogue that the build generates from the emoji data packages (see vite.config.ts).
declare module 'virtual:emoji-catalog' {
  const catalog: import('./emoji-catalog').EmojiCatalog;
  export default catalog;
}
