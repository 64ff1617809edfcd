// The user's signed-in devices, each with a sign-out that asks once more.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api } from '../../session';
import { colourVars } from '../../ui/theme';
import { Button } from '../../ui/components';
import { TextButton } from './TextButton';
import { activityDay, platformLabel } from './format';

type Device = Record<string, unknown>;

const str = (value: unknown) => (typeof value === 'string' ? value : '');

export function DevicesSection() {
  const { t } = useTranslation('settings');
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [error, setError] = useState(false);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);

  const load = useCallback(() => {
    setError(false);
    api
      .myDevices()
      .then((answer) => setDevices(Array.isArray(answer?.items) ? answer.items : []))
      .catch(() => {
        setError(true);
        setDevices((list) => list ?? []);
      });
  }, []);
  useEffect(load, [load]);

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
      <div
        style={{ border: `0.5px solid ${colourVars.border}`, borderRadius: 10, padding: '2px 14px' }}
        data-testid="devices"
      >
        {devices === null && (
          <div style={{ padding: '11px 0', fontSize: 12.5, color: colourVars.muted }}>{t('common:loading')}</div>
        )}
        {devices !== null && rows.length === 0 && !error && (
          <div style={{ padding: '11px 0', fontSize: 12.5, color: colourVars.muted }}>{t('devices.empty')}</div>
        )}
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
            <div
              key={id || i}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 10,
                padding: '10px 0',
                borderBottom: i === rows.length - 1 ? 'none' : `0.5px solid ${colourVars.border}`,
              }}
            >
              <div style={{ flex: 1, minWidth: 0 }}>
                <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 13 }}>
                  <span>{name}</span>
                  {connected && (
                    <span style={{ width: 8, height: 8, borderRadius: '50%', background: colourVars.online }} />
                  )}
                  {current && (
                    <span
                      style={{
                        fontSize: 10.5,
                        padding: '1px 6px',
                        borderRadius: 6,
                        background: colourVars.brandSubtle,
                        color: colourVars.brand,
                      }}
                    >
                      {t('devices.thisDevice')}
                    </span>
                  )}
                </div>
                <div style={{ fontSize: 11.5, color: colourVars.muted, marginTop: 2 }}>{sub}</div>
              </div>
              {confirming === id ? (
                <div style={{ display: 'flex', gap: 6 }}>
                  <Button
                    variant="danger"
                    style={{ height: 28, padding: '0 10px', fontSize: 12, opacity: revoking === id ? 0.6 : 1 }}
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
                    style={{ height: 28, padding: '0 10px', fontSize: 12 }}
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
        <div data-testid="devices-error" style={{ fontSize: 12, color: colourVars.danger, marginTop: 8 }}>
          {t('devices.error')}{' '}
          <TextButton colour={colourVars.brand} onClick={load}>
            {t('common:retry')}
          </TextButton>
        </div>
      )}
      <div style={{ fontSize: 11.5, color: colourVars.muted, marginTop: 10 }}>{t('devices.footnote')}</div>
    </>
  );
}
