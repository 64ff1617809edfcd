#!/usr/bin/env node
// Builds the composer's emoji catalogue from the emoji data package (groups, order, English names
// and keywords) and the CLDR annotations (Turkish names and keywords). The build calls
// `buildEmojiCatalog` through the Vite plugin in vite.config.ts, so the catalogue chunk always
// comes from the installed data; run directly it prints the catalogue's counts.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);

/** The groups the picker offers, in tab order, with their Turkish labels. */
export const EMOJI_GROUPS = [
  ['smileys-emotion', 'Yüzler ve duygular'],
  ['people-body', 'İnsanlar'],
  ['animals-nature', 'Hayvanlar ve doğa'],
  ['food-drink', 'Yiyecek ve içecek'],
  ['travel-places', 'Seyahat ve yerler'],
  ['activities', 'Etkinlikler'],
  ['objects', 'Nesneler'],
  ['symbols', 'Semboller'],
  ['flags', 'Bayraklar'],
];

const trCollator = new Intl.Collator('tr');
const enCollator = new Intl.Collator('en');

const lowerTr = (s) => s.toLocaleLowerCase('tr-TR');
const lowerEn = (s) => s.toLocaleLowerCase('en-US');

/** Sorted, de-duplicated words; blanks inside a keyword stay, so "sırıtan yüz" is one entry. */
const sortedUnique = (words, collator) => [...new Set(words.filter(Boolean))].sort(collator.compare);

/** The annotation of one emoji: CLDR keys mostly drop the emoji variation selector. */
function annotationOf(tables, emoji) {
  const bare = emoji.replace(/\uFE0F/g, '');
  for (const table of tables) {
    const hit = table[emoji] ?? table[bare];
    if (hit) return hit;
  }
  return null;
}

/** The catalogue record: {meta, groups: [{id, label, emojis: [{e, n, k}]}]}. */
export function buildEmojiCatalog() {
  const data = require('emojibase-data/en/data.json');
  const meta = require('emojibase-data/meta/groups.json');
  const trTables = [
    require('cldr-annotations-full/annotations/tr/annotations.json').annotations.annotations,
    require('cldr-annotations-derived-full/annotationsDerived/tr/annotations.json').annotationsDerived.annotations,
  ];
  const dataVersion = require('emojibase-data/package.json').version;
  const cldrVersion = require('cldr-annotations-full/package.json').version;

  const byGroup = new Map(EMOJI_GROUPS.map(([id]) => [id, []]));
  for (const entry of data) {
    if (entry.group === undefined) continue;
    const list = byGroup.get(meta.groups[String(entry.group)]);
    if (!list) continue;
    list.push(entry);
  }

  let count = 0;
  const groups = EMOJI_GROUPS.map(([id, label]) => {
    const entries = byGroup.get(id).sort((a, b) => a.order - b.order);
    const emojis = entries.map((entry) => {
      const tr = annotationOf(trTables, entry.emoji);
      const enName = lowerEn(entry.label);
      const trName = tr?.tts?.[0] ? lowerTr(tr.tts[0]) : enName;
      const trWords = sortedUnique([...(tr?.default ?? []).map(lowerTr), trName], trCollator);
      const enWords = sortedUnique((entry.tags ?? []).map(lowerEn), enCollator);
      return { e: entry.emoji, n: trName, k: [...trWords, enName, ...enWords].join(' ') };
    });
    count += emojis.length;
    return { id, label, emojis };
  });

  return {
    meta: {
      v: 1,
      source: `emojibase-data ${dataVersion}; CLDR annotations ${cldrVersion} (tr, en)`,
      locale: 'tr+en',
      count,
    },
    groups,
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const catalog = buildEmojiCatalog();
  console.log(catalog.meta);
  for (const g of catalog.groups) console.log(`${g.id}\t${g.emojis.length}`);
}
