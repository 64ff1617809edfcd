import { describe, expect, it } from 'vitest';
import { collectMentions, convertEmoticonAtCaret, convertTrailingEmoticon, findMentionQuery } from './text';

describe('composer text', () => {
  it.each([
    ['merhaba @bo', 11, { start: 8, query: 'bo' }],
    ['@', 1, { start: 0, query: '' }],
    ['mail@acme', 9, null],
    ['@bo\nra', 6, null],
    [`@${'x'.repeat(33)}`, 34, null],
  ])('mention query of %j at %i', (text, caret, query) => expect(findMentionQuery(text, caret)).toEqual(query));

  it('collects the longest names first, skips overlaps and names running into a word', () => {
    const names = new Map([
      ['Bora', 'u_b'],
      ['Bora Bilgin', 'u_bb'],
      ['Cem', 'u_c'],
    ]);
    expect(collectMentions('@Bora Bilgin ve @Bora, @Cemal @Cem', names)).toEqual([
      { userId: 'u_bb', offset: 0, length: 12 },
      { userId: 'u_b', offset: 16, length: 5 },
      { userId: 'u_c', offset: 30, length: 4 },
    ]);
  });

  it.each([
    ['selam :) ', 9, 'selam 🙂 ', 9],
    [':D ', 3, '😃 ', 3],
    ['a:) ', 4, 'a:) ', 4],
    ['<3 x', 3, '❤️ x', 3],
  ])('emoticon at the caret in %j', (text, caret, out, outCaret) =>
    expect(convertEmoticonAtCaret(text, caret)).toEqual({ text: out, caret: outCaret }),
  );

  it('converts a trailing emoticon only as a whole token', () => {
    expect(convertTrailingEmoticon('tamam xD')).toBe('tamam 😆');
    expect(convertTrailingEmoticon('http://a.test/:)')).toBe('http://a.test/:)');
  });
});
