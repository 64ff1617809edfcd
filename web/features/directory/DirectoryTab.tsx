// The directory tab: the searchable list of people and the profile card of the chosen one.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Virtuoso } from 'react-virtuoso';
import { FolderOpen, MessageSquare, Phone, Video } from 'lucide-react';
import {
  Button,
  ContextMenu,
  LogoMark,
  MenuRow,
  PresenceAvatar,
  SearchField,
  SidePanel,
  buttonProps,
} from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { showToast, useAppStore, type DirectoryEntry } from '../../store';
import { startCall } from '../calls';
import { filterDirectory, messagePerson, openSharedMedia, refreshDirectory, setDirSel } from './directory';

const ellipsis = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;
const str = (value: unknown) => (typeof value === 'string' ? value : '');

/** Calls a person of the directory. */
function callPerson(person: DirectoryEntry, media: 'audio' | 'video'): void {
  void startCall(
    { userId: person.userId, name: str(person.name), title: str(person.title), initials: str(person.initials) },
    media,
  );
}

async function copyEmail(email: string, t: (key: string) => string): Promise<void> {
  try {
    await navigator.clipboard.writeText(email);
    showToast(t('directory.emailCopied'), { kind: 'ok' });
  } catch {
    showToast(t('directory.emailCopyFailed'));
  }
}

function PersonRow(props: { person: DirectoryEntry; selected: boolean; onMenu: (x: number, y: number) => void }) {
  const { person } = props;
  return (
    <div
      {...buttonProps(() => setDirSel(person.userId), str(person.name))}
      data-qa="dir-row"
      aria-current={props.selected ? 'true' : undefined}
      className="chatRow"
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(e.clientX, e.clientY);
      }}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '7px 14px',
        cursor: 'pointer',
        background: props.selected ? colourVars.rowActive : undefined,
      }}
    >
      <PresenceAvatar
        userId={person.userId}
        initials={str(person.initials) || '?'}
        imageUrl={person.avatarUrl ?? null}
        size={40}
        online={person.online}
        status={person.status}
      />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ ...ellipsis, fontSize: 13.5, fontWeight: 500, color: colourVars.text }}>{person.name}</div>
        <div style={{ ...ellipsis, fontSize: 12, color: colourVars.text2 }}>{str(person.title)}</div>
      </div>
    </div>
  );
}

/** The profile card of one person. */
export function ProfileCard(props: { person: DirectoryEntry }) {
  const { t } = useTranslation('chat');
  const company = useAppStore((s) => s.tenant?.name) || t('companyLower');
  const { person } = props;
  const row = (label: string, value: string) => (
    <div style={{ display: 'flex', padding: '9px 0', borderBottom: `0.5px solid ${colourVars.border}`, fontSize: 13 }}>
      <span style={{ width: 110, color: colourVars.text2 }}>{label}</span>
      <span className="selectable" style={{ flex: 1, minWidth: 0, ...ellipsis }}>
        {value || '—'}
      </span>
    </div>
  );
  return (
    <div
      data-testid="profile-card"
      style={{ width: 380, maxWidth: '100%', padding: '34px 24px', color: colourVars.text }}
    >
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 6, marginBottom: 18 }}>
        <PresenceAvatar
          userId={person.userId}
          initials={str(person.initials) || '?'}
          imageUrl={person.avatarUrl ?? null}
          size={72}
          online={person.online}
          status={person.status}
          dotBg={colourVars.chat}
        />
        <div style={{ fontSize: 17, fontWeight: 600, marginTop: 6 }}>{person.name}</div>
        <div style={{ fontSize: 12.5, color: colourVars.text2 }}>{str(person.title)}</div>
        {person.statusMessage && (
          <div style={{ fontSize: 12.5, color: colourVars.text2 }}>“{person.statusMessage}”</div>
        )}
      </div>
      {row(t('profile.email'), str(person.email))}
      {row(t('profile.ext'), str(person.ext))}
      {row(t('profile.department'), str(person.dept))}
      {row(t('profile.location'), str(person.loc))}
      <div
        {...buttonProps(() => void openSharedMedia(person.userId))}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '10px 0',
          fontSize: 13,
          color: colourVars.brand,
          cursor: 'pointer',
        }}
      >
        <FolderOpen size={15} aria-hidden="true" /> {t('directory.sharedMedia')}
      </div>
      <div style={{ display: 'flex', gap: 8, marginTop: 10 }}>
        <Button icon={MessageSquare} label={t('directory.message')} onClick={() => void messagePerson(person.userId)} />
        <Button
          icon={Phone}
          label={t('directory.voiceBtn')}
          variant="ghost"
          qa="card-voice"
          onClick={() => callPerson(person, 'audio')}
        />
        <Button
          icon={Video}
          label={t('directory.videoBtn')}
          variant="ghost"
          qa="card-video"
          onClick={() => callPerson(person, 'video')}
        />
      </div>
      <div style={{ fontSize: 11.5, color: colourVars.muted, marginTop: 18 }}>
        {t('directory.managedBy', { sirket: company })}
      </div>
    </div>
  );
}

