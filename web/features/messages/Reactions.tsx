// The reactions row under a message: one chip per emoji, and on hover the names of who reacted.
import { useCallback, useEffect, useRef, useState } from 'react';
import { buttonProps } from '../../ui/components';
import { api } from '../../session';
import type { ViewMessage } from '../../store';
import { reactToMessage } from '../../conversations';
import { useChatTexts } from '../../i18n';
import styles from './Reactions.module.css';

const ignore = () => {};

/** The emojis and counts of a set of reactions; a change asks the server for the names again. */
export const reactionSignature = (m: Pick<ViewMessage, 'reactions'>): string =>
  (m.reactions ?? []).map((r) => `${r.emoji}:${r.count}`).join('|');

/** Names by emoji from the reactions endpoint's items. */
export function namesByEmoji(items: unknown): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const item of Array.isArray(items) ? items : []) {
    if (!item || typeof item !== 'object') continue;
    const { emoji, name, userId } = item as Record<string, unknown>;
    if (typeof emoji !== 'string') continue;
    const who = typeof name === 'string' && name ? name : typeof userId === 'string' ? userId : '';
    if (!who) continue;
    out.set(emoji, [...(out.get(emoji) ?? []), who]);
  }
  return out;
}

export function Reactions(props: { m: ViewMessage; convId: string }) {
  const t = useChatTexts();
  const { m, convId } = props;
  const messageId = m.id;
  const [hovered, setHovered] = useState<string | null>(null);
  const signature = reactionSignature(m);
  // Each change of the set takes a turn, so a set that comes back to the same counts with other
  // people is asked again; the names kept are those of one turn and never of an earlier one.
  const [set, setSet] = useState({ signature, turn: 0 });
  if (set.signature !== signature) setSet({ signature, turn: set.turn + 1 });
  const [names, setNames] = useState<{ turn: number; byEmoji: Map<string, string[]> } | null>(null);
  const asking = useRef<number | null>(null);
  const have = names?.turn === set.turn;

  const fetchNames = useCallback(
    (turn: number) => {
      if (asking.current === turn) return;
      asking.current = turn;
      api
        .messageReactions(convId, messageId)
        .then((r) => {
          const byEmoji = namesByEmoji(r.items);
          setNames((kept) => (kept && kept.turn > turn ? kept : { turn, byEmoji }));
        })
        .catch(ignore)
        .finally(() => {
          if (asking.current === turn) asking.current = null;
        });
    },
    [convId, messageId],
  );
  // A set that changes under the pointer is asked for at once.
  useEffect(() => {
    if (hovered && !have) fetchNames(set.turn);
  }, [hovered, have, set.turn, fetchNames]);

  const current = have ? names.byEmoji : null;
  const who = hovered && current ? current.get(hovered) : undefined;
  return (
    <div onMouseLeave={() => setHovered(null)} className={styles.reactions}>
      {hovered && (
        <div data-testid="reaction-names" className={styles.names}>
          <span className={styles.namesEmoji}>{hovered}</span>
          <span className={styles.namesList}>
            {!current ? t('common:loading') : who && who.length > 0 ? who.join(', ') : '—'}
          </span>
        </div>
      )}
      {(m.reactions ?? []).map((r) => (
        <span
          key={r.emoji}
          {...buttonProps(
            () => void reactToMessage(convId, m.id, r.emoji).catch(ignore),
            `${r.emoji} ${t('reaction.toggle')}`,
          )}
          onMouseEnter={() => {
            setHovered(r.emoji);
            if (!have) fetchNames(set.turn);
          }}
          title={t('reaction.toggle')}
          data-qa="reaction-chip"
          data-in={m.in}
          data-mine={r.mine === true}
          className={styles.chip}
        >
          {r.emoji}
          {r.count > 1 ? ` ${r.count}` : ''}
        </span>
      ))}
    </div>
  );
}
