// The quick switcher (Ctrl+K): an overlay that opens a chat or a person by name.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Search } from 'lucide-react';
import { BareInput, Avatar, Kbd, PresenceAvatar, useEscape, useModalFocus } from '../../ui/components';
import { useAppStore } from '../../store';
import {
  focusComposerOf,
  initialsOf,
  openChatForTyping,
  openChatWithPerson,
  setTab,
  useFaces,
} from '../../conversations';
import { setSwitcher, switcherEntries, type SwitcherEntry } from './search';
import styles from './QuickSwitcher.module.css';

export function QuickSwitcher() {
  const { t } = useTranslation('chat');
  const chats = useAppStore((s) => s.chats);
  const directory = useAppStore((s) => s.directory);
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card);
  const close = () => setSwitcher(false);
  useEscape(close);
  const entries = useMemo(
    () => switcherEntries(chats, directory, query, t('switcher.group')),
    [chats, directory, query, t],
  );
  const faces = useFaces();
  useEffect(() => setActive(0), [query]);
  useEffect(() => {
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [active]);
  const pick = (entry: SwitcherEntry | undefined) => {
    if (!entry) return;
    setTab('chats');
    // Closed first: a person's chat opens only while the window shows what it showed at the ask.
    close();
    // The chosen chat opens to be typed in.
    if (entry.kind === 'chat') openChatForTyping(entry.id);
    else
      void openChatWithPerson(entry.id).then((id) => {
        if (id) focusComposerOf(id);
      });
  };
  return (
    <div data-veil="" onMouseDown={(e) => e.target === e.currentTarget && close()} className={styles.veil}>
      <div
        ref={card}
        data-testid="quick-switcher"
        role="dialog"
        aria-modal="true"
        aria-label={t('switcher.placeholder')}
        tabIndex={-1}
        className={styles.card}
      >
        <div className={styles.field}>
          <Search size={16} className={styles.icon} aria-hidden="true" />
          <BareInput
            autoFocus
            value={query}
            placeholder={t('switcher.placeholder')}
            aria-label={t('switcher.placeholder')}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown') setActive((a) => Math.min(entries.length - 1, a + 1));
              else if (e.key === 'ArrowUp') setActive((a) => Math.max(0, a - 1));
              else if (e.key === 'Enter') pick(entries[active]);
              else return;
              e.preventDefault();
            }}
            fontSize={14}
          />
          <Kbd>esc</Kbd>
        </div>
        <div ref={list} role="listbox" className={styles.list}>
          {entries.map((entry, i) => {
            const chat = entry.kind === 'chat' ? chats.find((c) => c.id === entry.id) : undefined;
            return (
              <div
                key={entry.key}
                data-index={i}
                data-qa="switcher-entry"
                role="option"
                aria-selected={i === active}
                onMouseEnter={() => setActive(i)}
                onClick={() => pick(entry)}
                className={styles.entry}
              >
                {chat ? (
                  <Avatar
                    initials={chat.initials}
                    size={30}
                    group={chat.type === 'group'}
                    imageUrl={faces.chat(chat)}
                  />
                ) : (
                  <PresenceAvatar
                    userId={entry.id}
                    initials={initialsOf(entry.name)}
                    size={30}
                    imageUrl={faces.person(entry.id)}
                  />
                )}
                <span className={styles.name}>{entry.name}</span>
                <span className={styles.sub}>{entry.sub}</span>
              </div>
            );
          })}
          {entries.length === 0 && <div className={styles.none}>{t('switcher.noResult', { sorgu: query.trim() })}</div>}
        </div>
      </div>
    </div>
  );
}
