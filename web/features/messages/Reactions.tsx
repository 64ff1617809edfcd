// The reactions row under a message: one chip per emoji, and on hover the names of who reacted.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { buttonProps } from '../../ui/components';
import { api } from '../../session';
import type { ViewMessage } from '../../store';
import { reactToMessage } from '../../conversations';
import styles from './Reactions.module.css';

const ignore = () => {};

/** The emojis and counts the fetched names belong to; a change asks the server again. */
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
  const { t } = useTranslation('chat');
  const { m, convId } = props;
  const [hovered, setHovered] = useState<string | null>(null);
  const [names, setNames] = useState<{ signature: string; byEmoji: Map<string, string[]> } | null>(null);
  const asking = useRef<string | null>(null);
  const signature = reactionSignature(m);
  const fetchNames = () => {
    if (names?.signature === signature || asking.current === signature) return;
    asking.current = signature;
    api
      .messageReactions(convId, m.id)
      .then((r) => setNames({ signature, byEmoji: namesByEmoji(r.items) }))
      .catch(ignore)
      .finally(() => {
        if (asking.current === signature) asking.current = null;
      });
  };
  const current = names?.signature === signature ? names.byEmoji : null;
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
            fetchNames();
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
