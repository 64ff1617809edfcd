import { beforeAll, describe, expect, it } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import type { ViewMessage } from '../../store';
import { chat } from '../../conversations/testSupport';
import { countText, linksOf, listedHits, markedToken, splitMark, switcherEntries } from './search';

beforeAll(async () => {
  await initI18n();
  await i18n.changeLanguage('tr');
});

const msg = (id: string, text: string): ViewMessage => ({
  id,
  in: true,
  senderId: 'u',
  text,
  time: '',
  sentAt: '2026-12-16T10:00:00Z',
});

describe('links of the detail panel', () => {
  it('lists links as matched: newest first, the later match first, a sentence mark kept', () => {
    const links = linksOf([
      msg('m1', 'eski: https://a.test/x'),
      msg('m2', 'bak example.com/yol ve sonra https://b.test/son.'),
    ]);
    expect(links.map((l) => [l.url, l.href])).toEqual([
      ['https://b.test/son.', 'https://b.test/son.'],
      ['example.com/yol', 'https://example.com/yol'],
      ['https://a.test/x', 'https://a.test/x'],
    ]);
  });
  it('keeps the last 20', () => {
    const many = Array.from({ length: 30 }, (_, i) => msg(`m${i}`, `https://x.test/${i}`));
    const links = linksOf(many);
    expect(links).toHaveLength(20);
    expect(links[0].url).toBe('https://x.test/29');
  });
});

describe('search bar', () => {
  const t = (key: string, o?: Record<string, unknown>) => i18n.t(`chat:${key}`, o);
  it.each([
    [0, 0, 'Sonuç yok'],
    [5, 5, '5 sonuç'],
    [120, 80, '120 sonuç · ilk 80'],
    [3, 2, '3 sonuç · ilk 2'],
  ])('total %d, listed %d', (total, listed, text) => {
    expect(countText(total, listed, t)).toBe(text);
  });
  it('lists only hits of listed chats', () => {
    const hit = (convId: string) => ({
      id: `h-${convId}`,
      convId,
      seq: 1,
      senderId: 'u',
      senderName: null,
      type: 'text',
      sentAt: '',
      body: 'x',
    });
    expect(listedHits([hit('c1'), hit('gone')], [chat()]).map((h) => h.convId)).toEqual(['c1']);
  });
  it.each([
    ['İstanbul', 'Bugün İstanbul’da', ['Bugün ', 'İstanbul', '’da']],
    ['IŞIK', 'Işık yandı', ['', 'Işık', ' yandı']],
    ['"kaç*" OR x', 'kaçak', ['', 'kaç', 'ak']],
  ])('marks the first word of %s', (query, text, parts) => {
    expect(splitMark(text, markedToken(query))).toEqual(parts);
  });
});

describe('quick switcher', () => {
  it('a person with a direct chat is listed once, as the chat', () => {
    const chats = [
      chat({ id: 'c1', name: 'Bora Bulut', peerUserId: 'u-bob' }),
      chat({ id: 'g', type: 'group', name: 'Bora ve ekip', peerUserId: undefined }),
    ];
    const directory = [
      { userId: 'u-bob', name: 'Bora Bulut' },
      { userId: 'u-bora2', name: 'Bora İnce', title: 'Tasarımcı' },
    ];
    expect(switcherEntries(chats, directory, 'BORA', 'Grup').map((e) => [e.kind, e.id, e.sub])).toEqual([
      ['chat', 'c1', ''],
      ['chat', 'g', 'Grup'],
      ['person', 'u-bora2', 'Tasarımcı'],
    ]);
    expect(switcherEntries(chats, directory, 'ince', 'Grup').map((e) => e.id)).toEqual(['u-bora2']);
  });
});
