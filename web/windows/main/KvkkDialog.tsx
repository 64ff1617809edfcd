// The privacy-notice dialog of the main window: the workspace's pending legal documents, to be
// acknowledged or accepted before going on. It has no close action.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ShieldCheck } from 'lucide-react';
import { Button, Modal, buttonProps } from '../../ui/components';
import styles from './KvkkDialog.module.css';
import { api, loadProfile, tenantHost, type PrivacyDocument } from '../../session';
import { closeDialog, useAppStore } from '../../store';
import { acceptKvkk, pendingLegalKinds } from '../../features/dialogs';
import { LegalDocList } from '../login/legal';
import { allRequiredTicked, type Ticks } from '../login/legalDocuments';

export function KvkkDialog() {
  const { t } = useTranslation('common');
  const tenant = useAppStore((s) => s.tenant);
  const kvkk = useAppStore((s) => s.kvkk);
  const [docs, setDocs] = useState<PrivacyDocument[] | null>(null);
  const [error, setError] = useState(false);
  const [ticks, setTicks] = useState<Ticks>({});
  const [saving, setSaving] = useState(false);
  const slug = tenant?.slug;
  const load = useCallback(() => {
    if (!slug) return;
    setError(false);
    const host = loadProfile()?.host ?? tenantHost(slug);
    api
      .kvkkTexts(host)
      .then(setDocs)
      .catch(() => setError(true));
  }, [slug]);
  useEffect(load, [load]);
  const kinds = pendingLegalKinds(kvkk);
  const listed = (docs ?? []).filter((d) => kinds.includes(d.kind));
  const ready = listed.length > 0 && allRequiredTicked(listed, ticks) && !saving;
  const accept = async () => {
    if (!ready) return;
    setSaving(true);
    try {
      for (const doc of listed) if (ticks[doc.kind] === true) await acceptKvkk(doc.version, doc.kind, doc.source);
      closeDialog();
    } catch {
      setError(true);
    } finally {
      setSaving(false);
    }
  };
  return (
    <Modal width={540} label={t('kvkk.title')}>
      <div data-testid="kvkk-dialog" className={styles.head}>
        <span className={styles.headIcon}>
          <ShieldCheck size={19} aria-hidden="true" />
        </span>
        <div>
          <div className={styles.title}>{t('kvkk.title')}</div>
          <div className={styles.line}>
            {t('kvkk.subtitle')}
            {tenant?.name ? ` · ${tenant.name}` : ''}
          </div>
        </div>
      </div>
      <div className={styles.body}>
        {error ? (
          <div role="alert" className={styles.line}>
            {t('kvkk.error')}{' '}
            <span {...buttonProps(load)} className={styles.retry}>
              {t('retryInline')}
            </span>
          </div>
        ) : docs === null ? (
          <div className={styles.line}>{t('kvkk.loading')}</div>
        ) : (
          <LegalDocList docs={listed} ticks={ticks} onChange={setTicks} />
        )}
      </div>
      <div className={styles.foot}>
        <Button label={saving ? t('saving') : t('kvkk.accept')} disabled={!ready} onClick={() => void accept()} />
      </div>
    </Modal>
  );
}
