// The mention picker of a group's composer: the members whose names hold what follows the @,
// and the state of that query.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Avatar } from '../../ui/components';
import { useAppStore, type ChatItem } from '../../store';
import { fetchMembers, initialsOf } from '../../conversations';
import styles from './MentionPicker.module.css';

const MENTION_ROWS = 6;

export interface Member {
  userId: string;
  name: string;
  title?: string;
}

export interface MentionQuery {
  start: number;
  query: string;
}

const asMembers = (list: Array<Record<string, unknown>> | undefined): Member[] =>
  (list ?? [])
    .filter((m) => typeof m.userId === 'string' && typeof m.name === 'string')
    .map((m) => ({
      userId: m.userId as string,
      name: m.name as string,
      title: typeof m.title === 'string' ? m.title : undefined,
    }));

/**
 * The @ query of the chat's field and the members it offers (at most six, never the user); the
 * members are fetched the first time a group's query needs them.
 */
export function useMentions(chat: ChatItem) {
  const group = chat.type === 'group';
  const membersRaw = useAppStore((s) => s.groupMembers[chat.id]);
  const myId = useAppStore((s) => s.me?.userId);
  const [query, setQuery] = useState<MentionQuery | null>(null);
  const [highlight, setHighlight] = useState(0);
  const members = useMemo(() => asMembers(membersRaw).filter((m) => m.userId !== myId), [membersRaw, myId]);
  useEffect(() => {
    if (query && group && membersRaw === undefined) void fetchMembers(chat.id).catch(() => {});
  }, [query, group, membersRaw, chat.id]);
  const candidates = useMemo(() => {
    if (!query) return [];
    const q = query.query.toLocaleLowerCase('tr-TR');
    return members.filter((m) => m.name.toLocaleLowerCase('tr-TR').includes(q)).slice(0, MENTION_ROWS);
  }, [members, query]);
  const shown = !!query && (candidates.length > 0 || membersRaw === undefined);
  /** Takes the query found at the caret; a new query highlights its first member. */
  const follow = (next: MentionQuery | null) => {
    if (next?.start !== query?.start || next?.query !== query?.query) setHighlight(0);
    setQuery(next);
  };
  return { query, setQuery, follow, highlight, setHighlight, candidates, shown };
}

/** The list of offered members; a press picks one without taking the focus from the field. */
export function MentionPicker(props: {
  candidates: Member[];
  highlight: number;
  onHighlight: (index: number) => void;
  onPick: (member: Member) => void;
}) {
  const { t } = useTranslation('chat');
  return (
    <div role="listbox" data-testid="mention-picker" className={styles.picker}>
      {props.candidates.length === 0 ? (
        <div className={styles.loading}>{t('mention.loadingMembers')}</div>
      ) : (
        props.candidates.map((m, i) => (
          <div
            key={m.userId}
            role="option"
            aria-selected={i === props.highlight}
            onMouseDown={(e) => {
              e.preventDefault();
              props.onPick(m);
            }}
            onMouseEnter={() => props.onHighlight(i)}
            className={styles.option}
          >
            <Avatar initials={initialsOf(m.name)} size={26} />
            <span className={styles.name}>{m.name}</span>
            {m.title && <span className={styles.title}>{m.title}</span>}
          </div>
        ))
      )}
    </div>
  );
}
