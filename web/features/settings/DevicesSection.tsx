// The user's signed-in devices, each with a sign-out that asks once more.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api } from '../../session';
import { listenPayload, safeUnlisten } from '../../platform/windows';
import { colourVars } from '../../ui/theme';
import { Button, cx } from '../../ui/components';
import { TextButton } from './TextButton';
import { activityDay, platformLabel } from './format';
import styles from './DevicesSection.module.css';

type Device = Record<string, unknown>;

const str = (value: unknown) => (typeof value === 'string' ? value : '');

export function DevicesSection() {
  const { t } = useTranslation('settings');
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [error, setError] = useState(false);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);

  const reads = useRef(0);

  // Reads the list; a read started later (a retry, the re-read after a sign-out) makes this one's
  // answer, a list or a failure, change nothing.
  const load = useCallback(() => {
    const mine = ++reads.current;
    setError(false);
    api.myDevices().then(
      (answer) => mine === reads.current && setDevices(Array.isArray(answer?.items) ? answer.items : []),
      () => {
        if (mine !== reads.current) return;
        setError(true);
        setDevices((list) => list ?? []);
      },
    );
  }, []);
  useEffect(load, [load]);

  // The list is the signed-in account's: a sign-out takes it away (a read on its way lands
  // nowhere), and the next sign-in reads its own.
  useEffect(() => {
    const sub = listenPayload('auth:changed', (payload) => {
      const signedIn = payload?.authed === true;
      reads.current++;
      setDevices(signedIn ? null : []);
      setError(false);
      setConfirming(null);
      if (signedIn) load();
    });
    return () => safeUnlisten(sub);
  }, [load]);

  const revoke = (id: string) => {
    if (revoking) return;
    setRevoking(id);
    api
      .revokeMyDevice(id)
      .then(() => {
        setConfirming(null);
        load();
      })
      .catch(() => setError(true))
      .finally(() => setRevoking(null));
  };

  const rows = devices ?? [];
  return (
    <>
      <div className={styles.list} data-testid="devices">
        {devices === null && <div className={styles.note}>{t('common:loading')}</div>}
        {devices !== null && rows.length === 0 && !error && <div className={styles.note}>{t('devices.empty')}</div>}
        {rows.map((device, i) => {
          const id = str(device.deviceId) || str(device.id);
          const label = platformLabel(device.platform);
          const name = str(device.deviceName) || label;
          const connected = device.isConnected === true;
          const current = device.current === true;
          const version = str(device.appVersion);
          const day = connected ? t('devices.activeNow') : activityDay(device.lastSeenAt);
          const activity = connected ? day : day ? t('devices.lastActivity', { zaman: day }) : '';
          const sub = [label + (version ? ` · v${version}` : ''), activity].filter(Boolean).join(' · ');
          return (
            <div key={id || i} className={cx(styles.device, i === rows.length - 1 && styles.last)}>
              <div className={styles.deviceText}>
                <div className={styles.deviceName}>
                  <span>{name}</span>
                  {connected && <span className={styles.liveDot} />}
                  {current && <span className={styles.thisDevice}>{t('devices.thisDevice')}</span>}
                </div>
                <div className={styles.deviceMeta}>{sub}</div>
              </div>
              {confirming === id ? (
                <div className={styles.actions}>
                  <Button
                    variant="danger"
                    className={styles.smallButton}
                    style={{ opacity: revoking === id ? 0.6 : 1 }}
                    label={
                      revoking === id
                        ? t('devices.revoking')
                        : current
                          ? t('devices.confirmSelf')
                          : t('devices.confirmOther')
                    }
                    onClick={() => revoke(id)}
                  />
                  <Button
                    variant="ghost"
                    className={styles.smallButton}
                    label={t('common:cancel')}
                    onClick={() => setConfirming(null)}
                  />
                </div>
              ) : (
                <TextButton colour={colourVars.danger} onClick={() => setConfirming(id)}>
                  {t('devices.revoke')}
                </TextButton>
              )}
            </div>
          );
        })}
      </div>
      {error && (
        <div data-testid="devices-error" className={styles.error}>
          {t('devices.error')}{' '}
          <TextButton colour={colourVars.brand} onClick={load}>
            {t('common:retry')}
          </TextButton>
        </div>
      )}
      <div className={styles.hint}>{t('devices.footnote')}</div>
    </>
  );
}
