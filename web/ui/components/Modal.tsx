// The modal frame, its header, and the confirmation dialog of the main window.
import { useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, ChevronLeft, X } from 'lucide-react';
import { buttonProps, useEscape } from './a11y';
import { useModalFocus } from './focus';
import { Button, Kbd } from './Controls';
import { appStore } from './storeLink';
import { cx } from './classes';
import styles from './Modal.module.css';

/** The class of the centred card of a full-window wall (the shell's walls, the forced update); its width is the caller's. */
export const wallCardClass = styles.wallCard;

/**
 * A card over a veil; a mouse press on the veil (outside the card) calls the close action. The
 * card holds keyboard focus while open and gives it back when it closes.
 */
export function Modal(props: { width?: number; onClose?: () => void; children?: ReactNode; label?: string }) {
  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card);
  return (
    <div
      className={styles.veil}
      data-veil=""
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onClose?.();
      }}
    >
      <div
        className={styles.card}
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-label={props.label}
        tabIndex={-1}
        style={{ width: props.width ?? 480 }}
      >
        {props.children}
      </div>
    </div>
  );
}

/** The head of a dialog with a title, a back arrow when there is a way back and a close cross. */
export function DialogHeader(props: { title: ReactNode; onBack?: () => void; onClose?: () => void }) {
  const { t } = useTranslation('common');
  return (
    <div className={styles.dialogHeader}>
      {props.onBack && (
        <span {...buttonProps(props.onBack, t('back'))} className={cx(styles.headButton, styles.back)}>
          <ChevronLeft size={18} aria-hidden="true" />
        </span>
      )}
      <div className={styles.headTitle}>{props.title}</div>
      {props.onClose && (
        <>
          <Kbd>esc</Kbd>
          <span {...buttonProps(props.onClose, t('close'))} className={cx(styles.headButton, styles.close)}>
            <X size={16} aria-hidden="true" />
          </span>
        </>
      )}
    </div>
  );
}

/**
 * The head of a notice or a confirmation: a 40 px tile with its icon (white on the danger colour,
 * or the brand colour on its light tint), the title and the body.
 */
export function NoticeHead(props: {
  icon: ReactNode;
  tone: 'danger' | 'brand';
  title: ReactNode;
  body: ReactNode;
  testId?: string;
}) {
  return (
    <div className={styles.noticeHead} data-testid={props.testId}>
      <span className={cx(styles.noticeTile, props.tone === 'danger' ? styles.dangerTile : styles.brandTile)}>
        {props.icon}
      </span>
      <div className={styles.noticeText}>
        <div className={styles.noticeTitle}>{props.title}</div>
        <div className={styles.noticeBody}>{props.body}</div>
      </div>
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
      <NoticeHead
        icon={<AlertTriangle size={20} aria-hidden="true" />}
        tone="danger"
        title={props.title}
        body={props.body}
      />
      <div className={styles.confirmFoot}>
        <Button variant="ghost" label={t('cancel')} onClick={close} />
        <Button variant="danger" label={props.actionLabel} onClick={confirm} />
      </div>
    </Modal>
  );
}
