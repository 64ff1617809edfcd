// Unread counts, the mention mark and the marked-unread dot, all in the amber accent.
import { useTranslation } from 'react-i18next';
import { highlightColours } from '../theme';
import styles from './Badges.module.css';

function pillStyle(size: number, fontScale: number) {
  return {
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    minWidth: size,
    height: size,
    padding: '0 5px',
    borderRadius: size / 2,
    background: highlightColours.bg,
    color: highlightColours.onBg,
    fontSize: fontScale * size,
    fontWeight: 600,
    lineHeight: 1,
    flexShrink: 0,
  } as const;
}

export function UnreadBadge(props: { count: number; size?: number }) {
  if (!(props.count > 0)) return null;
  return <span style={pillStyle(props.size ?? 17, 0.62)}>{props.count}</span>;
}

export function MentionBadge(props: { size?: number }) {
  const { t } = useTranslation('chat');
  const label = t('badge.mention');
  return (
    <span role="img" aria-label={label} title={label} style={pillStyle(props.size ?? 17, 0.7)}>
      @
    </span>
  );
}

export function MarkedUnreadDot() {
  const { t } = useTranslation('chat');
  const label = t('badge.markedUnread');
  return (
    <span
      className={styles.markedUnreadDot}
      role="img"
      aria-label={label}
      title={label}
      style={{ background: highlightColours.bg }}
    />
  );
}
