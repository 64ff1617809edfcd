// The emoji panel above the composer; its catalogue is a chunk of its own, loaded on first open.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { TextInput, buttonProps, usePressOutside } from '../../ui/components';
import { importEmojiCatalog, type EmojiCatalog, type EmojiRecord } from '../../conversations';
import styles from './EmojiPicker.module.css';

export type { EmojiCatalog, EmojiRecord };

/** The tab icon of each catalogue group; a group the picker does not know gets ❔. */
export const GROUP_ICONS: Readonly<Record<string, string>> = {
  'smileys-emotion': '🙂',
  'people-body': '👋',
  'animals-nature': '🐻',
  'food-drink': '🍎',
  'travel-places': '🚗',
  activities: '⚽',
  objects: '💡',
  symbols: '🔣',
  flags: '🏳️',
};
const UNKNOWN_GROUP_ICON = '❔';
const RECENTS_TAB = 'recents';
const RECENTS_ICON = '🕘';

export const RECENTS_KEY = 'varnela.emojiRecents';
export const RECENTS_MAX = 32;

let catalog: Promise<EmojiCatalog> | null = null;

/** The catalogue, fetched once per window and kept; a failed fetch leaves the promise pending. */
export function loadEmojiCatalog(): Promise<EmojiCatalog> {
  catalog ??= importEmojiCatalog().then(
    (mod) => mod.emojiCatalog,
    () => new Promise<EmojiCatalog>(() => {}),
  );
  return catalog;
}

/** The recent emojis, newest first; anything that is not a text is dropped. */
export function readRecents(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(RECENTS_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((e): e is string => typeof e === 'string').slice(0, RECENTS_MAX) : [];
  } catch {
    return [];
  }
}

/** Puts an emoji first among the recents. */
export function rememberRecent(emoji: string): void {
  try {
    localStorage.setItem(
      RECENTS_KEY,
      JSON.stringify([emoji, ...readRecents().filter((e) => e !== emoji)].slice(0, RECENTS_MAX)),
    );
  } catch {
    // Recents are a convenience; a full storage loses them.
  }
}

/** Emojis whose name or keywords start with the query (or a keyword does) first, then those
 * that only contain it; catalogue order within each, at most `limit`. */
export function searchEmojis(source: EmojiCatalog, query: string, limit = 120): EmojiRecord[] {
  const q = query.trim().toLocaleLowerCase('tr-TR');
  if (!q) return [];
  const prefix: EmojiRecord[] = [];
  const inside: EmojiRecord[] = [];
  for (const group of source.groups) {
    for (const e of group.emojis) {
      const name = e.n.toLocaleLowerCase('tr-TR');
      if (name.startsWith(q) || e.k.startsWith(q) || e.k.includes(` ${q}`)) prefix.push(e);
      else if (name.includes(q) || e.k.includes(q)) inside.push(e);
      if (prefix.length >= limit) return prefix;
    }
  }
  return [...prefix, ...inside].slice(0, limit);
}

/** The picker: group tabs (the recents first when there are any), search, and a grid of cells;
 * stays open after a pick. */
export function EmojiPicker(props: { onPick: (emoji: string) => void; onClose: () => void }) {
  const { t } = useTranslation('chat');
  const { onClose } = props;
  const [source, setSource] = useState<EmojiCatalog | null>(null);
  const [query, setQuery] = useState('');
  const [recents, setRecents] = useState(readRecents);
  const [tab, setTab] = useState(() => (recents.length > 0 ? RECENTS_TAB : 'smileys-emotion'));
  const box = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let alive = true;
    void loadEmojiCatalog().then((loaded) => alive && setSource(loaded));
    return () => {
      alive = false;
    };
  }, []);
  // The emoji button toggles the picker itself.
  usePressOutside(box, onClose, true, (target) => !!target.closest('[data-qa="emoji-button"]'));
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);
  useEffect(() => {
    if (grid.current) grid.current.scrollTop = 0;
  }, [tab, query]);
  const pick = (emoji: string) => {
    rememberRecent(emoji);
    setRecents(readRecents());
    props.onPick(emoji);
  };
  const names = new Map<string, string>();
  for (const group of source?.groups ?? []) for (const e of group.emojis) names.set(e.e, e.n);
  const searching = query.trim().length > 0;
  const shown: string[] = searching
    ? source
      ? searchEmojis(source, query).map((e) => e.e)
      : []
    : tab === RECENTS_TAB
      ? recents
      : (source?.groups.find((g) => g.id === tab)?.emojis.map((e) => e.e) ?? []);
  const waiting = source === null && (searching || tab !== RECENTS_TAB);
  const tabs = [
    ...(recents.length > 0 ? [{ id: RECENTS_TAB, icon: RECENTS_ICON, label: t('emoji.recents') }] : []),
    ...(source?.groups ?? []).map((g) => ({ id: g.id, icon: GROUP_ICONS[g.id] ?? UNKNOWN_GROUP_ICON, label: g.label })),
  ];
  const choose = (id: string) => {
    setTab(id);
    setQuery('');
  };
  const note = (text: string) => <div className={styles.note}>{text}</div>;
  return (
    <div ref={box} role="dialog" aria-label={t('emoji.picker')} data-testid="emoji-picker" className={styles.picker}>
      <TextInput
        autoFocus
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        placeholder={t('emoji.search')}
        aria-label={t('emoji.search')}
        data-testid="emoji-search"
        className={styles.search}
      />
      <div role="tablist" aria-label={t('emoji.categories')} className={styles.tabs}>
        {tabs.map((x) => {
          const active = !searching && x.id === tab;
          return (
            <span
              key={x.id}
              role="tab"
              aria-selected={active}
              aria-label={x.label}
              title={x.label}
              tabIndex={0}
              data-tab={x.id}
              onClick={() => choose(x.id)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter' && e.key !== ' ') return;
                e.preventDefault();
                choose(x.id);
              }}
              className={`menuItem ${styles.tab}`}
            >
              {x.icon}
            </span>
          );
        })}
      </div>
      <div
        ref={grid}
        data-testid="emoji-grid"
        aria-label={searching ? t('emoji.results') : tabs.find((x) => x.id === tab)?.label}
        className={styles.grid}
      >
        {waiting
          ? note(t('common:loading'))
          : shown.length === 0
            ? note(searching ? t('emoji.noResult') : t('emoji.noRecents'))
            : shown.map((emoji) => (
                <span
                  key={emoji}
                  {...buttonProps(() => pick(emoji), names.get(emoji) ?? emoji)}
                  title={names.get(emoji)}
                  data-emoji={emoji}
                  className={`menuItem ${styles.emoji}`}
                >
                  {emoji}
                </span>
              ))}
      </div>
    </div>
  );
}
