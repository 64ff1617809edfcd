// The emoji panel above the composer; its catalogue is a chunk of its own, loaded on first open.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { buttonProps } from '../../ui/components';
import type { ColourSet } from '../../ui/theme';

export interface EmojiRecord {
  emoji: string;
  name: string;
}

export const RECENTS_KEY = 'varnela.emojiRecents';
export const RECENTS_MAX = 32;

let catalog: Promise<readonly EmojiRecord[]> | null = null;

/** The catalogue, fetched once per run. */
export function loadEmojiCatalog(): Promise<readonly EmojiRecord[]> {
  catalog ??= import('../conversations/emoji-catalog').then((mod) => mod.emojiCatalog);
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

/** Emojis whose name starts with the query first, then those that contain it. */
export function searchEmojis(list: readonly EmojiRecord[], query: string, limit = 120): EmojiRecord[] {
  const q = query.trim().toLocaleLowerCase('tr-TR');
  if (!q) return [];
  const prefix: EmojiRecord[] = [];
  const inside: EmojiRecord[] = [];
  for (const e of list) {
    const name = e.name.toLocaleLowerCase('tr-TR');
    if (name.startsWith(q) || name.includes(` ${q}`)) prefix.push(e);
    else if (name.includes(q)) inside.push(e);
    if (prefix.length >= limit) break;
  }
  return [...prefix, ...inside].slice(0, limit);
}

/** The picker: search, recents and the catalogue; stays open after a pick. */
export function EmojiPicker(props: { theme: ColourSet; onPick: (emoji: string) => void; onClose: () => void }) {
  const { t } = useTranslation('chat');
  const { theme } = props;
  const [list, setList] = useState<readonly EmojiRecord[] | null>(null);
  const [query, setQuery] = useState('');
  const [recents, setRecents] = useState(readRecents);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let alive = true;
    void loadEmojiCatalog().then((loaded) => alive && setList(loaded));
    return () => {
      alive = false;
    };
  }, []);
  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      const target = e.target as HTMLElement | null;
      if (box.current?.contains(target) || target?.closest('[data-qa="emoji-button"]')) return;
      props.onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      props.onClose();
    };
    document.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [props]);
  const pick = (emoji: string) => {
    rememberRecent(emoji);
    setRecents(readRecents());
    props.onPick(emoji);
  };
  const shown = query.trim() ? searchEmojis(list ?? [], query) : (list ?? []);
  const cell = (e: EmojiRecord | string) => {
    const emoji = typeof e === 'string' ? e : e.emoji;
    return (
      <span
        key={emoji}
        {...buttonProps(() => pick(emoji), emoji)}
        title={typeof e === 'string' ? undefined : e.name}
        style={{
          width: 34,
          height: 34,
          display: 'grid',
          placeItems: 'center',
          fontSize: 21,
          borderRadius: 8,
          cursor: 'pointer',
        }}
        className="menuItem"
      >
        {emoji}
      </span>
    );
  };
  return (
    <div
      ref={box}
      role="dialog"
      aria-label={t('emoji.picker')}
      data-testid="emoji-picker"
      style={{
        position: 'absolute',
        right: 12,
        bottom: '100%',
        marginBottom: 8,
        width: 320,
        height: 360,
        zIndex: 20,
        background: theme.toolBg,
        border: `0.5px solid ${theme.border}`,
        borderRadius: 12,
        boxShadow: '0 12px 32px rgba(7,42,51,0.22)',
        display: 'flex',
        flexDirection: 'column',
        padding: 10,
        gap: 8,
      }}
    >
      <input
        autoFocus
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        placeholder={t('emoji.search')}
        aria-label={t('emoji.search')}
        style={{
          height: 32,
          borderRadius: 8,
          border: 'none',
          background: theme.input,
          color: theme.text,
          padding: '0 10px',
          fontSize: 12.5,
          outline: 'none',
        }}
      />
      <div style={{ flex: 1, overflowY: 'auto' }}>
        {!query.trim() && recents.length > 0 && (
          <>
            <div style={{ fontSize: 11, color: theme.muted, margin: '2px 2px 4px' }}>{t('emoji.recents')}</div>
            <div style={{ display: 'flex', flexWrap: 'wrap' }}>{recents.map(cell)}</div>
            <div style={{ fontSize: 11, color: theme.muted, margin: '8px 2px 4px' }}>{t('emoji.all')}</div>
          </>
        )}
        {list === null ? (
          <div style={{ fontSize: 12, color: theme.muted, padding: 8 }}>{t('common:loading')}</div>
        ) : shown.length === 0 ? (
          <div style={{ fontSize: 12, color: theme.muted, padding: 8 }}>{t('emoji.noResult')}</div>
        ) : (
          <div style={{ display: 'flex', flexWrap: 'wrap' }}>{shown.map(cell)}</div>
        )}
      </div>
    </div>
  );
}
