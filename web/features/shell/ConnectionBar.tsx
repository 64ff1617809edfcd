// The thin strip under the title bar that shows a lost or returning connection.
import { useTranslation } from 'react-i18next';
import { brandWash, colourVars } from '../../ui/theme';
import { useAppStore } from '../../store';
import { useConnectionBar } from './connection';

/** Zero-height layer with a polite live region and, while not hidden, the 2 px strip. */
export function ConnectionBar() {
  const { t } = useTranslation('chat');
  const conn = useAppStore((s) => (s.authed ? s.conn : 'connected'));
  const { state, announce } = useConnectionBar(conn);
  const background = state === 'offline' ? colourVars.danger : state === 'syncing' ? brandWash : 'transparent';
  const title = state === 'syncing' ? t('conn.reconnecting') : state === 'offline' ? t('conn.offline') : undefined;
  return (
    <div data-testid="connection-bar" data-state={state} style={{ position: 'relative', height: 0, zIndex: 6 }}>
      <div
        role="status"
        aria-live="polite"
        style={{ position: 'absolute', width: 1, height: 1, overflow: 'hidden', clip: 'rect(0 0 0 0)' }}
      >
        {announce ? t(announce) : ''}
      </div>
      {state !== 'hidden' && (
        <div
          title={title}
          style={{ position: 'absolute', left: 0, right: 0, top: 0, height: 2, overflow: 'hidden', background }}
        >
          {state === 'syncing' && (
            <div className="connSweep" style={{ width: '30%', height: '100%', background: colourVars.brand }} />
          )}
          {state === 'resolving' && (
            <div className="connResolve" style={{ width: '100%', height: '100%', background: colourVars.brand }} />
          )}
        </div>
      )}
    </div>
  );
}
