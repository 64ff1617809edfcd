// Legal documents as the invitation shows them: the text renderer, one card per document with its
// acknowledgement or consent control, and the list in document order.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, FileText, Handshake, ShieldCheck } from 'lucide-react';
import styles from './legal.module.css';
import type { PrivacyDocument } from '../../session';
import { boldSpans, legalDocOrder, parseLegalText, toggleTick, type Ticks } from './legalDocuments';

function Spans(props: { text: string }) {
  return (
    <>
      {boldSpans(props.text).map((span, i) =>
        span.bold ? (
          <strong key={i} className={styles.bold}>
            {span.text}
          </strong>
        ) : (
          <span key={i}>{span.text}</span>
        ),
      )}
    </>
  );
}

export function LegalText(props: { content: string; size?: 'sm' | 'md' }) {
  const blocks = parseLegalText(props.content);
  return (
    <div className={styles.text} data-size={props.size ?? 'md'}>
      {blocks.map((block, i) => {
        switch (block.kind) {
          case 'divider':
            return <div key={i} className={styles.divider} />;
          case 'heading':
            return (
              <div key={i} role="heading" aria-level={block.level} className={styles.heading}>
                <Spans text={block.text} />
              </div>
            );
          case 'bullet':
            return (
              <div key={i} className={styles.bullet}>
                <span className={styles.bulletMark}>•</span>
                <span>
                  <Spans text={block.text} />
                </span>
              </div>
            );
          case 'paragraph':
            return (
              <p key={i} className={styles.paragraph}>
                <Spans text={block.text} />
              </p>
            );
        }
      })}
    </div>
  );
}

function KindIcon(props: { kind: string }) {
  const Icon = props.kind === 'aydinlatma' ? ShieldCheck : props.kind === 'acik_riza' ? Handshake : FileText;
  return <Icon size={15} className={styles.kindIcon} />;
}

export function LegalDocCard(props: {
  doc: PrivacyDocument;
  ticked: boolean;
  onToggle: () => void;
  compact?: boolean;
}) {
  const { t } = useTranslation('auth');
  const { doc, ticked } = props;
  const compact = !!props.compact;
  const title = doc.title || t(`legal.docTitle.${doc.kind}`, { defaultValue: doc.kind });
  const optional = doc.requirement === 'optional_consent';
  let control: ReactNode;
  if (doc.requirement === 'acknowledge') {
    control = (
      <button type="button" aria-pressed={ticked} onClick={props.onToggle} className={styles.acknowledge}>
        {ticked && <Check size={14} />}
        {ticked ? t('legal.acknowledged') : t('legal.acknowledge')}
      </button>
    );
  } else {
    control = (
      <div
        role="checkbox"
        aria-checked={ticked}
        tabIndex={0}
        onClick={props.onToggle}
        onKeyDown={(e) => (e.key === ' ' || e.key === 'Enter') && props.onToggle()}
        className={styles.consent}
      >
        <span className={styles.box}>{ticked && <Check size={13} />}</span>
        <span className={styles.consentText}>
          {t(`legal.check.${doc.kind}`, { defaultValue: title })}
          {optional && <span className={styles.hint}>{t('legal.optionalHint')}</span>}
        </span>
      </div>
    );
  }
  return (
    <div data-kind={doc.kind} data-compact={compact} className={styles.card}>
      <div className={styles.cardHead}>
        <KindIcon kind={doc.kind} />
        <span className={styles.cardTitle}>{title}</span>
        {optional ? (
          <span className={styles.optional}>{t('legal.optional')}</span>
        ) : (
          <span className={styles.required}>{t('legal.required')}</span>
        )}
      </div>
      <div className={styles.source}>
        {t('legal.source.line', {
          kaynak: doc.source === 'tenant' ? t('legal.source.tenant') : t('legal.source.default'),
          surum: doc.version,
        })}
      </div>
      <div className={`selectable ${styles.body}`}>
        {doc.content.trim() ? (
          <LegalText content={doc.content} size="sm" />
        ) : (
          <span className={styles.empty}>{t('legal.emptyText')}</span>
        )}
      </div>
      {control}
    </div>
  );
}

export function LegalDocList(props: {
  docs: readonly PrivacyDocument[];
  ticks: Ticks;
  onChange: (ticks: Ticks) => void;
  compact?: boolean;
}) {
  return (
    <div className={styles.list}>
      {legalDocOrder(props.docs).map((doc) => (
        <LegalDocCard
          key={doc.kind}

          doc={doc}
          ticked={props.ticks[doc.kind] === true}
          onToggle={() => props.onChange(toggleTick(props.ticks, doc.kind))}
          compact={props.compact}
        />
      ))}
    </div>
  );
}
