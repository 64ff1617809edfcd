// Unread counts, the mention mark and the marked-unread dot, all in the amber accent.
import { useTranslation } from 'react-i18next';
import styles from './Badges.module.css';

/** What a pill's size sets; its look is the sheet's `pill`. */
function pillSize(size: number, fontScale: number) {
  return { minWidth: size, height: size, borderRadius: size / 2, fontSize: fontScale * size } as const;
}

export function UnreadBadge(props: { count: number; size?: number }) {
  if (!(props.count > 0)) return null;
  return (
    <span className={styles.pill} style={pillSize(props.size ?? 17, 0.62)}>
      {props.count}
    </span>
  );
}

export function MentionBadge(props: { size?: number }) {
  const { t } = useTranslation('chat');
  const label = t('badge.mention');
  return (
    <span role="img" aria-label={label} title={label} className={styles.pill} style={pillSize(props.size ?? 17, 0.7)}>
      @
    </span>
  );
}

export function MarkedUnreadDot() {
  const { t } = useTranslation('chat');
  const label = t('badge.markedUnread');
  return <span className={styles.markedUnreadDot} role="img" aria-label={label} title={label} />;
}
