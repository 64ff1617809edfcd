// The emoji catalogue offered by the composer; loaded the first time the picker opens.
export interface EmojiEntry {
  emoji: string;
  name: string;
}

export const emojiCatalog: readonly EmojiEntry[] = [
  { emoji: '😀', name: 'grinning face' },
  { emoji: '😂', name: 'face with tears of joy' },
  { emoji: '🙂', name: 'slightly smiling face' },
  { emoji: '😉', name: 'winking face' },
  { emoji: '😍', name: 'smiling face with heart-eyes' },
  { emoji: '🤔', name: 'thinking face' },
  { emoji: '👍', name: 'thumbs up' },
  { emoji: '👏', name: 'clapping hands' },
  { emoji: '🙏', name: 'folded hands' },
  { emoji: '🎉', name: 'party popper' },
  { emoji: '❤️', name: 'red heart' },
  { emoji: '🔥', name: 'fire' },
];
