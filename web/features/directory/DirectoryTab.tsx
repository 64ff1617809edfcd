// The directory tab: the searchable list of people and the profile card of the chosen one.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Virtuoso } from 'react-virtuoso';
import { FolderOpen, MessageSquare, Phone, Video } from 'lucide-react';
import {
  Button,
  ContextMenu,
  EmptyPane,
  LogoMark,
  MenuRow,
  PersonRow,
  PresenceAvatar,
  SearchField,
  SidePanel,
  buttonProps,
  cx,
} from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { showToast, useAppStore, type DirectoryEntry } from '../../store';
import { startCall } from '../calls';
import { filterDirectory, messagePerson, openSharedMedia, refreshDirectory, setDirSel } from './directory';
import styles from './DirectoryTab.module.css';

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

function DirectoryRow(props: { person: DirectoryEntry; selected: boolean; onMenu: (x: number, y: number) => void }) {
  const { person } = props;
  return (
    <PersonRow
      {...buttonProps(() => setDirSel(person.userId), str(person.name))}
      data-qa="dir-row"
      aria-current={props.selected ? 'true' : undefined}
      selected={props.selected}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(e.clientX, e.clientY);
      }}
      avatar={
        <PresenceAvatar
          userId={person.userId}
          initials={str(person.initials) || '?'}
          imageUrl={person.avatarUrl ?? null}
          size={40}
          online={person.online}
          status={person.status}
        />
      }
      name={person.name}
      sub={str(person.title)}
    />
  );
}

/** The profile card of one person. */
export function ProfileCard(props: { person: DirectoryEntry }) {
  const { t } = useTranslation('chat');
  const company = useAppStore((s) => s.tenant?.name) || t('companyLower');
  const { person } = props;
  const row = (label: string, value: string) => (
    <div className={styles.profileCard}>
      <span className={styles.label}>{label}</span>
      <span className={cx('selectable', styles.grow2)}>{value || '—'}</span>
    </div>
  );
  return (
    <div className={styles.profileCard2} data-testid="profile-card">
      <div className={styles.column}>
        <PresenceAvatar
          userId={person.userId}
          initials={str(person.initials) || '?'}
          imageUrl={person.avatarUrl ?? null}
          size={72}
          online={person.online}
          status={person.status}
          dotBg={colourVars.chat}
        />
        <div className={styles.name2}>{person.name}</div>
        <div className={styles.note2}>{str(person.title)}</div>
        {person.statusMessage && <div className={styles.note2}>“{person.statusMessage}”</div>}
      </div>
      {row(t('profile.email'), str(person.email))}
      {row(t('profile.ext'), str(person.ext))}
      {row(t('profile.department'), str(person.dept))}
      {row(t('profile.location'), str(person.loc))}
      <div className={styles.row} {...buttonProps(() => void openSharedMedia(person.userId))}>
        <FolderOpen size={15} aria-hidden="true" /> {t('directory.sharedMedia')}
      </div>
      <div className={styles.row2}>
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
      <div className={styles.note3}>{t('directory.managedBy', { sirket: company })}</div>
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
          <span className={styles.box} {...buttonProps(() => void refreshDirectory().catch(() => {}))}>
            {t('common:retry')}
          </span>
        </>
      );
    else if (dirState === 'loading') empty = t('directory.loading');
    else empty = t('directory.empty');
  }
  return (
    <div className={styles.directoryTab} data-testid="directory-tab">
      <SidePanel>
        <div className={styles.title}>{t('directory.title')}</div>
        <SearchField value={query} onChange={setQuery} placeholder={t('directory.searchPlaceholder')} />
        <div className={styles.dirList} data-qa="dir-list">
          {empty ? (
            <EmptyPane role="status">{empty}</EmptyPane>
          ) : (
            <Virtuoso
              style={{ height: '100%' }}
              data={people}
              computeItemKey={(_, p) => p.userId}
              itemContent={(_, person) => (
                <DirectoryRow
                  person={person}
                  selected={person.userId === dirSel}
                  onMenu={(x, y) => setMenu({ person, x, y })}
                />
              )}
            />
          )}
        </div>
        <div className={styles.note4}>{t('directory.footer', { sirket: company })}</div>
      </SidePanel>
      <div className={styles.row3}>
        {chosen ? (
          <ProfileCard person={chosen} />
        ) : (
          <div className={styles.column2}>
            <LogoMark colour={colourVars.brand} size={44} />
            <div className={styles.title2}>{t('directory.pickPerson')}</div>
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
