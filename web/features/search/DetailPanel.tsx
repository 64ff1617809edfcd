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
  Toggle,
  buttonProps,
  useFocusReturn,
  usePanelFocus,
  useTabKeys,
} from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { askConfirm, openDialog, showToast, useAppStore, type ChatItem, type DetailTab } from '../../store';
import { api } from '../../session';
import { invoke } from '../../platform/native';
import { i18n } from '../../i18n';
import {
  deleteChat,
  demoteGroupAdmin,
  fetchMembers,
  isChatMuted,
  leaveGroup,
  listTime,
  makeGroupAdmin,
  openChatWithPerson,
  removeGroupMember,
  renameGroup,
  setMuteDuration,
  uiLocale,
} from '../../conversations';
import { AvatarPicker, openDirectoryProfile, removeGroupAvatar, updateGroupAvatar } from '../directory';
import { ConvTasksPanel, tasksOn } from '../tasks';
import { linksOf, setDetail, setDetailActiveTab, takeDetailInitialTab } from './search';
import { GalleryFileRow, GalleryTile, toGalleryItem, type GalleryItem } from './Gallery';

type Rec = Record<string, unknown>;
type Segment = 'media' | 'file' | 'links';
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const NO_MSGS: never[] = [];

interface Gallery {
  items: GalleryItem[];
  cursor: string | null;
  loaded: boolean;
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
  const saveName = () => {
    const next = name.trim();
    setRenaming(false);
    if (next && next !== chat.name) void renameGroup(chat.id, next).catch(() => setName(chat.name));
    else setName(chat.name);
  };
  return (
    <SidePanel ref={panel} as="aside" side="right" data-testid="detail-panel" aria-labelledby="detail-panel-title">
      <div style={{ display: 'flex', alignItems: 'center', padding: '14px 14px 6px' }}>
        {/* Focused only to start reading here; it is no control, so it draws no outline. */}
        <h2
          ref={heading}
          id="detail-panel-title"
          tabIndex={-1}
          style={{ flex: 1, fontSize: 14, fontWeight: 600, outline: 'none' }}
        >
          {t('detail.title')}
        </h2>
        <span
          {...buttonProps(() => setDetail(false), t('close'))}
          style={{ display: 'inline-flex', color: colourVars.muted, cursor: 'pointer' }}
        >
          <X size={16} aria-hidden="true" />
        </span>
      </div>
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 4, padding: '8px 16px 12px' }}>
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
          <input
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
            style={{
              marginTop: 6,
              width: '100%',
              boxSizing: 'border-box',
              height: 30,
              padding: '0 8px',
              borderRadius: 6,
              border: `0.5px solid ${colourVars.border}`,
              background: colourVars.input,
              color: colourVars.text,
              fontSize: 14,
              fontFamily: 'inherit',
              textAlign: 'center',
            }}
          />
        ) : (
          <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginTop: 6, fontSize: 15, fontWeight: 600 }}>
            {chat.name}
            {admin && (
              <span
                {...buttonProps(() => setRenaming(true), t('newGroup.groupNameLabel'))}
                style={{ display: 'inline-flex', color: colourVars.muted, cursor: 'pointer' }}
              >
                <Pencil size={13} aria-hidden="true" />
              </span>
            )}
          </div>
        )}
        {subtitle && <div style={{ fontSize: 12, color: colourVars.text2, textAlign: 'center' }}>{subtitle}</div>}
      </div>
      <div
        ref={tabKeys.ref}
        role="tablist"
        onKeyDown={tabKeys.onKeyDown}
        style={{ display: 'flex', gap: 2, padding: '0 10px', borderBottom: `0.5px solid ${colourVars.border}` }}
      >
        {tabs.map(([key, label]) => (
          <span
            key={key}
            {...buttonProps(() => setTab(key))}
            {...tabKeys.tabProps(key)}
            role="tab"
            aria-selected={tab === key}
            style={{
              flex: 1,
              textAlign: 'center',
              padding: '8px 4px',
              fontSize: 12.5,
              cursor: 'pointer',
              color: tab === key ? colourVars.brand : colourVars.text2,
              fontWeight: tab === key ? 600 : 400,
              borderBottom: `2px solid ${tab === key ? colourVars.brand : 'transparent'}`,
            }}
          >
            {label}
          </span>
        ))}
      </div>
      <div style={{ flex: 1, overflowY: 'auto', minHeight: 0 }}>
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
          style={{ fontSize: 12, color: colourVars.danger, cursor: 'pointer', marginTop: 4 }}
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
  const card = {
    margin: '12px 14px',
    padding: '4px 12px',
    borderRadius: 10,
    background: colourVars.win,
    border: `0.5px solid ${colourVars.border}`,
  } as const;
  const row = (label: string, value: unknown) => (
    <div
      style={{ display: 'flex', padding: '8px 0', fontSize: 12.5, borderBottom: `0.5px solid ${colourVars.border}` }}
    >
      <span style={{ width: 80, color: colourVars.text2 }}>{label}</span>
      <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis' }}>{str(value) || '—'}</span>
    </div>
  );
  const muted = isChatMuted(chat);
  return (
    <div>
      {!group && peer && (
        <div style={card}>
          {row(t('detail.rowEmail'), peer.email)}
          {row(t('detail.rowExt'), peer.ext)}
          {row(t('detail.rowDept'), peer.dept)}
        </div>
      )}
      <div style={{ ...card, display: 'flex', alignItems: 'center', padding: '10px 12px' }}>
        <span style={{ flex: 1, fontSize: 13 }}>{t('detail.mute')}</span>
        <Toggle
          on={muted}
          label={t('detail.mute')}
          onChange={(on) => void setMuteDuration(chat.id, on ? 'forever' : 'off')}
        />
      </div>
      {!group && chat.peerUserId && (
        <div
          {...buttonProps(() => openDirectoryProfile(chat.peerUserId!))}
          style={{ margin: '0 14px', padding: '8px 0', fontSize: 13, color: colourVars.brand, cursor: 'pointer' }}
        >
          {t('detail.viewDirectoryProfile')}
        </div>
      )}
      <div style={{ margin: '14px 14px 4px' }}>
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
          style={{ fontSize: 13, color: colourVars.danger, cursor: 'pointer', fontWeight: 500 }}
        >
          {group ? t('detail.leaveGroup') : t('detail.deleteChat')}
        </span>
        <div style={{ fontSize: 11.5, color: colourVars.muted, marginTop: 4 }}>
          {group ? t('detail.leaveGroupNote') : t('detail.deleteChatNote')}
        </div>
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
    <div style={{ padding: '8px 0' }}>
      <div
        {...buttonProps(() => openDialog('addmembers'))}
        className="chatRow"
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          padding: '8px 14px',
          cursor: 'pointer',
          color: colourVars.brand,
          fontSize: 13,
        }}
      >
        <UserPlus size={16} aria-hidden="true" /> {t('detail.addMember')}
      </div>
      <div style={{ padding: '8px 14px 4px', fontSize: 11, fontWeight: 600, color: colourVars.text2 }}>
        {t('detail.tabMembers').toLocaleUpperCase(uiLocale())} · {count}
      </div>
      {!members && (
        <div style={{ padding: '8px 14px', fontSize: 12.5, color: colourVars.text2 }}>{t('detail.membersLoading')}</div>
      )}
      {members?.map((m) => {
        const id = str(m.userId);
        const person = directory.find((d) => d.userId === id);
        return (
          <div
            key={id}
            data-qa="member-row"
            className="chatRow"
            onContextMenu={(e) => {
              e.preventDefault();
              open(m, e.clientX, e.clientY);
            }}
            style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '6px 14px' }}
          >
            <PresenceAvatar
              userId={id}
              initials={str(person?.initials) || '?'}
              size={32}
              imageUrl={str(m.avatarUrl) || (person?.avatarUrl ?? null)}
              online={person?.online}
              status={person?.status}
            />
            <div style={{ flex: 1, minWidth: 0 }}>
              <div style={{ fontSize: 13 }}>
                {str(m.name) || person?.name}
                {id === myId ? ` (${t('detail.you').toLocaleLowerCase(uiLocale())})` : ''}
              </div>
              <div style={{ fontSize: 11.5, color: colourVars.text2 }}>{str(m.title) || str(person?.title)}</div>
            </div>
            {m.role === 'admin' && (
              <span style={{ fontSize: 11, color: colourVars.brand }}>
                {t('detail.adminBadge').toLocaleLowerCase(uiLocale())}
              </span>
            )}
            {admin && id !== myId && (
              <span
                {...buttonProps(() => setMenu({ member: m, x: 200, y: 200 }), t('detail.memberActions'))}
                onClick={(e) => open(m, e.clientX, e.clientY)}
                style={{ display: 'inline-flex', color: colourVars.muted, cursor: 'pointer' }}
              >
                <MoreHorizontal size={15} aria-hidden="true" />
              </span>
            )}
          </div>
        );
      })}
      {admin && (
        <div style={{ padding: '10px 14px', fontSize: 11.5, color: colourVars.muted }}>{t('detail.memberHint')}</div>
      )}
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
    <div style={{ padding: '10px 12px' }}>
      <div
        style={{ display: 'flex', gap: 4, padding: 3, borderRadius: 9, background: colourVars.input, marginBottom: 10 }}
      >
        {segs.map(([key, label]) => (
          <span
            key={key}
            {...buttonProps(() => setSegment(key))}
            aria-pressed={segment === key}
            style={{
              flex: 1,
              textAlign: 'center',
              padding: '5px 0',
              borderRadius: 7,
              fontSize: 12,
              cursor: 'pointer',
              background: segment === key ? colourVars.win : 'transparent',
              color: segment === key ? colourVars.text : colourVars.text2,
              fontWeight: segment === key ? 600 : 400,
            }}
          >
            {label}
          </span>
        ))}
      </div>
      {segment !== 'links' && !page?.loaded && (
        <div style={{ fontSize: 12.5, color: colourVars.text2, padding: 8 }}>{t('loading')}</div>
      )}
      {segment === 'media' && page?.loaded && page.items.length === 0 && <Empty text={t('detail.emptyMedia')} />}
      {segment === 'file' && page?.loaded && page.items.length === 0 && <Empty text={t('detail.emptyFiles')} />}
      {segment === 'media' && page && page.items.length > 0 && (
        <div data-qa="gallery-grid" style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 4 }}>
          {page.items.map((item) => (
            <GalleryTile key={item.fileId} item={item} />
          ))}
        </div>
      )}
      {segment === 'file' && page?.items.map((item) => <GalleryFileRow key={item.fileId} item={item} />)}
      {page?.cursor && (
        <div
          {...buttonProps(() => void load(segment as 'media' | 'file', true))}
          style={{ textAlign: 'center', padding: 10, fontSize: 12.5, color: colourVars.brand, cursor: 'pointer' }}
        >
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
            style={{ padding: '8px 4px', borderBottom: `0.5px solid ${colourVars.border}`, cursor: 'pointer' }}
          >
            <div
              style={{
                fontSize: 12.5,
                color: colourVars.link,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
              }}
            >
              {link.url}
            </div>
            <div style={{ fontSize: 11, color: colourVars.text2 }}>{listTime(link.sentAt)}</div>
          </div>
        ))}
    </div>
  );
}

function Empty(props: { text: string }) {
  return (
    <div style={{ padding: '20px 8px', textAlign: 'center', fontSize: 12.5, color: colourVars.text2 }}>
      {props.text}
    </div>
  );
}
