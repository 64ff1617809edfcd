import { beforeAll, describe, expect, it } from 'vitest';
import { loadEmojiCatalog, searchEmojis, type EmojiCatalog } from './EmojiPicker';

let emojiCatalog: EmojiCatalog;
beforeAll(async () => {
  emojiCatalog = await loadEmojiCatalog();
});

describe('emoji catalogue', () => {
  it('is generated from the data packages with the nine groups in tab order', () => {
    expect(emojiCatalog.meta).toMatchObject({ v: 1, locale: 'tr+en', count: 1914 });
    expect(emojiCatalog.groups.map((g) => [g.id, g.emojis.length])).toEqual([
      ['smileys-emotion', 171],
      ['people-body', 388],
      ['animals-nature', 160],
      ['food-drink', 131],
      ['travel-places', 219],
      ['activities', 85],
      ['objects', 266],
      ['symbols', 224],
      ['flags', 270],
    ]);
    expect(emojiCatalog.groups[0]!.label).toBe('Yüzler ve duygular');
    const grin = emojiCatalog.groups[0]!.emojis[0]!;
    expect(grin).toMatchObject({ e: '😀', n: 'sırıtan yüz' });
    // Turkish words (the name among them) first, then the English name, then its keywords.
    expect(grin.k.startsWith('gülen yüz')).toBe(true);
    expect(grin.k).toContain('sırıtan yüz');
    expect(grin.k.indexOf('grinning face')).toBeGreaterThan(grin.k.indexOf('yüz'));
    const all = emojiCatalog.groups.flatMap((g) => g.emojis);
    expect(new Set(all.map((e) => e.e)).size).toBe(all.length);
    expect(all.every((e) => e.n.length > 0 && e.k === e.k.toLocaleLowerCase('tr-TR'))).toBe(true);
    // Joined sequences and tag sequences are single records.
    expect(all.some((e) => e.e === '🏳️‍🌈')).toBe(true);
    expect(all.some((e) => e.e === '🏴󠁧󠁢󠁳󠁣󠁴󠁿')).toBe(true);
  });

  it('lists prefix hits before substring hits, in catalogue order, capped at the limit', () => {
    const hearts = searchEmojis(emojiCatalog, '  KALP ');
    expect(hearts.some((e) => e.e === '❤️')).toBe(true);
    // "alp" starts a word of a few emojis and sits inside "kalp" of many more.
    const hits = searchEmojis(emojiCatalog, 'alp');
    const isPrefix = (e: { n: string; k: string }) =>
      e.n.startsWith('alp') || e.k.startsWith('alp') || e.k.includes(' alp');
    const first = hits.findIndex((e) => !isPrefix(e));
    expect(first).toBeGreaterThan(0);
    expect(hits.slice(first).some(isPrefix)).toBe(false);
    expect(hits.slice(first).some((e) => e.e === '❤️')).toBe(true);
    expect(searchEmojis(emojiCatalog, 'face', 120)).toHaveLength(120);
    expect(searchEmojis(emojiCatalog, 'a', 7)).toHaveLength(7);
    expect(searchEmojis(emojiCatalog, '   ')).toEqual([]);
    // Turkish lower-casing: a capital İ finds "işaret".
    expect(searchEmojis(emojiCatalog, 'İşaret').length).toBeGreaterThan(0);
  });
});
