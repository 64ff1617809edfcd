// The banner above the composer's field: the message being edited, or the one being replied to.
import { useTranslation } from 'react-i18next';
import { CornerUpLeft, Pencil, X } from 'lucide-react';
import { buttonProps } from '../../ui/components';
import { setReplyTo, useAppStore } from '../../store';
import styles from './ComposerBanner.module.css';

/** The edit banner when `editedText` is given (a message of this chat is edited), else the reply banner, else nothing. */
export function ComposerBanner(props: { editing: boolean; editedText: string | undefined; onLeaveEdit: () => void }) {
  const { t } = useTranslation('chat');
  const replyTo = useAppStore((s) => s.replyTo);
  if (props.editing)
    return (
      <div data-qa="edit-banner" className={styles.banner}>
        <Pencil size={13} className={styles.mark} />
        <span className={styles.label}>{t('composer.editing')}</span>
        <span className={styles.quote}>{props.editedText}</span>
        <span {...buttonProps(props.onLeaveEdit, t('common:close'))} className={styles.close}>
          <X size={14} />
        </span>
      </div>
    );
  if (!replyTo) return null;
  return (
    <div data-qa="reply-banner" className={styles.reply}>
      <CornerUpLeft size={13} className={styles.mark} />
      <div className={styles.replyText}>
        <div className={styles.label}>{replyTo.name}</div>
        <div className={styles.replyLine}>{replyTo.text}</div>
      </div>
      <span {...buttonProps(() => setReplyTo(null), t('common:close'))} className={styles.close}>
        <X size={14} />
      </span>
    </div>
  );
}
