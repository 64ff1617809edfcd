// The main window's dialogs about the user: the status message, the profile and the sign-out.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Lock, LogOut } from 'lucide-react';
import {
  BareInput,
  Avatar,
  Button,
  DialogHeader,
  Modal,
  NoticeHead,
  buttonProps,
  useEscape,
  cx,
} from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { closeDialog, openDialog, useAppStore } from '../../store';
import { initialsOf, logout, uiLocale } from '../../conversations';
import { AvatarPicker, removeMyAvatar, setStatusMessage, updateMyAvatar } from '../directory';
import { Footer } from './DialogFrame';
import styles from './StatusDialogs.module.css';

export const STATUS_MAX = 60;
const CHIPS = ['available', 'inMeeting', 'remote', 'onLeave'] as const;
const CLEARS: ReadonlyArray<[string | null, string]> = [
  [null, 'off'],
  ['1h', 'hour'],
  ['today', 'today'],
  ['week', 'week'],
];

const close = () => closeDialog();

/** Cuts a status text to its first 60 characters. */
export const cutStatus = (text: string) => Array.from(text).slice(0, STATUS_MAX).join('');

export function StatusDialog() {
  const { t } = useTranslation('common');
  const current = useAppStore((s) => s.statusMessage);
  const editable = useAppStore((s) => s.tenant?.policies?.statusMessageEditable !== false);
  const company = useAppStore((s) => s.tenant?.name) || t('status.companyFallback');
  const [text, setText] = useState(current);
  const [clearAfter, setClearAfter] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const shown = useRef(true);
  useEffect(
    () => () => {
      shown.current = false;
    },
    [],
  );
  useEscape(close);
  // The saved status closes this dialog, not one the user opened after closing it.
  const save = async () => {
    if (!editable || saving) return;
    setSaving(true);
    await setStatusMessage(text, clearAfter);
    if (shown.current) close();
  };
  const pill = (on: boolean) => cx(styles.pill, editable && styles.pillLive, on && styles.pillOn);
  return (
    <Modal width={420} onClose={close} label={t('status.title')}>
      <DialogHeader title={t('status.title')} onClose={close} />
      <div className={cx(styles.statusBody, !editable && styles.locked)} data-testid="status-dialog">
        <div className={styles.statusField}>
          {!editable && <Lock size={14} className={styles.lock} aria-hidden="true" />}
          <BareInput
            autoFocus
            value={text}
            readOnly={!editable}
            aria-label={t('status.title')}
            onChange={(e) => setText(cutStatus(e.target.value))}
            onKeyDown={(e) => e.key === 'Enter' && void save()}
            fontSize={13.5}
          />
          <span className={styles.statusCount}>
            {Array.from(text).length}/{STATUS_MAX}
          </span>
        </div>
        <div className={styles.chips}>
          {CHIPS.map((key) => {
            const label = t(`status.chips.${key}`);
            return (
              <span key={key} {...buttonProps(() => editable && setText(label))} className={pill(text === label)}>
                {label}
              </span>
            );
          })}
        </div>
        {editable && text.trim() !== '' && (
          <>
            <div className={styles.clearHeading}>{t('status.autoClearHeading').toLocaleUpperCase(uiLocale())}</div>
            <div className={styles.clearChoices}>
              {CLEARS.map(([value, key]) => (
                <span
                  key={key}
                  {...buttonProps(() => setClearAfter(value))}
                  aria-pressed={clearAfter === value}
                  className={pill(clearAfter === value)}
                >
                  {t(`status.clear.${key}`)}
                </span>
              ))}
            </div>
          </>
        )}
      </div>
      {!editable && <div className={styles.lockedNote}>{t('status.lockedNote', { sirket: company })}</div>}
      <Footer>
        <Button variant="ghost" label={t('cancel')} onClick={close} />
        <Button label={saving ? t('saving') : t('save')} disabled={!editable || saving} onClick={() => void save()} />
      </Footer>
    </Modal>
  );
}

export function LogoutDialog() {
  const { t } = useTranslation('common');
  const [leaving, setLeaving] = useState(false);
  useEscape(close);
  const confirm = () => {
    if (leaving) return;
    setLeaving(true);
    void logout();
  };
  return (
    <Modal width={440} onClose={close} label={t('logout.title')}>
      <NoticeHead
        testId="logout-dialog"
        icon={<LogOut size={19} aria-hidden="true" />}
        tone="danger"
        title={t('logout.title')}
        body={t('logout.body')}
      />
      <Footer>
        <Button variant="ghost" label={t('cancel')} onClick={close} />
        <Button
          variant="danger"
          qa="logout-confirm"
          label={leaving ? t('logout.signingOut') : t('logout.confirm')}
          onClick={confirm}
        />
      </Footer>
    </Modal>
  );
}

export function ProfileDialog() {
  const { t } = useTranslation('chat');
  const me = useAppStore((s) => s.me);
  const status = useAppStore((s) => s.myStatus);
  const message = useAppStore((s) => s.statusMessage);
  const company = useAppStore((s) => s.tenant?.name) || t('companyLower');
  const busy = useRef(false);
  useEscape(close);
  if (!me) return null;
  const value = (v: unknown) => (typeof v === 'string' && v.trim() ? v : '—');
  const row = (label: string, v: unknown) => (
    <div className={styles.profileRow}>
      <Lock size={12} className={styles.lock} aria-hidden="true" />
      <span className={styles.profileLabel}>{label}</span>
      <span className={styles.profileValue}>{value(v)}</span>
    </div>
  );
  const user = me as Record<string, unknown>;
  return (
    <Modal width={420} onClose={close} label={t('profile.title')}>
      <DialogHeader title={t('profile.title')} onClose={close} />
      <div className={styles.profileBody} data-testid="profile-dialog">
        <div className={styles.profileHead}>
          <AvatarPicker badge={26} label={t('profile.changePhoto')} onFile={updateMyAvatar} testId="profile-photo">
            <Avatar
              initials={initialsOf(me.name)}
              size={84}
              imageUrl={typeof user.avatarUrl === 'string' ? user.avatarUrl : null}
              online
              status={status}
              dotBg={colourVars.win}
            />
          </AvatarPicker>
          {typeof user.avatarUrl === 'string' && user.avatarUrl && (
            <span
              className={styles.removePhoto}
              {...buttonProps(() => {
                if (busy.current) return;
                busy.current = true;
                void removeMyAvatar().finally(() => (busy.current = false));
              })}
            >
              {t('profile.removePhoto')}
            </span>
          )}
          <div className={styles.profileName}>{me.name}</div>
          <div className={styles.profileTitle}>{value(user.title)}</div>
          <span className={styles.statusQuote} {...buttonProps(() => openDialog('status'))}>
            “{message}”
          </span>
        </div>
        <div className={styles.profileRows}>
          {row(t('profile.fullName'), me.name)}
          {row(t('profile.email'), user.email)}
          {row(t('profile.jobTitle'), user.title)}
          {row(t('profile.department'), user.department)}
        </div>
        <div className={styles.managedBy}>{t('profile.managedBy', { sirket: company })}</div>
      </div>
    </Modal>
  );
}
