// The cover shown while files are dragged over an open chat; it takes no pointer events.
import { useTranslation } from 'react-i18next';
import { Upload } from 'lucide-react';
import { useAppStore } from '../../store';
import styles from './DropOverlay.module.css';

export function DropOverlay() {
  const { t } = useTranslation('chat');
  const name = useAppStore((s) => s.chats.find((c) => c.id === s.sel)?.name ?? '');
  return (
    <div data-testid="drop-overlay" className={styles.overlay}>
      <Upload size={44} className={styles.icon} />
      <div className={styles.title}>{t('dnd.title')}</div>
      <div className={styles.sub}>{t('dnd.sub', { sohbet: name })}</div>
    </div>
  );
}
