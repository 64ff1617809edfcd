// The delivery and read state of one own message: three rows in a direct chat, the lists of
// readers and receivers in a group.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Avatar, Button, DialogHeader, Modal, useEscape } from '../../ui/components';
import { api } from '../../session';
import { closeDialog, useAppStore, type ViewMessage } from '../../store';
import { clockTime, initialsOf, ownDeliveryState } from '../../conversations';
import styles from './MessageInfoDialog.module.css';

interface Person {
  userId: string;
  name: string;
}

const asPeople = (list: unknown): Person[] =>
  (Array.isArray(list) ? list : [])
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
    .map((p) => ({
      userId: String(p.userId ?? ''),
      name: typeof p.name === 'string' ? p.name : String(p.userId ?? ''),
    }));

/** The line that names the message: its text, else its file name, else its image label. */
export function messageInfoTitle(m: ViewMessage, fallback: string): string {
  return m.text || m.file?.name || m.img?.label || fallback;
}

/** The state rows of a message in a direct chat; a row whose condition fails is dimmed with "—". */
export function directInfoRows(
  m: ViewMessage,
  state: ViewMessage['state'],
  readReceipts: boolean,
): Array<{ key: 'sent' | 'delivered' | 'read'; value: string | null }> {
  const sent = state !== 'sending' && state !== 'queued' && state !== 'failed';
  const delivered = state === 'delivered' || state === 'read';
  const read = state === 'read' && readReceipts;
  return [
    { key: 'sent', value: sent ? m.time || clockTime(m.sentAt) : null },
    { key: 'delivered', value: delivered ? (m.deliveredAt ? clockTime(m.deliveredAt) : '✓') : null },
    { key: 'read', value: read ? (m.readAt ? clockTime(m.readAt) : '✓') : null },
  ];
}

function PeopleList(props: { heading: string; people: Person[] | null }) {
  const { i18n } = useTranslation();
  const { people } = props;
  return (
    <div className={styles.people}>
      <div className={styles.heading}>
        {props.heading.toLocaleUpperCase(i18n.language)}
        {people ? ` · ${people.length}` : ''}
      </div>
      {people && people.length === 0 && <div className={styles.none}>—</div>}
      {people?.map((p) => (
        <div key={p.userId} className={styles.person}>
          <Avatar initials={initialsOf(p.name)} size={26} />
          <span className={styles.personName}>{p.name}</span>
        </div>
      ))}
    </div>
  );
}

/** The receipts of a group message, asked again whenever the chat's receipt marks move. */
function useGroupReceipts(convId: string | undefined, m: ViewMessage | null, enabled: boolean) {
  const marks = useAppStore((s) => {
    const chat = s.chats.find((c) => c.id === convId);
    return chat ? `${chat.minDeliveredSeq ?? 0}:${chat.minReadSeq ?? 0}` : '';
  });
  const [answer, setAnswer] = useState<{ readBy: Person[]; deliveredTo: Person[] } | null>(null);
  const msgId = m?.id;
  const hasSeq = !!m?.seq;
  useEffect(() => {
    if (!enabled || !convId || !msgId || !hasSeq) return;
    let alive = true;
    api
      .receipts(convId, msgId)
      .then((r) => alive && setAnswer({ readBy: asPeople(r.readBy), deliveredTo: asPeople(r.deliveredTo) }))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [enabled, convId, msgId, hasSeq, marks]);
  return answer;
}

/** The `msginfo` dialog of the main window. */
export function MessageInfoDialog() {
  const { t } = useTranslation('chat');
  const target = useAppStore((s) => s.msgInfoTarget);
  const convId = useAppStore((s) => s.sel ?? undefined);
  const chat = useAppStore((s) => s.chats.find((c) => c.id === s.sel));
  const live = useAppStore((s) => (target && s.sel ? s.msgs[s.sel]?.find((x) => x.id === target.id) : undefined));
  const readReceipts = useAppStore((s) => s.prefs.readReceipts);
  const m = live ?? target;
  const group = chat?.type === 'group';
  const receipts = useGroupReceipts(convId, m, group);
  const close = () => closeDialog();
  useEscape(close);
  if (!m) return null;
  const state = ownDeliveryState(m, chat);
  return (
    <Modal width={380} onClose={close} label={t('receipt.title')}>
      <div data-testid="msg-info">
        <DialogHeader title={t('receipt.title')} onClose={close} />
        <div className={styles.body}>
          <div data-qa="msg-info-title" className={styles.title}>
            {messageInfoTitle(m, t('msgLabel.image'))}
          </div>
          {group ? (
            <>
              {!receipts && <div className={styles.none}>{t('receipt.loading')}</div>}
              <PeopleList heading={t('receipt.readByHeading')} people={receipts?.readBy ?? null} />
              <PeopleList heading={t('receipt.deliveredToHeading')} people={receipts?.deliveredTo ?? null} />
            </>
          ) : (
            directInfoRows(m, state, readReceipts).map((row) => (
              <div
                key={row.key}
                data-row={row.key}
                data-on={row.value !== null ? 'true' : 'false'}
                className={styles.row}
              >
                <span>{t(`receipt.${row.key}`)}</span>
                <span className={styles.value}>{row.value ?? '—'}</span>
              </div>
            ))
          )}
        </div>
        <div className={styles.foot}>
          <Button variant="ghost" label={t('common:close')} onClick={close} />
        </div>
      </div>
    </Modal>
  );
}
