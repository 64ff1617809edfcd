// The modal frame, its header, and the confirmation dialog of the main window.
import { useRef, type CSSProperties, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, ChevronLeft, X } from 'lucide-react';
import { fontStack, scrimColour, colourVars } from '../theme';
import { buttonProps, useEscape } from './a11y';
import { useModalFocus } from './focus';
import { Button, Kbd } from './Controls';
import { appStore } from './storeLink';

/** The centred card of a full-window wall (the shell's walls, the forced update). */
export function wallCardStyle(width: number): CSSProperties {
  return {
    width,
    maxWidth: 'calc(100% - 32px)',
    background: colourVars.win,
    color: colourVars.text,
    border: `0.5px solid ${colourVars.border}`,
    borderRadius: 16,
    padding: 28,
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    gap: 12,
    textAlign: 'center',
  };
}

/**
 * A card over a veil; a mouse press on the veil (outside the card) calls the close action. The
 * card holds keyboard focus while open and gives it back when it closes.
 */
export function Modal(props: { width?: number; onClose?: () => void; children?: ReactNode; label?: string }) {
  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card);
  return (
    <div
      data-veil=""
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onClose?.();
      }}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 20,
        background: scrimColour,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        fontFamily: fontStack,
      }}
    >
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-label={props.label}
        tabIndex={-1}
        style={{
          outline: 'none',
          width: props.width ?? 480,
          maxWidth: 'calc(100vw - 32px)',
          maxHeight: 560,
          background: colourVars.win,
          borderRadius: 16,
          border: `0.5px solid ${colourVars.border}`,
          boxShadow: '0 24px 60px rgba(7,42,51,0.35)',
          display: 'flex',
          flexDirection: 'column',
          overflow: 'hidden',
        }}
      >
        {props.children}
      </div>
    </div>
  );
}

export function DialogHeader(props: { title: ReactNode; onBack?: () => void; onClose?: () => void }) {
  const { t } = useTranslation('common');
  const iconButton = { display: 'inline-flex', cursor: 'pointer', borderRadius: 6 } as const;
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '14px 16px',
        borderBottom: `0.5px solid ${colourVars.border}`,
        flexShrink: 0,
      }}
    >
      {props.onBack && (
        <span {...buttonProps(props.onBack, t('back'))} style={{ ...iconButton, color: colourVars.brand }}>
          <ChevronLeft size={18} aria-hidden="true" />
        </span>
      )}
      <div style={{ flex: 1, minWidth: 0, fontSize: 15, fontWeight: 600, color: colourVars.text }}>{props.title}</div>
      {props.onClose && (
        <>
          <Kbd>esc</Kbd>
          <span {...buttonProps(props.onClose, t('close'))} style={{ ...iconButton, color: colourVars.muted }}>
            <X size={16} aria-hidden="true" />
          </span>
        </>
      )}
    </div>
  );
}

/** The store's pending confirmation: the action label runs the request's action, then closes. */
export function ConfirmDialog() {
  const request = appStore().useConfirm();
  if (!request) return null;
  return (
    <ConfirmCard
      title={request.title}
      body={request.body}
      actionLabel={request.actionLabel}
      onConfirm={request.onConfirm}
    />
  );
}

function ConfirmCard(props: { title: string; body: string; actionLabel: string; onConfirm: () => unknown }) {
  const { t } = useTranslation('common');
  const close = () => appStore().closeConfirm();
  useEscape(close);
  const confirm = () => {
    try {
      props.onConfirm();
    } finally {
      close();
    }
  };
  return (
    <Modal width={420} onClose={close} label={props.title}>
      <div style={{ display: 'flex', gap: 14, padding: '20px 20px 18px' }}>
        <span
          style={{
            width: 40,
            height: 40,
            flexShrink: 0,
            borderRadius: 10,
            background: colourVars.danger,
            color: '#FFFFFF',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          <AlertTriangle size={20} aria-hidden="true" />
        </span>
        <div style={{ minWidth: 0 }}>
          <div style={{ fontSize: 15, fontWeight: 600, color: colourVars.text }}>{props.title}</div>
          <div style={{ fontSize: 12.5, color: colourVars.text2, marginTop: 6, lineHeight: 1.45 }}>{props.body}</div>
        </div>
      </div>
      <div
        style={{
          display: 'flex',
          justifyContent: 'flex-end',
          gap: 8,
          padding: '12px 16px',
          borderTop: `0.5px solid ${colourVars.border}`,
        }}
      >
        <Button variant="ghost" label={t('cancel')} onClick={close} />
        <Button variant="danger" label={props.actionLabel} onClick={confirm} />
      </div>
    </Modal>
  );
}
