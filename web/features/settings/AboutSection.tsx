// The version, the update check, what is new, the legal documents and the licence notice.
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronRight, X } from 'lucide-react';
import { api, CLIENT_VERSION, loadProfile, tenantHost, type PrivacyDocument } from '../../session';
import { colourVars } from '../../ui/theme';
import { Button, LogoMark, buttonProps, cx } from '../../ui/components';
import { isNewerVersion } from './format';
import { TextButton } from './TextButton';
import { checkForUpdateSafely, installFoundUpdate, type FoundUpdate } from './updateSlot';
import styles from './AboutSection.module.css';

export interface DocViewer {
  title: string;
  markdown: string;
}

/** The legal text renderer and document order that the window root hands in. */
export interface LegalSupport {
  render: (content: string) => ReactNode;
  order: (docs: readonly PrivacyDocument[]) => PrivacyDocument[];
}

function profileHost(): string | null {
  const profile = loadProfile();
  if (!profile?.tenant?.slug) return null;
  return profile.host || tenantHost(profile.tenant.slug);
}

function UpdateBlock() {
  const { t } = useTranslation('settings');
  const [text, setText] = useState<string | null>(null);
  const [found, setFound] = useState<FoundUpdate | null>(null);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);

  const check = async () => {
    const host = profileHost();
    if (!host) return;
    setText(t('about.checking'));
    setFound(null);
    try {
      const [server, update] = await Promise.all([api.versionCheck(host), checkForUpdateSafely()]);
      if (update && isNewerVersion(update.version, CLIENT_VERSION)) {
        setFound(update);
        setText(null);
        return;
      }
      const latest = typeof server?.latestVersion === 'string' ? server.latestVersion : '';
      setText(
        latest && isNewerVersion(latest, CLIENT_VERSION)
          ? t('about.newVersion', { surum: latest })
          : t('about.upToDate'),
      );
    } catch {
      setText(t('about.checkFailed'));
    }
  };

  const install = () => {
    if (installing) return;
    setInstalling(true);
    setProgress(0);
    installFoundUpdate(setProgress).catch(() => {
      setInstalling(false);
      setFound(null);
      setText(t('about.installFailed'));
    });
  };

  if (found) {
    const label = !installing
      ? t('about.updateNow', { surum: found.version })
      : progress === null
        ? t('about.preparing')
        : t('about.downloading', { yuzde: Math.round(progress * 100) });
    return (
      <div className={styles.block}>
        <Button label={label} onClick={install} disabled={installing} />
        <div className={styles.hint}>{t('about.updateNote')}</div>
      </div>
    );
  }
  return (
    <div className={styles.block}>
      <Button variant="ghost" label={t('about.check')} onClick={() => void check()} className={styles.checkButton} />
      {text && (
        <div data-testid="update-check-text" className={styles.status}>
          {text}
        </div>
      )}
    </div>
  );
}

function SubHeading(props: { children: ReactNode }) {
  return <div className={styles.heading}>{props.children}</div>;
}

function DocRow(props: { title: string; sub?: string; onOpen: () => void; last?: boolean }) {
  return (
    <div {...buttonProps(props.onOpen, props.title)} className={cx(styles.link, props.last && styles.last)}>
      <div className={styles.grow}>
        <div className={styles.linkTitle}>{props.title}</div>
        {props.sub && <div className={styles.linkSub}>{props.sub}</div>}
      </div>
      <ChevronRight size={15} className={styles.chevron} aria-hidden="true" />
    </div>
  );
}

// The legal documents of a workspace, loaded once per view for the host they came from, so the
// workspace of an account signed in since reads its own.
let legalCache: { host: string; docs: PrivacyDocument[] } | null = null;

const cachedDocs = () => (legalCache && legalCache.host === profileHost() ? legalCache.docs : null);

function LegalBlock(props: { legal: LegalSupport; onOpen: (v: DocViewer) => void }) {
  const { t } = useTranslation('settings');
  const [docs, setDocs] = useState<PrivacyDocument[] | null>(cachedDocs);
  const [failed, setFailed] = useState(false);
  const load = () => {
    const host = profileHost();
    if (!host) return;
    setFailed(false);
    api
      .kvkkTexts(host)
      .then((list) => {
        legalCache = { host, docs: props.legal.order(Array.isArray(list) ? list : []) };
        setDocs(legalCache.docs);
      })
      .catch(() => setFailed(true));
  };
  useEffect(() => {
    if (!cachedDocs()) load();
    // Loaded on entering the section when not loaded yet.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <>
      <SubHeading>{t('about.legalHeading')}</SubHeading>
      {failed ? (
        <div className={styles.error}>
          {t('about.legalError')} ·{' '}
          <TextButton colour={colourVars.brand} onClick={load}>
            {t('about.legalRetry')}
          </TextButton>
        </div>
      ) : docs === null ? (
        profileHost() && <div className={styles.hint2}>{t('common:loading')}</div>
      ) : (
        docs.map((doc, i) => (
          <DocRow
            key={`${doc.kind}-${i}`}

            title={doc.title || doc.kind}
            sub={doc.source === 'tenant' ? t('about.tenantPublished') : undefined}
            last={i === docs.length - 1}
            onOpen={() =>
              props.onOpen({
                title: t('about.docVersion', { baslik: doc.title || doc.kind, surum: doc.version }),
                markdown: doc.content,
              })
            }
          />
        ))
      )}
    </>
  );
}

export function AboutSection(props: { legal: LegalSupport; onOpen: (v: DocViewer) => void }) {
  const { t } = useTranslation('settings');
  return (
    <>
      <div className={styles.brand}>
        <LogoMark colour={colourVars.brand} size={44} />
        <div>
          <div className={styles.appName}>varnela</div>
          <div className={styles.version} data-testid="about-version">
            {t('about.version', { surum: CLIENT_VERSION })}
          </div>
        </div>
      </div>
      {/* Update check slot: the updates feature does the checking and installing. */}
      <UpdateBlock />
      <SubHeading>{t('about.whatsNew.heading')}</SubHeading>
      {['item1', 'item2', 'item3'].map((item) => (
        <div key={item} className={styles.point}>
          <span className={styles.mark}>·</span>
          <span>{t(`about.whatsNew.${item}`)}</span>
        </div>
      ))}
      <LegalBlock legal={props.legal} onOpen={props.onOpen} />
      <SubHeading>{t('about.appHeading')}</SubHeading>
      <DocRow
        title={t('about.licenses.title')}
        last
        onOpen={() => props.onOpen({ title: t('about.licenses.title'), markdown: t('about.licenses.body') })}
      />
    </>
  );
}

/** The veil with one document; a press on the veil or the cross closes it. */
export function DocumentViewer(props: { viewer: DocViewer; legal: LegalSupport; onClose: () => void }) {
  const { t } = useTranslation('common');
  return (
    <div
      data-testid="doc-viewer"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onClose();
      }}
      className={styles.veil}
    >
      <div role="dialog" aria-label={props.viewer.title} className={styles.dialog}>
        <div className={styles.dialogHead}>
          <div className={styles.dialogTitle}>{props.viewer.title}</div>
          <span {...buttonProps(props.onClose, t('close'))} className={styles.close}>
            <X size={16} />
          </span>
        </div>
        <div className={styles.dialogBody}>{props.legal.render(props.viewer.markdown)}</div>
      </div>
    </div>
  );
}