export function DirectoryTab() {
  const { t } = useTranslation('chat');
  const directory = useAppStore((s) => s.directory);
  const dirState = useAppStore((s) => s.dirState);
  const dirSel = useAppStore((s) => s.dirSel);
  const company = useAppStore((s) => s.tenant?.name) || t('companyLower');
  const [query, setQuery] = useState('');
  const [menu, setMenu] = useState<{ person: DirectoryEntry; x: number; y: number } | null>(null);
  const people = useMemo(() => filterDirectory(directory, query), [directory, query]);
  const chosen = directory.find((d) => d.userId === dirSel) ?? null;
  let empty: React.ReactNode = null;
  if (people.length === 0) {
    if (query.trim()) empty = t('switcher.noResult', { sorgu: query.trim() });
    else if (dirState === 'error')
      empty = (
        <>
          {t('directory.loadFailed')}{' '}
          <span
            {...buttonProps(() => void refreshDirectory().catch(() => {}))}
            style={{ color: colourVars.brand, cursor: 'pointer', fontWeight: 600 }}
          >
            {t('common:retry')}
          </span>
        </>
      );
    else if (dirState === 'loading') empty = t('directory.loading');
    else empty = t('directory.empty');
  }
  return (
    <div data-testid="directory-tab" style={{ flex: 1, minWidth: 0, display: 'flex', background: colourVars.chat }}>
      <SidePanel>
        <div style={{ padding: '16px 16px 0', fontSize: 17, fontWeight: 600 }}>{t('directory.title')}</div>
        <SearchField value={query} onChange={setQuery} placeholder={t('directory.searchPlaceholder')} />
        <div style={{ flex: 1, minHeight: 0 }} data-qa="dir-list">
          {empty ? (
            <div
              role="status"
              style={{ padding: '24px 16px', textAlign: 'center', fontSize: 12.5, color: colourVars.text2 }}
            >
              {empty}
            </div>
          ) : (
            <Virtuoso
              style={{ height: '100%' }}
              data={people}
              computeItemKey={(_, p) => p.userId}
              itemContent={(_, person) => (
                <PersonRow
                  person={person}
                  selected={person.userId === dirSel}
                  onMenu={(x, y) => setMenu({ person, x, y })}
                />
              )}
            />
          )}
        </div>
        <div
          style={{
            padding: '10px 16px',
            fontSize: 11,
            color: colourVars.muted,
            borderTop: `0.5px solid ${colourVars.border}`,
          }}
        >
          {t('directory.footer', { sirket: company })}
        </div>
      </SidePanel>
      <div style={{ flex: 1, minWidth: 0, display: 'flex', justifyContent: 'center', overflowY: 'auto' }}>
        {chosen ? (
          <ProfileCard person={chosen} />
        ) : (
          <div
            style={{
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              justifyContent: 'center',
              gap: 8,
              color: colourVars.text2,
              fontSize: 12.5,
            }}
          >
            <LogoMark colour={colourVars.brand} size={44} />
            <div style={{ fontSize: 15, fontWeight: 600, color: colourVars.text }}>{t('directory.pickPerson')}</div>
            <div>{t('directory.pickPersonSub')}</div>
          </div>
        )}
      </div>
      {menu && (
        <ContextMenu position={menu} onClose={() => setMenu(null)}>
          <MenuRow
            label={t('common:detail.sendMessage')}
            onPress={() => {
              setMenu(null);
              void messagePerson(menu.person.userId);
            }}
          />
          <MenuRow
            label={t('action.voiceCall')}
            onPress={() => {
              setMenu(null);
              callPerson(menu.person, 'audio');
            }}
          />
          <MenuRow
            label={t('action.videoCall')}
            onPress={() => {
              setMenu(null);
              callPerson(menu.person, 'video');
            }}
          />
          <MenuRow
            label={t('directory.copyEmail')}
            onPress={() => {
              setMenu(null);
              void copyEmail(str(menu.person.email), t);
            }}
          />
        </ContextMenu>
      )}
    </div>
  );
}
