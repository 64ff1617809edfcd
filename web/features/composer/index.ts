// The composer of the selected chat and its emoji picker.
export { Composer } from './Composer';
export {
  EmojiPicker,
  GROUP_ICONS,
  loadEmojiCatalog,
  readRecents,
  rememberRecent,
  searchEmojis,
  RECENTS_KEY,
} from './EmojiPicker';
export type { EmojiCatalog, EmojiRecord } from './EmojiPicker';
export { collectMentions, convertEmoticonAtCaret, convertTrailingEmoticon, findMentionQuery, EMOTICONS } from './text';
