// The 300 px panel at the right of the chat: its info, its tasks, its members and its shared
// media, files and links.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { MoreHorizontal, Pencil, UserPlus, X } from 'lucide-react';
import {
  ContextMenu,
  MenuRow,
  PresenceAvatar,
  SidePanel,
  TextInput,
  Toggle,
  buttonProps,
  useFocusReturn,
  usePanelFocus,
  useTabKeys,
} from '../../ui/components';
import { askConfirm, openDialog, showToast, useAppStore, type ChatItem, type DetailTab } from '../../store';
import { api, ApiError, claimContext } from '../../session';
import { invoke } from '../../platform/native';
import { i18n } from '../../i18n';
import {
  deleteChat,
  demoteGroupAdmin,
  fetchMembers,
  initialsOf,
  isChatMuted,
  leaveGroup,
  listTime,
  makeGroupAdmin,
  openChatWithPerson,
  removeGroupMember,
  renameGroup,
  setMuteDuration,
  uiLocale,
  useFaces,
} from '../../conversations';
import { AvatarPicker, openDirectoryProfile, removeGroupAvatar, updateGroupAvatar } from '../directory';
import { ConvTasksPanel, tasksOn } from '../tasks';
import { linksOf, setDetail, setDetailActiveTab, takeDetailInitialTab } from './search';
import { GalleryFileRow, GalleryTile, toGalleryItem, type GalleryItem } from './Gallery';
import { colourVars } from '../../ui/theme';
import styles from './DetailPanel.module.css';

type Rec = Record<string, unknown>;
type Segment = 'media' | 'file' | 'links';
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const NO_MSGS: never[] = [];

interface Gallery {
  items: GalleryItem[];
  cursor: string | null;
  loaded: boolean;
}

/** The toast of a refused rename: the server's reason, or the connection. */
function renameFailureText(error: unknown): string {
  if (error instanceof ApiError) return `${i18n.t('errors:renameGroupPrefix')}${error.message}`;
  return i18n.t('errors:renameGroupOffline');
}

