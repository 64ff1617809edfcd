import { describe, expect, it } from 'vitest';
import { textSegments } from './segments';

const names: Record<string, string> = { u_bora: 'Bora Bilgin', u_cem: 'Cem' };
const nameOf = (id: string) => names[id];

describe('text segments', () => {
  it('cuts a scheme-less link before its closing parenthesis and full stop, and gives it https', () => {
    expect(textSegments('bak (acme.test/yol/a).', [], undefined, nameOf)).toEqual([
      { kind: 'text', text: 'bak (' },
      { kind: 'link', text: 'acme.test/yol/a', href: 'https://acme.test/yol/a' },
      { kind: 'text', text: ').' },
    ]);
  });

  it('draws a mention only when the range reads "@" and that user\'s name', () => {
    const text = '@Bora Bilgin ve @patron, @Cem';
    const segments = textSegments(
      text,
      [
        { userId: 'u_bora', offset: 0, length: 12 },
        { userId: 'u_cem', offset: 16, length: 7 },
        { userId: 'u_cem', offset: 25, length: 4 },
      ],
      undefined,
      nameOf,
    );
    expect(segments.filter((s) => s.kind === 'mention')).toEqual([
      { kind: 'mention', text: '@Bora Bilgin', userId: 'u_bora' },
      { kind: 'mention', text: '@Cem', userId: 'u_cem' },
    ]);
    expect(segments.map((s) => s.text).join('')).toBe(text);
  });

  it('keeps the first of overlapping mentions and ignores one past the end', () => {
    const segments = textSegments(
      '@Cem x',
      [
        { userId: 'u_cem', offset: 0, length: 4 },
        { userId: 'u_cem', offset: 2, length: 4 },
        { userId: 'u_cem', offset: 4, length: 9 },
      ],
      undefined,
      nameOf,
    );
    expect(segments).toEqual([
      { kind: 'mention', text: '@Cem', userId: 'u_cem' },
      { kind: 'text', text: ' x' },
    ]);
  });

  it('marks the query with Turkish case rules outside links, and markup stays text', () => {
    expect(textSegments('<b>İstanbul</b> istanbul.test/x', [], 'istanbul', nameOf)).toEqual([
      { kind: 'text', text: '<b>' },
      { kind: 'mark', text: 'İstanbul' },
      { kind: 'text', text: '</b> ' },
      { kind: 'link', text: 'istanbul.test/x', href: 'https://istanbul.test/x' },
    ]);
  });
});
