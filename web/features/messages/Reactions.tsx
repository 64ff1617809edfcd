// The reactions row under a message: one chip per emoji, and on hover the names of who reacted.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { buttonProps } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { api } from '../../session';
import type { ViewMessage } from '../../store';
import { reactToMessage } from '../../conversations';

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
    <div
      onMouseLeave={() => setHovered(null)}
      style={{ position: 'relative', display: 'flex', flexWrap: 'wrap', gap: 4, marginTop: 6 }}
    >
      {hovered && (
        <div
          data-testid="reaction-names"
          style={{
            position: 'absolute',
            bottom: '100%',
            left: 0,
            marginBottom: 4,
            zIndex: 5,
            maxWidth: 240,
            padding: '6px 9px',
            borderRadius: 8,
            background: colourVars.toolBg,
            color: colourVars.text,
            border: `0.5px solid ${colourVars.border}`,
            boxShadow: '0 6px 18px rgba(7,42,51,0.18)',
            fontSize: 12,
            display: 'flex',
            gap: 6,
            alignItems: 'baseline',
            pointerEvents: 'none',
          }}
        >
          <span style={{ fontSize: 15 }}>{hovered}</span>
          <span style={{ color: colourVars.text2 }}>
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
          style={{
            fontSize: 12,
            padding: '1px 7px',
            borderRadius: 10,
            cursor: 'pointer',
            background: m.in ? colourVars.surface : 'rgba(255,255,255,0.16)',
            border: r.mine ? `1px solid ${colourVars.brand}` : '1px solid transparent',
            color: m.in ? colourVars.text : colourVars.sentText,
          }}
        >
          {r.emoji}
          {r.count > 1 ? ` ${r.count}` : ''}
        </span>
      ))}
    </div>
  );
}
