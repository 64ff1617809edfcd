// The search bar under the chat header: the encrypted cache of the chat or of every chat,
// searched 200 ms after the last change, with the hits in a panel under the bar.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Search, X } from 'lucide-react';
import { BareInput, Avatar, buttonProps } from '../../ui/components';
import { highlightColours, colourVars } from '../../ui/theme';
import { useAppStore } from '../../store';
import { searchCache, searchSnippet, SEARCH_LIMIT, type SearchHit } from '../../cache';
import { chatAvatarUrl, jumpToSearchHit, listTime } from '../../conversations';
import {
  SEARCH_DEBOUNCE_MS,
  SEARCH_MIN,
  countText,
  effectiveScope,
  listedHits,
  markedToken,
  setChatSearch,
  setSearchScope,
  splitMark,
} from './search';

interface Answer {
  total: number;
  items: SearchHit[];
}

export function SearchBar() {
  const { t } = useTranslation('chat');
  const text = useAppStore((s) => s.chatSearch);
  const scopeSetting = useAppStore((s) => s.searchScope);
  const sel = useAppStore((s) => s.sel);
  const chats = useAppStore((s) => s.chats);
  const directory = useAppStore((s) => s.directory);
  const me = useAppStore((s) => s.me);
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [running, setRunning] = useState(false);
  const seq = useRef(0);
  const scope = effectiveScope(scopeSetting, sel);
  const query = (text ?? '').trim();
  useEffect(() => {
    const mine = ++seq.current;
    if (Array.from(query).length < SEARCH_MIN) {
      setAnswer(null);
      setRunning(false);
      return;
    }
    setRunning(true);
    const timer = setTimeout(() => {
      searchCache(query, { convId: scope === 'chat' ? sel : null, limit: SEARCH_LIMIT })
        .catch(() => ({ total: 0, items: [] }))
        .then((result) => {
          if (mine !== seq.current) return;
          setAnswer(result);
          setRunning(false);
        });
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query, scope, sel]);
  const hits = useMemo(() => (answer ? listedHits(answer.items, chats) : []), [answer, chats]);
  const avatars = useMemo(() => new Map(directory.map((d) => [d.userId, d.avatarUrl ?? null])), [directory]);
  if (text === null) return null;
  const token = markedToken(query);
  const chip = (key: 'chat' | 'global', label: string, disabled: boolean) => (
    <span
      {...buttonProps(() => !disabled && setSearchScope(key))}
      aria-pressed={scope === key}
      aria-disabled={disabled || undefined}
      style={{
        padding: '3px 10px',
        borderRadius: 12,
        fontSize: 12,
        cursor: disabled ? 'default' : 'pointer',
        opacity: disabled ? 0.55 : 1,
        background: scope === key ? colourVars.brand : colourVars.input,
        color: scope === key ? colourVars.onBrand : colourVars.text2,
        fontWeight: scope === key ? 600 : 400,
      }}
    >
      {label}
    </span>
  );
  const showPanel = Array.from(query).length >= SEARCH_MIN;
  return (
    <div data-testid="search-bar" style={{ position: 'relative', flexShrink: 0, zIndex: 5 }}>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '8px 14px',
          background: colourVars.win,
          borderBottom: `0.5px solid ${colourVars.border}`,
        }}
      >
        <Search size={15} style={{ color: colourVars.muted }} aria-hidden="true" />
        <BareInput
          autoFocus
          value={text}
          placeholder={scope === 'chat' ? t('search.phChat') : t('search.phGlobal')}
          aria-label={scope === 'chat' ? t('search.phChat') : t('search.phGlobal')}
          onChange={(e) => setChatSearch(e.target.value)}
          fontSize={13.5}
        />
        {chip('chat', t('search.scopeChat'), !sel)}
        {chip('global', t('search.scopeGlobal'), false)}
        {answer && (
          <span data-qa="search-count" style={{ fontSize: 11.5, color: colourVars.text2, whiteSpace: 'nowrap' }}>
            {countText(answer.total, hits.length, t)}
          </span>
        )}
        <span
          {...buttonProps(() => setChatSearch(null), t('common:close'))}
          style={{ display: 'inline-flex', color: colourVars.muted, cursor: 'pointer' }}
        >
          <X size={15} aria-hidden="true" />
        </span>
      </div>
      {showPanel && (
        <div
          data-testid="search-results"
          style={{
            position: 'absolute',
            left: 0,
            right: 0,
            top: '100%',
            maxHeight: '56vh',
            overflowY: 'auto',
            background: colourVars.win,
            borderBottom: `0.5px solid ${colourVars.border}`,
            boxShadow: '0 10px 24px rgba(7,42,51,0.14)',
          }}
        >
          {running && hits.length === 0 && (
            <div style={{ padding: 16, fontSize: 12.5, color: colourVars.text2 }}>{t('search.searching')}</div>
          )}
          {!running && answer && hits.length === 0 && (
            <div style={{ padding: 16, fontSize: 12.5, color: colourVars.text2 }}>
              <div style={{ fontWeight: 600, color: colourVars.text }}>{t('search.noResults')}</div>
              <div style={{ marginTop: 4 }}>{scope === 'chat' ? t('search.hintChat') : t('search.hintGlobal')}</div>
            </div>
          )}
          {hits.map((hit) => {
            const chat = chats.find((c) => c.id === hit.convId)!;
            const excerpt = `${hit.type !== 'text' ? '📄 ' : ''}${searchSnippet(hit.body, query)}`;
            const parts = splitMark(excerpt, token);
            return (
              <div
                key={hit.id}
                {...buttonProps(() => void jumpToSearchHit({ convId: hit.convId, msgId: hit.id, seq: hit.seq }))}
                data-qa="search-hit"
                className="chatRow"
                style={{ display: 'flex', gap: 10, padding: '9px 14px', cursor: 'pointer' }}
              >
                <Avatar
                  initials={chat.initials}
                  size={30}
                  group={chat.type === 'group'}
                  imageUrl={chatAvatarUrl(chat, avatars, me)}
                />
                <div style={{ flex: 1, minWidth: 0 }}>
                  <div style={{ display: 'flex', gap: 6, fontSize: 12, color: colourVars.text2 }}>
                    <span style={{ fontWeight: 600, color: colourVars.text }}>{chat.name}</span>
                    {hit.senderName && <span>· {hit.senderName}</span>}
                    <span style={{ flex: 1 }} />
                    <span>{listTime(hit.sentAt)}</span>
                  </div>
                  <div
                    style={{
                      fontSize: 12.5,
                      color: colourVars.text,
                      marginTop: 2,
                      overflow: 'hidden',
                      textOverflow: 'ellipsis',
                      whiteSpace: 'nowrap',
                    }}
                  >
                    {parts ? (
                      <>
                        {parts[0]}
                        <mark
                          style={{ background: highlightColours.bg, color: highlightColours.onBg, borderRadius: 3 }}
                        >
                          {parts[1]}
                        </mark>
                        {parts[2]}
                      </>
                    ) : (
                      excerpt
                    )}
                  </div>
                </div>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
