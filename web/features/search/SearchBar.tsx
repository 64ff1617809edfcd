// The search bar under the chat header: the encrypted cache of the chat or of every chat,
// searched 200 ms after the last change, with the hits in a panel under the bar.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Search, X } from 'lucide-react';
import { BareInput, Avatar, buttonProps } from '../../ui/components';
import { useAppStore } from '../../store';
import { searchCache, searchSnippet, SEARCH_LIMIT, type SearchHit } from '../../cache';
import { initialsOf, jumpToSearchHit, listTime, useFaces } from '../../conversations';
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
import styles from './SearchBar.module.css';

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
  const faces = useFaces();
  if (text === null) return null;
  const token = markedToken(query);
  const chip = (key: 'chat' | 'global', label: string, disabled: boolean) => (
    <span
      {...buttonProps(() => !disabled && setSearchScope(key))}
      aria-pressed={scope === key}
      aria-disabled={disabled || undefined}
      className={styles.chip}
    >
      {label}
    </span>
  );
  const showPanel = Array.from(query).length >= SEARCH_MIN;
  return (
    <div data-testid="search-bar" className={styles.bar}>
      <div className={styles.field}>
        <Search size={15} className={styles.icon} aria-hidden="true" />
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
          <span data-qa="search-count" className={styles.count}>
            {countText(answer.total, hits.length, t)}
          </span>
        )}
        <span {...buttonProps(() => setChatSearch(null), t('common:close'))} className={styles.close}>
          <X size={15} aria-hidden="true" />
        </span>
      </div>
      {showPanel && (
        <div data-testid="search-results" className={styles.results}>
          {running && hits.length === 0 && <div className={styles.note}>{t('search.searching')}</div>}
          {!running && answer && hits.length === 0 && (
            <div className={styles.note}>
              <div className={styles.noteTitle}>{t('search.noResults')}</div>
              <div className={styles.noteHint}>{scope === 'chat' ? t('search.hintChat') : t('search.hintGlobal')}</div>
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
                className={`chatRow ${styles.hit}`}
              >
                {hit.senderId ? (
                  <Avatar
                    initials={initialsOf((hit.senderId === me?.userId ? me.name : hit.senderName) ?? '')}
                    size={30}
                    imageUrl={faces.person(hit.senderId)}
                  />
                ) : (
                  <Avatar
                    initials={chat.initials}
                    size={30}
                    group={chat.type === 'group'}
                    imageUrl={faces.chat(chat)}
                  />
                )}
                <div className={styles.hitText}>
                  <div className={styles.hitHead}>
                    <span className={styles.hitChat}>{chat.name}</span>
                    {hit.senderName && <span>· {hit.senderName}</span>}
                    <span className={styles.gap} />
                    <span>{listTime(hit.sentAt)}</span>
                  </div>
                  <div className={styles.excerpt}>
                    {parts ? (
                      <>
                        {parts[0]}
                        <mark className={styles.mark}>{parts[1]}</mark>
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