export function DetailPanel(props: { chat: ChatItem }) {
  const { t } = useTranslation('common');
  const { chat } = props;
  const group = chat.type === 'group';
  const withTasks = useAppStore((s) => tasksOn(s));
  const initial = useAppStore((s) => s.detailInitialTab);
  const nonce = useAppStore((s) => s.detailTabNonce);
  const members = useAppStore((s) => s.groupMembers[chat.id]);
  const peer = useAppStore((s) => s.directory.find((d) => d.userId === chat.peerUserId));
  const peerPresence = useAppStore((s) => (chat.peerUserId ? s.presence[chat.peerUserId] : undefined));
  const admin = group && chat.myRole === 'admin';
  const [tab, setTab] = useState<DetailTab>('info');
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(chat.name);
  useEffect(() => {
    const wanted = initial && (initial !== 'tasks' || withTasks) ? initial : 'info';
    setTab(wanted);
    // The tab asked for is used once: the next chat opens on its info again.
    if (initial) takeDetailInitialTab();
    setRenaming(false);
    setName(chat.name);
    if (group) void fetchMembers(chat.id).catch(() => {});
    // A new chat, or a new name, starts the panel afresh.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chat.id, chat.name]);
  useEffect(() => {
    if (!nonce || !initial) return;
    setTab(initial !== 'tasks' || withTasks ? initial : 'info');
    // Forced on a panel already open, the tab is used up all the same: the next chat opens on its info.
    takeDetailInitialTab();
    // Only a raised nonce forces the tab.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nonce]);
  useEffect(() => {
    if (tab === 'tasks' && !withTasks) setTab('info');
  }, [tab, withTasks]);
  useEffect(() => {
    setDetailActiveTab(tab);
  }, [tab]);
  useEffect(() => () => setDetailActiveTab(null), []);
  const tabs: Array<[DetailTab, string]> = [
    ['info', t('detail.tabInfo')],
    ...(withTasks ? [['tasks', i18n.t('chat:tasks.title')] as [DetailTab, string]] : []),
    ...(group ? [['members', t('detail.tabMembers')] as [DetailTab, string]] : []),
    ['media', t('detail.tabMedia')],
  ];
  const tabKeys = useTabKeys(
    tabs.map(([key]) => key),
    tab,
    setTab,
  );
  // The panel takes focus on its heading; focus that was in the panel goes back where it was
  // before the panel opened.
  const panel = useRef<HTMLElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  useFocusReturn(panel);
  usePanelFocus(panel, heading);
  const subtitle = group
    ? t('groupMembersCount', { uye: chat.members ?? members?.length ?? '—' })
    : [
        str(peer?.title),
        (peerPresence?.statusMessage || peer?.statusMessage) &&
          `“${peerPresence?.statusMessage || peer?.statusMessage}”`,
      ]
        .filter(Boolean)
        .join(' · ');
  // The chat the panel shows now: a refused rename puts the old name back only into its own
  // group's field, never into the field of the group shown since.
  const shownChat = useRef(chat);
  shownChat.current = chat;
  const saveName = () => {
    const next = name.trim();
    setRenaming(false);
    if (!next || next === chat.name) {
      setName(chat.name);
      return;
    }
    const asked = claimContext(() => shownChat.current.id);
    void renameGroup(chat.id, next).catch((error: unknown) => {
      if (!asked.alive) return;
      showToast(renameFailureText(error));
      if (asked.current) setName(shownChat.current.name);
    });
  };
  return (
    <SidePanel ref={panel} as="aside" side="right" data-testid="detail-panel" aria-labelledby="detail-panel-title">
      <div className={styles.head}>
        {/* Focused only to start reading here; it is no control, so it draws no outline. */}
        <h2 ref={heading} id="detail-panel-title" tabIndex={-1} className={styles.headTitle}>
          {t('detail.title')}
        </h2>
        <span {...buttonProps(() => setDetail(false), t('close'))} className={styles.iconButton}>
          <X size={16} aria-hidden="true" />
        </span>
      </div>
      <div className={styles.identity}>
        {admin ? (
          <GroupPhoto chat={chat} />
        ) : (
          <PresenceAvatar
            userId={chat.peerUserId ?? ''}
            initials={chat.initials}
            size={64}
            group={group}
            imageUrl={group ? chat.avatarUrl : (peer?.avatarUrl ?? chat.avatarUrl)}
            online={chat.online}
            status={chat.status}
            dotBg={colourVars.panel}
          />
        )}
        {renaming ? (
          <TextInput
            autoFocus
            value={name}
            aria-label={t('newGroup.groupNameLabel')}
            onChange={(e) => setName(e.target.value)}
            onBlur={saveName}
            onKeyDown={(e) => {
              if (e.key === 'Enter') saveName();
              if (e.key === 'Escape') {
                e.stopPropagation();
                setName(chat.name);
                setRenaming(false);
              }
            }}
            className={styles.nameField}
          />
        ) : (
          <div className={styles.name}>
            {chat.name}
            {admin && (
              <span
                {...buttonProps(() => setRenaming(true), t('newGroup.groupNameLabel'))}
                className={styles.iconButton}
              >
                <Pencil size={13} aria-hidden="true" />
              </span>
            )}
          </div>
        )}
        {subtitle && <div className={styles.subtitle}>{subtitle}</div>}
      </div>
      <div
        ref={tabKeys.ref}
        role="tablist"
        aria-label={t('chat:action.details')}
        onKeyDown={tabKeys.onKeyDown}
        className={styles.tabs}
      >
        {tabs.map(([key, label]) => (
          <span
            key={key}
            {...buttonProps(() => setTab(key))}
            {...tabKeys.tabProps(key)}
            role="tab"
            aria-selected={tab === key}
            className={styles.tab}
          >
            {label}
          </span>
        ))}
      </div>
      <div className={styles.body}>
        {tab === 'info' && <InfoTab chat={chat} />}
        {tab === 'tasks' && withTasks && <ConvTasksPanel chat={chat} />}
        {tab === 'members' && group && <MembersTab chat={chat} admin={admin} />}
        {tab === 'media' && <MediaTab key={chat.id} chat={chat} />}
      </div>
    </SidePanel>
  );
}

/** A group administrator's avatar: a click chooses a new photo; an existing one can be removed. */
function GroupPhoto(props: { chat: ChatItem }) {
  const { t } = useTranslation('common');
  const { chat } = props;
  const [removing, setRemoving] = useState(false);
  return (
    <>
      <AvatarPicker
        badge={22}
        label={t('detail.changeGroupPhoto')}
        onFile={(file) => updateGroupAvatar(chat.id, file)}
        testId="group-photo"
      >
        <PresenceAvatar
          userId=""
          initials={chat.initials}
          size={64}
          group
          imageUrl={chat.avatarUrl}
          dotBg={colourVars.panel}
        />
      </AvatarPicker>
      {chat.avatarUrl && (
        <span
          {...buttonProps(() => {
            if (removing) return;
            setRemoving(true);
            void removeGroupAvatar(chat.id).finally(() => setRemoving(false));
          })}
          className={styles.removePhoto}
        >
          {t('detail.removePhoto')}
        </span>
      )}
    </>
  );
}

function InfoTab(props: { chat: ChatItem }) {
  const { t } = useTranslation('common');
  const { chat } = props;
  const peer = useAppStore((s) => s.directory.find((d) => d.userId === chat.peerUserId));
  const group = chat.type === 'group';
  const row = (label: string, value: unknown) => (
    <div className={styles.row}>
      <span className={styles.rowLabel}>{label}</span>
      <span className={styles.rowValue}>{str(value) || '—'}</span>
    </div>
  );
  const muted = isChatMuted(chat);
  return (
    <div>
      {!group && peer && (
        <div className={styles.card}>
          {row(t('detail.rowEmail'), peer.email)}
          {row(t('detail.rowExt'), peer.ext)}
          {row(t('detail.rowDept'), peer.dept)}
        </div>
      )}
      <div className={styles.muteCard}>
        <span className={styles.muteLabel}>{t('detail.mute')}</span>
        <Toggle
          on={muted}
          label={t('detail.mute')}
          onChange={(on) => void setMuteDuration(chat.id, on ? 'forever' : 'off')}
        />
      </div>
      {!group && chat.peerUserId && (
        <div {...buttonProps(() => openDirectoryProfile(chat.peerUserId!))} className={styles.profileLink}>
          {t('detail.viewDirectoryProfile')}
        </div>
      )}
      <div className={styles.leave}>
        <span
          {...buttonProps(() =>
            askConfirm(
              group
                ? {
                    title: t('detail.leaveGroupTitle'),
                    body: t('detail.leaveGroupBody', { grup: chat.name }),
                    actionLabel: t('detail.leaveGroup'),
                    onConfirm: () => void leaveGroup(chat.id).catch(() => {}),
                  }
                : {
                    title: t('detail.deleteChatTitle'),
                    body: t('detail.deleteChatBody', { ad: chat.name }),
                    actionLabel: t('detail.deleteChat'),
                    onConfirm: () => void deleteChat(chat.id).catch(() => {}),
                  },
            ),
          )}
          className={styles.leaveAction}
        >
          {group ? t('detail.leaveGroup') : t('detail.deleteChat')}
        </span>
        <div className={styles.leaveNote}>{group ? t('detail.leaveGroupNote') : t('detail.deleteChatNote')}</div>
      </div>
    </div>
  );
}

function MembersTab(props: { chat: ChatItem; admin: boolean }) {
  const { t } = useTranslation('common');
  const { chat, admin } = props;
  const members = useAppStore((s) => s.groupMembers[chat.id]);
  const directory = useAppStore((s) => s.directory);
  const myId = useAppStore((s) => s.me?.userId);
  const faces = useFaces();
  const [menu, setMenu] = useState<{ member: Rec; x: number; y: number } | null>(null);
  const count = members?.length ?? chat.members ?? 0;
  const open = (member: Rec, x: number, y: number) => {
    if (admin && member.userId !== myId) setMenu({ member, x, y });
  };
  const act = (run: () => Promise<unknown>) => {
    setMenu(null);
    void run().catch(() => {});
  };
  return (
    <div className={styles.members}>
      <div {...buttonProps(() => openDialog('addmembers'))} className={`chatRow ${styles.addMember}`}>
        <UserPlus size={16} aria-hidden="true" /> {t('detail.addMember')}
      </div>
      <div className={styles.membersHead}>
        {t('detail.tabMembers').toLocaleUpperCase(uiLocale())} · {count}
      </div>
      {!members && <div className={styles.membersLoading}>{t('detail.membersLoading')}</div>}
      {members?.map((m) => {
        const id = str(m.userId);
        const person = directory.find((d) => d.userId === id);
        const name = str(m.name) || str(person?.name);
        return (
          <div
            key={id}
            data-qa="member-row"
            className={`chatRow ${styles.member}`}
            onContextMenu={(e) => {
              e.preventDefault();
              open(m, e.clientX, e.clientY);
            }}
          >
            <PresenceAvatar
              userId={id}
              initials={initialsOf(name)}
              size={32}
              imageUrl={str(m.avatarUrl) || faces.person(id)}
              online={person?.online}
              status={person?.status}
            />
            <div className={styles.memberText}>
              <div className={styles.memberName}>
                {name}
                {id === myId ? ` (${t('detail.you').toLocaleLowerCase(uiLocale())})` : ''}
              </div>
              <div className={styles.memberTitle}>{str(m.title) || str(person?.title)}</div>
            </div>
            {m.role === 'admin' && (
              <span className={styles.adminBadge}>{t('detail.adminBadge').toLocaleLowerCase(uiLocale())}</span>
            )}
            {admin && id !== myId && (
              <span
                {...buttonProps(() => setMenu({ member: m, x: 200, y: 200 }), t('detail.memberActions'))}
                onClick={(e) => open(m, e.clientX, e.clientY)}
                className={styles.iconButton}
              >
                <MoreHorizontal size={15} aria-hidden="true" />
              </span>
            )}
          </div>
        );
      })}
      {admin && <div className={styles.memberHint}>{t('detail.memberHint')}</div>}
      {menu && (
        <ContextMenu position={menu} onClose={() => setMenu(null)}>
          <MenuRow
            label={t('detail.viewProfile')}
            onPress={() => {
              setMenu(null);
              openDirectoryProfile(str(menu.member.userId));
            }}
          />
          <MenuRow
            label={t('detail.sendMessage')}
            onPress={() => act(() => openChatWithPerson(str(menu.member.userId)))}
          />
          {menu.member.role === 'admin' ? (
            <MenuRow
              label={t('detail.removeAdmin')}
              onPress={() => act(() => demoteGroupAdmin(chat.id, str(menu.member.userId)))}
            />
          ) : (
            <MenuRow
              label={t('detail.makeAdmin')}
              onPress={() => act(() => makeGroupAdmin(chat.id, str(menu.member.userId)))}
            />
          )}
          <MenuRow
            danger
            label={t('detail.removeMember')}
            onPress={() => {
              const member = menu.member;
              setMenu(null);
              askConfirm({
                title: t('detail.removeMemberTitle', { ad: str(member.name) }),
                body: t('detail.removeMemberBody'),
                actionLabel: t('detail.removeMember'),
                onConfirm: () => void removeGroupMember(chat.id, str(member.userId)).catch(() => {}),
              });
            }}
          />
        </ContextMenu>
      )}
    </div>
  );
}

function MediaTab(props: { chat: ChatItem }) {
  const { t } = useTranslation('common');
  const { chat } = props;
  const msgs = useAppStore((s) => s.msgs[chat.id] ?? NO_MSGS);
  const [segment, setSegment] = useState<Segment>('media');
  const [pages, setPages] = useState<Record<string, Gallery>>({});
  const [loading, setLoading] = useState(false);
  const links = useMemo(() => linksOf(msgs), [msgs]);
  // The tab is mounted per chat (keyed by its id): an answer for another chat lands nowhere.
  const load = async (type: 'media' | 'file', more: boolean) => {
    if (loading) return;
    setLoading(true);
    const before = pages[type];
    try {
      const reply = await api.gallery(chat.id, type, more ? before?.cursor : undefined, 50);
      const known = new Set((more ? (before?.items ?? []) : []).map((x) => x.fileId));
      const fresh = ((reply.items ?? []) as Rec[]).map(toGalleryItem);
      const items = [
        ...(more ? (before?.items ?? []) : []),
        ...fresh.filter((x): x is GalleryItem => x !== null && !known.has(x.fileId)),
      ];
      setPages((p) => ({ ...p, [type]: { items, cursor: reply.nextCursor ?? null, loaded: true } }));
    } catch {
      setPages((p) => ({ ...p, [type]: { items: before?.items ?? [], cursor: null, loaded: true } }));
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => {
    if (segment !== 'links' && !pages[segment]) void load(segment, false);
    // A segment loads its first page when first shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [segment, pages]);
  const page = segment === 'links' ? null : pages[segment];
  const segs: Array<[Segment, string]> = [
    ['media', t('detail.segMedia')],
    ['file', t('detail.segFiles')],
    ['links', t('detail.segLinks')],
  ];
  const openLink = (href: string) =>
    void invoke('plugin:opener|open_url', { url: href }).catch(() => showToast(i18n.t('errors:linkOpenFailed')));
  return (
    <div className={styles.media}>
      <div className={styles.segments}>
        {segs.map(([key, label]) => (
          <span
            key={key}
            {...buttonProps(() => setSegment(key))}
            aria-pressed={segment === key}
            className={styles.segment}
          >
            {label}
          </span>
        ))}
      </div>
      {segment !== 'links' && !page?.loaded && <div className={styles.loading}>{t('loading')}</div>}
      {segment === 'media' && page?.loaded && page.items.length === 0 && <Empty text={t('detail.emptyMedia')} />}
      {segment === 'file' && page?.loaded && page.items.length === 0 && <Empty text={t('detail.emptyFiles')} />}
      {segment === 'media' && page && page.items.length > 0 && (
        <div data-qa="gallery-grid" className={styles.grid}>
          {page.items.map((item) => (
            <GalleryTile key={item.fileId} item={item} />
          ))}
        </div>
      )}
      {segment === 'file' && page?.items.map((item) => <GalleryFileRow key={item.fileId} item={item} />)}
      {page?.cursor && (
        <div {...buttonProps(() => void load(segment as 'media' | 'file', true))} className={styles.more}>
          {/* The files segment's load-more row keeps its Turkish wording in every language. */}
          {segment === 'file'
            ? loading
              ? 'Yükleniyor…'
              : 'Daha fazla göster'
            : loading
              ? t('loading')
              : t('loadMore')}
        </div>
      )}
      {segment === 'links' && links.length === 0 && <Empty text={t('detail.emptyLinks')} />}
      {segment === 'links' &&
        links.map((link, i) => (
          <div
            key={`${link.msgId}-${i}`}
            data-qa="detail-link"
            {...buttonProps(() => openLink(link.href))}
            className={styles.link}
          >
            <div className={styles.linkUrl}>{link.url}</div>
            <div className={styles.linkTime}>{listTime(link.sentAt)}</div>
          </div>
        ))}
    </div>
  );
}

function Empty(props: { text: string }) {
  return <div className={styles.empty}>{props.text}</div>;
}
