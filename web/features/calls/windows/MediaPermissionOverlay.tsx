// The card over the video window when the microphone or camera could not be captured.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { MicOff, VideoOff } from 'lucide-react';
import { invoke } from '../../../platform/native';
import { buttonProps, cx } from '../../../ui/components';
import type { PermError } from '../media/callMedia';
import { CoverCard } from './callWindowKit';
import styles from './MediaPermissionOverlay.module.css';

const RETRY_LOCK_MS = 900;

/** The text keys of the card for a capture problem. */
export function permissionKeys(e: PermError): { title: string; body: string } {
  const cam = e.kind === 'camera';
  const body = e.denied ? 'denied' : e.noDevice ? 'no' : 'busy';
  return { title: cam ? 'perm.titleCam' : 'perm.titleMic', body: `perm.${body}${cam ? 'Cam' : 'Mic'}` };
}

/** A crossed camera or microphone, what went wrong, the system settings when denied, and a retry. */
export function MediaPermissionOverlay(props: { error: PermError; onRetry: () => Promise<void> | void }) {
  const { t } = useTranslation('calls');
  const [retrying, setRetrying] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const { error } = props;
  const keys = permissionKeys(error);
  const retry = () => {
    if (retrying) return;
    setRetrying(true);
    timer.current = setTimeout(() => setRetrying(false), RETRY_LOCK_MS);
    void Promise.resolve(props.onRetry()).catch(() => {});
  };
  const openSettings = () =>
    void invoke('open_privacy_settings', { target: error.kind === 'camera' ? 'camera' : 'microphone' }).catch(() => {});
  const Icon = error.kind === 'camera' ? VideoOff : MicOff;
  return (
    <CoverCard testId="call-perm-overlay" zIndex={40} centred>
      <Icon size={30} className={styles.icon} />
      <div className={styles.title}>{t(keys.title)}</div>
      <div className={styles.body}>{t(keys.body)}</div>
      <div className={styles.actions}>
        {error.denied && (
          <span {...buttonProps(openSettings, t('perm.openSettings'))} className={styles.settings}>
            {t('perm.openSettings')}
          </span>
        )}
        <span
          {...buttonProps(retry, t(retrying ? 'perm.retrying' : 'perm.retry'))}
          aria-disabled={retrying || undefined}
          data-testid="call-perm-retry"
          className={cx(styles.retry, retrying && styles.retrying)}
        >
          {t(retrying ? 'perm.retrying' : 'perm.retry')}
        </span>
      </div>
    </CoverCard>
  );
}
