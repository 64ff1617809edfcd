// The update card (an optional update) and the update wall (a required one, or an install that runs).
import { useTranslation } from 'react-i18next';
import { Download, RefreshCw } from 'lucide-react';
import { Button, wallCardClass, cx } from '../../ui/components';
import { CLIENT_VERSION } from '../../session';
import { useAppStore } from '../../store';
import { setUpdate, startUpdate } from './checks';
import styles from './UpdateScreens.module.css';

/** The card at the bottom right while `update` is "optional". */
export function UpdateCard() {
  const { t } = useTranslation('common');
  const version = useAppStore((s) => s.updateInfo?.latestVersion);
  const ready = useAppStore((s) => s.updateReady);
  const staged = useAppStore((s) => s.updateStaged);
  const body = staged ? 'bodyStaged' : ready ? 'bodyReady' : 'bodyManual';
  return (
    <div role="status" data-testid="update-card" className={styles.card}>
      <div className={styles.head}>
        <div className={styles.badge}>
          <Download size={18} className={styles.icon} aria-hidden />
        </div>
        <div className={styles.copy}>
          <div data-testid="update-card-title" className={styles.title}>
            {t('system.update.readyTitle')}
            {version ? ` · v${version}` : ''}
          </div>
          <div data-testid="update-card-body" className={styles.body}>
            {t(`system.update.${body}`)}
          </div>
        </div>
      </div>
      <div className={styles.actions}>
        <Button
          variant="ghost"
          label={t(ready ? 'system.update.later' : 'system.update.gotIt')}
          onClick={() => setUpdate(null)}
          className={styles.actionButton}
        />
        {ready && (
          <Button
            label={t(staged ? 'system.update.restart' : 'system.update.update')}
            onClick={() => void startUpdate()}
            className={styles.actionButton}
          />
        )}
      </div>
    </div>
  );
}

/** The veil over the whole window while `update` is "forced"; it has no buttons. */
export function ForcedUpdateWall() {
  const { t } = useTranslation('common');
  const version = useAppStore((s) => s.updateInfo?.latestVersion);
  const downloading = useAppStore((s) => s.updateReady && s.updateInstalling);
  const progress = useAppStore((s) => s.updateProgress);
  const known = progress !== null;
  const percent = known ? Math.round(Math.min(Math.max(progress, 0), 1) * 100) : 0;
  return (
    <div data-testid="forced-update-wall" data-form={downloading ? 'downloading' : 'required'} className={styles.wall}>
      <div className={cx(wallCardClass, styles.wallCard)}>
        <div className={cx(styles.mark, downloading && styles.pulse)}>
          <RefreshCw size={28} className={styles.icon} aria-hidden />
        </div>
        {downloading ? (
          <>
            <div className={styles.wallTitle}>{t('system.forced.downloadingTitle')}</div>
            <div className={styles.wallBody}>
              {t('system.forced.downloadingBody', { surumEki: version ? ` (v${version})` : '' })}
            </div>
            <div
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={known ? percent : undefined}
              className={styles.bar}
            >
              <div
                data-testid="update-progress-bar"
                className={cx(styles.fill, known ? styles.measured : styles.pulse)}
                style={{ width: known ? `${percent}%` : '35%' }}
              />
            </div>
            <div data-testid="update-progress-line" className={styles.wallNote}>
              {known ? t('pctValue', { yuzde: percent }) : t('system.forced.preparing')}
            </div>
          </>
        ) : (
          <>
            <div className={styles.wallTitle}>{t('system.forced.requiredTitle')}</div>
            <div className={styles.wallBody}>
              {t('system.forced.requiredBody', {
                mevcut: CLIENT_VERSION,
                devam: version ? t('system.forced.latestClause', { surum: version }) : ' ',
              })}
            </div>
            <div className={styles.wallNote}>{t('system.forced.messagesSafe')}</div>
          </>
        )}
      </div>
    </div>
  );
}
