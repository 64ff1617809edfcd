// Legal documents as the invitation shows them: the text renderer, one card per document with its
// acknowledgement or consent control, and the list in document order.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, FileText, Handshake, ShieldCheck } from 'lucide-react';
import { colourVars } from '../../ui/theme';
import type { PrivacyDocument } from '../../session/types';
import { boldSpans, legalDocOrder, parseLegalText, toggleTick, type Ticks } from './legalDocuments';

function Spans(props: { text: string }) {
  return (
    <>
      {boldSpans(props.text).map((span, i) =>
        span.bold ? (
          <strong key={i} style={{ fontWeight: 600, color: colourVars.text }}>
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
  const sm = (props.size ?? 'md') === 'sm';
  const base = sm ? 11.5 : 12.5;
  const line = sm ? 17 : 19;
  const gap = sm ? 7 : 10;
  const blocks = parseLegalText(props.content);
  return (
    <div style={{ fontSize: base, lineHeight: `${line}px`, color: colourVars.text2 }}>
      {blocks.map((block, i) => {
        const last = i === blocks.length - 1;
        const below = (px: number) => (last ? 0 : px);
        switch (block.kind) {
          case 'divider':
            return (
              <div
                key={i}
                style={{ height: 1, background: colourVars.border, marginTop: 2, marginBottom: below(gap + 2) }}
              />
            );
          case 'heading': {
            const extra = block.level === 1 ? 3 : block.level === 2 ? 1.5 : 0.5;
            return (
              <div
                key={i}
                role="heading"
                aria-level={block.level}
                style={{
                  fontSize: base + extra,
                  lineHeight: 1.45,
                  fontWeight: 600,
                  color: colourVars.text,
                  marginTop: i === 0 ? 0 : 3,
                  marginBottom: below(gap - 1),
                }}
              >
                <Spans text={block.text} />
              </div>
            );
          }
          case 'bullet':
            return (
              <div key={i} style={{ display: 'flex', gap: 7, marginBottom: below(Math.max(3, gap - 4)) }}>
                <span style={{ color: colourVars.muted }}>•</span>
                <span>
                  <Spans text={block.text} />
                </span>
              </div>
            );
          case 'paragraph':
            return (
              <p key={i} style={{ marginBottom: below(gap) }}>
                <Spans text={block.text} />
              </p>
            );
        }
      })}
    </div>
  );
}

function KindIcon(props: { kind: string; colour: string }) {
  const Icon = props.kind === 'aydinlatma' ? ShieldCheck : props.kind === 'acik_riza' ? Handshake : FileText;
  return <Icon size={15} style={{ color: props.colour }} />;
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
      <button
        type="button"
        aria-pressed={ticked}
        onClick={props.onToggle}
        style={{
          width: '100%',
          height: 36,
          marginTop: 10,
          borderRadius: 9,
          fontSize: 12.5,
          cursor: 'pointer',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 6,
          border: `1px solid ${ticked ? colourVars.brand : colourVars.border}`,
          background: ticked ? colourVars.brandSubtle : colourVars.win,
          color: ticked ? colourVars.brand : colourVars.text,
        }}
      >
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
        style={{ display: 'flex', gap: 9, marginTop: 10, cursor: 'pointer' }}
      >
        <span
          style={{
            width: 18,
            height: 18,
            flexShrink: 0,
            borderRadius: 5,
            display: 'grid',
            placeItems: 'center',
            background: ticked ? colourVars.brand : 'transparent',
            border: ticked ? 'none' : `1.5px solid ${colourVars.muted}`,
            color: colourVars.onBrand,
          }}
        >
          {ticked && <Check size={13} />}
        </span>
        <span style={{ fontSize: 12, color: colourVars.text, lineHeight: 1.4 }}>
          {t(`legal.check.${doc.kind}`, { defaultValue: title })}
          {optional && (
            <span style={{ display: 'block', color: colourVars.muted, fontSize: 11.5 }}>{t('legal.optionalHint')}</span>
          )}
        </span>
      </div>
    );
  }
  return (
    <div
      data-kind={doc.kind}
      style={{
        background: colourVars.panel,
        border: `0.5px solid ${colourVars.border}`,
        borderRadius: 11,
        padding: compact ? '10px 12px' : '12px 14px',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <KindIcon kind={doc.kind} colour={colourVars.brand} />
        <span style={{ flex: 1, fontSize: compact ? 12 : 12.5, fontWeight: 600, color: colourVars.text }}>{title}</span>
        {optional ? (
          <span style={{ fontSize: 10.5, color: colourVars.muted }}>{t('legal.optional')}</span>
        ) : (
          <span
            style={{
              fontSize: 10.5,
              color: colourVars.brand,
              background: colourVars.brandSubtle,
              borderRadius: 6,
              padding: '2px 6px',
            }}
          >
            {t('legal.required')}
          </span>
        )}
      </div>
      <div style={{ fontSize: 10.5, color: colourVars.muted, marginTop: 3 }}>
        {t('legal.source.line', {
          kaynak: doc.source === 'tenant' ? t('legal.source.tenant') : t('legal.source.default'),
          surum: doc.version,
        })}
      </div>
      <div
        className="selectable"
        style={{
          maxHeight: compact ? 96 : 150,
          overflowY: 'auto',
          marginTop: 8,
          background: colourVars.win,
          border: `0.5px solid ${colourVars.border}`,
          borderRadius: 8,
          padding: '8px 10px',
        }}
      >
        {doc.content.trim() ? (
          <LegalText content={doc.content} size="sm" />
        ) : (
          <span style={{ fontSize: 11.5, color: colourVars.muted }}>{t('legal.emptyText')}</span>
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
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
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
