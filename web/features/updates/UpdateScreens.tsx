// The update card (an optional update) and the update wall (a required one, or an install that runs).
import { useTranslation } from 'react-i18next';
import { Download, RefreshCw } from 'lucide-react';
import { Button, wallCardStyle } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { CLIENT_VERSION } from '../../session';
import { useAppStore } from '../../store';
import { setUpdate, startUpdate } from './checks';

/** The card at the bottom right while `update` is "optional". */
export function UpdateCard() {
  const { t } = useTranslation('common');
  const version = useAppStore((s) => s.updateInfo?.latestVersion);
  const ready = useAppStore((s) => s.updateReady);
  const staged = useAppStore((s) => s.updateStaged);
  const body = staged ? 'bodyStaged' : ready ? 'bodyReady' : 'bodyManual';
  return (
    <div
      role="status"
      data-testid="update-card"
      style={{
        position: 'absolute',
        right: 20,
        bottom: 20,
        width: 320,
        zIndex: 40,
        borderRadius: 14,
        padding: 14,
        background: colourVars.win,
        color: colourVars.text,
        border: `0.5px solid ${colourVars.border}`,
        boxShadow: '0 12px 36px rgba(7,42,51,0.22)',
        animation: 'toastIn 0.3s ease-out',
        display: 'flex',
        flexDirection: 'column',
        gap: 10,
      }}
    >
      <div style={{ display: 'flex', gap: 12, alignItems: 'flex-start' }}>
        <div
          style={{
            width: 36,
            height: 36,
            flexShrink: 0,
            borderRadius: 10,
            background: colourVars.brandSubtle,
            display: 'grid',
            placeItems: 'center',
          }}
        >
          <Download size={18} style={{ color: colourVars.brand }} aria-hidden />
        </div>
        <div style={{ minWidth: 0 }}>
          <div data-testid="update-card-title" style={{ fontSize: 13.5, fontWeight: 600 }}>
            {t('system.update.readyTitle')}
            {version ? ` · v${version}` : ''}
          </div>
          <div
            data-testid="update-card-body"
            style={{ fontSize: 12.5, lineHeight: 1.45, color: colourVars.text2, marginTop: 3 }}
          >
            {t(`system.update.${body}`)}
          </div>
        </div>
      </div>
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
        <Button
          variant="ghost"
          label={t(ready ? 'system.update.later' : 'system.update.gotIt')}
          onClick={() => setUpdate(null)}
          style={{ height: 32, padding: '0 14px', fontSize: 12.5 }}
        />
        {ready && (
          <Button
            label={t(staged ? 'system.update.restart' : 'system.update.update')}
            onClick={() => void startUpdate()}
            style={{ height: 32, padding: '0 14px', fontSize: 12.5 }}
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
    <div
      data-testid="forced-update-wall"
      data-form={downloading ? 'downloading' : 'required'}
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 50,
        background: 'rgba(7,42,51,0.35)',
        backdropFilter: 'blur(7px)',
        display: 'grid',
        placeItems: 'center',
      }}
    >
      <div style={{ ...wallCardStyle(400), boxShadow: '0 24px 60px rgba(7,42,51,0.3)' }}>
        <div
          style={{
            width: 62,
            height: 62,
            borderRadius: 18,
            background: colourVars.brandSubtle,
            display: 'grid',
            placeItems: 'center',
            animation: downloading ? 'speak 1.4s ease-in-out infinite' : undefined,
          }}
        >
          <RefreshCw size={28} style={{ color: colourVars.brand }} aria-hidden />
        </div>
        {downloading ? (
          <>
            <div style={{ fontSize: 17, fontWeight: 600 }}>{t('system.forced.downloadingTitle')}</div>
            <div style={{ fontSize: 13, lineHeight: 1.5, color: colourVars.text2 }}>
              {t('system.forced.downloadingBody', { surumEki: version ? ` (v${version})` : '' })}
            </div>
            <div
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={known ? percent : undefined}
              style={{ width: '100%', height: 6, borderRadius: 3, background: colourVars.border, overflow: 'hidden' }}
            >
              <div
                data-testid="update-progress-bar"
                style={{
                  height: '100%',
                  borderRadius: 3,
                  background: colourVars.brand,
                  width: known ? `${percent}%` : '35%',
                  transition: known ? 'width 0.3s' : undefined,
                  animation: known ? undefined : 'speak 1.4s ease-in-out infinite',
                }}
              />
            </div>
            <div data-testid="update-progress-line" style={{ fontSize: 12, color: colourVars.muted }}>
              {known ? t('pctValue', { yuzde: percent }) : t('system.forced.preparing')}
            </div>
          </>
        ) : (
          <>
            <div style={{ fontSize: 17, fontWeight: 600 }}>{t('system.forced.requiredTitle')}</div>
            <div style={{ fontSize: 13, lineHeight: 1.5, color: colourVars.text2 }}>
              {t('system.forced.requiredBody', {
                mevcut: CLIENT_VERSION,
                devam: version ? t('system.forced.latestClause', { surum: version }) : ' ',
              })}
            </div>
            <div style={{ fontSize: 12, color: colourVars.muted }}>{t('system.forced.messagesSafe')}</div>
          </>
        )}
      </div>
    </div>
  );
}
