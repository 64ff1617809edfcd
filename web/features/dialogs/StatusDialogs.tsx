// The main window's dialogs about the user: the status message, the profile and the sign-out.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Lock, LogOut } from 'lucide-react';
import { BareInput, Avatar, Button, DialogHeader, Modal, buttonProps, useEscape } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { closeDialog, openDialog, useAppStore } from '../../store';
import { initialsOf, logout, uiLocale } from '../../conversations';
import { AvatarPicker, removeMyAvatar, setStatusMessage, updateMyAvatar } from '../directory';
import { Footer, NoticeHead } from './DialogFrame';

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
  useEscape(close);
  const save = async () => {
    if (!editable || saving) return;
    setSaving(true);
    await setStatusMessage(text, clearAfter);
    close();
  };
  const pill = (on: boolean) =>
    ({
      padding: '6px 12px',
      borderRadius: 14,
      fontSize: 12.5,
      cursor: editable ? 'pointer' : 'default',
      background: on ? colourVars.brand : colourVars.brandSubtle,
      color: on ? colourVars.onBrand : colourVars.brand,
      fontWeight: on ? 600 : 500,
    }) as const;
  return (
    <Modal width={420} onClose={close} label={t('status.title')}>
      <DialogHeader title={t('status.title')} onClose={close} />
      <div data-testid="status-dialog" style={{ padding: 16, opacity: editable ? 1 : 0.55 }}>
        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            height: 40,
            padding: '0 12px',
            borderRadius: 10,
            background: colourVars.input,
          }}
        >
          {!editable && <Lock size={14} style={{ color: colourVars.muted }} aria-hidden="true" />}
          <BareInput
            autoFocus
            value={text}
            readOnly={!editable}
            aria-label={t('status.title')}
            onChange={(e) => setText(cutStatus(e.target.value))}
            onKeyDown={(e) => e.key === 'Enter' && void save()}
            fontSize={13.5}
          />
          <span style={{ fontSize: 11.5, color: colourVars.muted, fontVariantNumeric: 'tabular-nums' }}>
            {Array.from(text).length}/{STATUS_MAX}
          </span>
        </div>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, marginTop: 12 }}>
          {CHIPS.map((key) => {
            const label = t(`status.chips.${key}`);
            return (
              <span key={key} {...buttonProps(() => editable && setText(label))} style={pill(text === label)}>
                {label}
              </span>
            );
          })}
        </div>
        {editable && text.trim() !== '' && (
          <>
            <div
              style={{
                fontSize: 11,
                fontWeight: 600,
                color: colourVars.text2,
                margin: '16px 0 8px',
                letterSpacing: 0.4,
              }}
            >
              {t('status.autoClearHeading').toLocaleUpperCase(uiLocale())}
            </div>
            <div style={{ display: 'flex', gap: 6 }}>
              {CLEARS.map(([value, key]) => (
                <span
                  key={key}
                  {...buttonProps(() => setClearAfter(value))}
                  aria-pressed={clearAfter === value}
                  style={pill(clearAfter === value)}
                >
                  {t(`status.clear.${key}`)}
                </span>
              ))}
            </div>
          </>
        )}
      </div>
      {!editable && (
        <div style={{ padding: '0 16px 14px', fontSize: 12, color: colourVars.text2 }}>
          {t('status.lockedNote', { sirket: company })}
        </div>
      )}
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
        tile={{ background: colourVars.danger, colour: '#FFFFFF' }}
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
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '9px 0',
        borderBottom: `0.5px solid ${colourVars.border}`,
        opacity: 0.75,
        fontSize: 13,
      }}
    >
      <Lock size={12} style={{ color: colourVars.muted }} aria-hidden="true" />
      <span style={{ width: 100, color: colourVars.text2 }}>{label}</span>
      <span style={{ flex: 1, minWidth: 0 }}>{value(v)}</span>
    </div>
  );
  const user = me as Record<string, unknown>;
  return (
    <Modal width={420} onClose={close} label={t('profile.title')}>
      <DialogHeader title={t('profile.title')} onClose={close} />
      <div data-testid="profile-dialog" style={{ padding: '18px 20px', color: colourVars.text }}>
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 6 }}>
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
              {...buttonProps(() => {
                if (busy.current) return;
                busy.current = true;
                void removeMyAvatar().finally(() => (busy.current = false));
              })}
              style={{ fontSize: 12, color: colourVars.danger, cursor: 'pointer', marginTop: 4 }}
            >
              {t('profile.removePhoto')}
            </span>
          )}
          <div style={{ fontSize: 17, fontWeight: 600, marginTop: 4 }}>{me.name}</div>
          <div style={{ fontSize: 12.5, color: colourVars.text2 }}>{value(user.title)}</div>
          <span
            {...buttonProps(() => openDialog('status'))}
            style={{
              marginTop: 4,
              padding: '4px 12px',
              borderRadius: 12,
              fontSize: 12.5,
              background: colourVars.brandSubtle,
              color: colourVars.brand,
              cursor: 'pointer',
            }}
          >
            “{message}”
          </span>
        </div>
        <div style={{ marginTop: 14 }}>
          {row(t('profile.fullName'), me.name)}
          {row(t('profile.email'), user.email)}
          {row(t('profile.jobTitle'), user.title)}
          {row(t('profile.department'), user.department)}
        </div>
        <div style={{ fontSize: 11.5, color: colourVars.muted, marginTop: 14 }}>
          {t('profile.managedBy', { sirket: company })}
        </div>
      </div>
    </Modal>
  );
}
