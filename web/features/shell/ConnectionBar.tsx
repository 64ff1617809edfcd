// The thin strip under the title bar that shows a lost or returning connection.
import { useTranslation } from 'react-i18next';
import { cx } from '../../ui/components';
import { useAppStore } from '../../store';
import { useConnectionBar } from './connection';
import styles from './ConnectionBar.module.css';

/** Zero-height layer with a polite live region and, while not hidden, the 2 px strip. */
export function ConnectionBar() {
  const { t } = useTranslation('chat');
  const conn = useAppStore((s) => (s.authed ? s.conn : 'connected'));
  const { state, announce } = useConnectionBar(conn);
  const title = state === 'syncing' ? t('conn.reconnecting') : state === 'offline' ? t('conn.offline') : undefined;
  return (
    <div data-testid="connection-bar" data-state={state} className={styles.bar}>
      <div role="status" aria-live="polite" className={styles.announce}>
        {announce ? t(announce) : ''}
      </div>
      {state !== 'hidden' && (
        <div title={title} className={cx(styles.track, styles[state])}>
          {state === 'syncing' && <div className={cx('connSweep', styles.sweep)} />}
          {state === 'resolving' && <div className={cx('connResolve', styles.resolve)} />}
        </div>
      )}
    </div>
  );
}
