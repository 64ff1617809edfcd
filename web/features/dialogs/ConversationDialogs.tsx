// The main window's dialogs that start or change conversations: new chat (direct, my notes or a
// new group), forward, add members, and the notice that deleted chats moved to the archive.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertCircle, Archive, ArrowRight, NotebookPen, Send, Users, X } from 'lucide-react';
import {
  Avatar,
  Button,
  DialogHeader,
  EmptyPane,
  Modal,
  NoticeHead,
  SearchField,
  TextInput,
  buttonProps,
  useEscape,
  cx,
} from '../../ui/components';
import { closeDialog, useAppStore, type DirectoryEntry } from '../../store';
import { ApiError } from '../../session';
import { i18n } from '../../i18n';
import {
  addGroupMembers,
  clearArchiveNotice,
  createGroup,
  ensureChatWithPerson,
  fetchMembers,
  forwardTo,
  initialsOf,
  openChatWithPerson,
  openSelfChat,
  setArchivedView,
  uiLocale,
  useFaces,
} from '../../conversations';
import { Footer } from './DialogFrame';
import { CheckMark, PersonPick, nameMatches, str } from './PersonPick';
import styles from './ConversationDialogs.module.css';

const close = () => closeDialog();
const firstName = (name: unknown) => str(name).trim().split(/\s+/)[0] ?? '';
const upper = (text: string) => text.toLocaleUpperCase(uiLocale());

function toggled(list: readonly string[], id: string): string[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

function ScrollList(props: { max: number; children?: React.ReactNode }) {
  return (
    <div className={styles.scrollList} style={{ maxHeight: props.max }}>
      {props.children}
    </div>
  );
}

// ---- new chat ----

export function NewChatDialog() {
  const { t } = useTranslation('common');
  const directory = useAppStore((s) => s.directory);
  const me = useAppStore((s) => s.me);
  const selfDmUnavailable = useAppStore((s) => s.selfDmUnavailable);
  const [step, setStep] = useState<'pick' | 'members' | 'info'>('pick');
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<string[]>([]);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEscape(close);
  const people = useMemo(() => directory.filter((d) => nameMatches(d.name, query)), [directory, query]);
  const byId = (id: string) => directory.find((d) => d.userId === id);
  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || creating) return;
    setCreating(true);
    setError(null);
    try {
      await createGroup(trimmed, chosen);
    } catch (e) {
      setError(e instanceof ApiError ? e.message : i18n.t('errors:groupCreateFailed'));
    } finally {
      setCreating(false);
    }
  };
  const title =
    step === 'pick'
      ? t('newGroup.newChat')
      : step === 'members'
        ? `${t('newGroup.pickMembers')}${chosen.length ? ` · ${chosen.length}` : ''}`
        : t('newGroup.groupInfo');
  const back = step === 'members' ? () => setStep('pick') : step === 'info' ? () => setStep('members') : undefined;
  return (
    <Modal onClose={close} label={title}>
      <DialogHeader title={title} onBack={back} onClose={close} />
      <div className={styles.steps} data-testid="newchat-dialog">
        {step === 'pick' && (
          <>
            <SearchField value={query} onChange={setQuery} />
            <div
              {...buttonProps(() => {
                setQuery('');
                setStep('members');
              })}
              className={cx('chatRow', styles.option)}
            >
              <span className={styles.groupIcon}>
                <Users size={17} aria-hidden="true" />
              </span>
              <span className={styles.optionTitle}>{t('newGroup.newGroup')}</span>
            </div>
            {me && !selfDmUnavailable && (
              <div {...buttonProps(() => void openSelfChat())} className={cx('chatRow', styles.option)}>
                {me.avatarUrl ? (
                  <Avatar initials={initialsOf(me.name)} size={36} imageUrl={me.avatarUrl} />
                ) : (
                  <span className={styles.notesIcon}>
                    <NotebookPen size={16} aria-hidden="true" />
                  </span>
                )}
                <div>
                  <div className={styles.optionTitle}>{t('newGroup.selfNoteTitle')}</div>
                  <div className={styles.optionSub}>{t('newGroup.selfNoteSub')}</div>
                </div>
              </div>
            )}
            <ScrollList max={320}>
              {people.map((p) => (
                <PersonPick
                  key={p.userId}

                  person={p}
                  onPress={() => void openChatWithPerson(p.userId)}
                  trailing={<ArrowRight size={14} className={styles.arrow} aria-hidden="true" />}
                />
              ))}
              {people.length === 0 && <EmptyPane space={18}>{t('newGroup.emptyDirectory')}</EmptyPane>}
            </ScrollList>
          </>
        )}
        {step === 'members' && (
          <>
            {chosen.length > 0 && (
              <div className={styles.chosenChips}>
                {chosen.map((id) => {
                  const p = byId(id);
                  return (
                    <span className={styles.chosenChip} key={id}>
                      <span className={styles.chosenInitials}>{str(p?.initials) || initialsOf(p?.name)}</span>
                      {firstName(p?.name)}
                      <span
                        className={styles.chipRemove}
                        {...buttonProps(() => setChosen(toggled(chosen, id)), t('close'))}
                      >
                        <X size={12} aria-hidden="true" />
                      </span>
                    </span>
                  );
                })}
              </div>
            )}
            <SearchField value={query} onChange={setQuery} />
            <ScrollList max={270}>
              {people.map((p) => (
                <PersonPick
                  key={p.userId}

                  person={p}
                  checkFirst
                  on={chosen.includes(p.userId)}
                  onPress={() => setChosen(toggled(chosen, p.userId))}
                />
              ))}
              {people.length === 0 && <EmptyPane space={18}>{t('newGroup.emptyDirectory')}</EmptyPane>}
            </ScrollList>
            <Footer>
              <Button label={t('next')} disabled={chosen.length === 0} onClick={() => setStep('info')} />
            </Footer>
          </>
        )}
        {step === 'info' && (
          <>
            <div className={styles.groupInfo}>
              <span className={styles.groupBadge}>
                {name.trim() ? (
                  Array.from(name.trim()).slice(0, 2).join('').toLocaleUpperCase('tr-TR')
                ) : (
                  <Users size={24} aria-hidden="true" />
                )}
              </span>
              <label className={styles.nameLabel}>
                {t('newGroup.groupNameLabel')}
                <TextInput
                  className={styles.nameInput}
                  autoFocus
                  value={name}
                  placeholder={t('newGroup.groupNamePlaceholder')}
                  onChange={(e) => setName(e.target.value)}
                  onKeyDown={(e) => e.key === 'Enter' && void create()}
                />
              </label>
            </div>
            <div className={styles.membersHeading}>
              {upper(t('membersLabel'))} · {chosen.length + 1}
            </div>
            <div className={styles.memberTiles}>
              {me && <Tile initials={initialsOf(me.name)} label={t('newGroup.you')} imageUrl={me.avatarUrl ?? null} />}
              {chosen.map((id) => {
                const p = byId(id);
                return (
                  <Tile
                    key={id}

                    initials={str(p?.initials) || initialsOf(p?.name)}
                    label={firstName(p?.name)}
                    imageUrl={p?.avatarUrl ?? null}
                  />
                );
              })}
            </div>
            <Footer
              start={
                error && (
                  <span className={styles.createError} role="alert">
                    <AlertCircle size={14} aria-hidden="true" /> {error}
                  </span>
                )
              }
            >
              <Button
                label={creating ? t('newGroup.creating') : error ? t('tryAgain') : t('newGroup.create')}
                disabled={!name.trim() || creating}
                onClick={() => void create()}
              />
            </Footer>
          </>
        )}
      </div>
    </Modal>
  );
}

function Tile(props: { initials: string; label: string; imageUrl: string | null }) {
  return (
    <div className={styles.memberTile}>
      <Avatar initials={props.initials} size={40} imageUrl={props.imageUrl} />
      <span className={styles.memberName}>{props.label}</span>
    </div>
  );
}

// ---- forward ----

export function ForwardDialog() {
  const { t } = useTranslation('common');
  const chats = useAppStore((s) => s.chats);
  const directory = useAppStore((s) => s.directory);
  const payload = useAppStore((s) => s.forwardPayload);
  const [query, setQuery] = useState('');
  const [chatIds, setChatIds] = useState<string[]>([]);
  const [personIds, setPersonIds] = useState<string[]>([]);
  const [sending, setSending] = useState(false);
  useEscape(close);
  const faces = useFaces();
  const shownChats = chats.filter((c) => nameMatches(c.name, query));
  const withChat = new Set(chats.filter((c) => c.type === 'direct' && c.peerUserId).map((c) => c.peerUserId));
  const people = directory.filter((d) => !withChat.has(d.userId) && nameMatches(d.name, query));
  const count = chatIds.length + personIds.length;
  // What was chosen when "Gönder" was pressed goes out, even when another forward opened meanwhile.
  const send = async () => {
    if (sending || count === 0 || !payload) return;
    setSending(true);
    const made = await Promise.all(personIds.map((id) => ensureChatWithPerson(id)));
    forwardTo([...chatIds, ...made.filter((id): id is string => !!id)], payload);
  };
  return (
    <Modal onClose={close} label={t('forward.title')}>
      <DialogHeader title={t('forward.title')} onClose={close} />
      <div data-testid="forward-dialog">
        <SearchField value={query} onChange={setQuery} placeholder={t('forward.searchPlaceholder')} />
        <ScrollList max={280}>
          {shownChats.map((c) => (
            <div
              key={c.id}
              {...buttonProps(() => setChatIds(toggled(chatIds, c.id)), c.name)}
              role="checkbox"
              aria-checked={chatIds.includes(c.id)}
              className={cx('chatRow', styles.chatPick)}
            >
              <Avatar initials={c.initials} size={32} group={c.type === 'group'} imageUrl={faces.chat(c)} />
              <span className={styles.chatName}>{c.name}</span>
              <span className={styles.sub}>
                {c.type === 'group' ? t('groupMembersCount', { uye: c.members ?? '—' }) : (c.title ?? '')}
              </span>
              <CheckMark on={chatIds.includes(c.id)} />
            </div>
          ))}
          {people.length > 0 && <div className={styles.directoryHeading}>{upper(t('forward.directoryHeading'))}</div>}
          {people.map((p: DirectoryEntry) => (
            <PersonPick
              key={p.userId}

              person={p}
              on={personIds.includes(p.userId)}
              onPress={() => setPersonIds(toggled(personIds, p.userId))}
            />
          ))}
        </ScrollList>
        <Footer
          start={
            <div className={styles.payload}>
              <Send size={15} className={styles.sendIcon} aria-hidden="true" />
              <div className={styles.payloadText}>
                <div className={styles.payloadLabel}>{payload?.label}</div>
                <div className={styles.sub}>
                  {count ? t('forward.targetCount', { count }) : t('forward.targetPrompt')}
                </div>
              </div>
            </div>
          }
        >
          <Button
            icon={Send}
            label={sending ? t('sending') : t('send')}
            disabled={count === 0 || sending}
            onClick={() => void send()}
          />
        </Footer>
      </div>
    </Modal>
  );
}

// ---- add members ----

const HISTORY: ReadonlyArray<[string, string]> = [
  ['none', 'addMembers.histNone'],
  ['days30', 'addMembers.histDays30'],
  ['all', 'addMembers.histAll'],
];

export function AddMembersDialog() {
  const { t } = useTranslation('common');
  const sel = useAppStore((s) => s.sel);
  const members = useAppStore((s) => (s.sel ? s.groupMembers[s.sel] : undefined));
  const directory = useAppStore((s) => s.directory);
  const historyDefault = useAppStore((s) => s.tenant?.policies?.groupHistoryDefault);
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<string[]>([]);
  const [history, setHistory] = useState(typeof historyDefault === 'string' ? historyDefault : 'all');
  const [adding, setAdding] = useState(false);
  useEscape(close);
  useEffect(() => {
    if (sel && !members) void fetchMembers(sel);
    // The member list is read once per opened dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sel]);
  if (!sel) return null;
  const inGroup = new Set((members ?? []).map((m) => m.userId));
  const candidates = members ? directory.filter((d) => !inGroup.has(d.userId) && nameMatches(d.name, query)) : [];
  const add = async () => {
    if (adding || chosen.length === 0) return;
    setAdding(true);
    try {
      await addGroupMembers(sel, chosen, history);
    } catch {
      // The dialog stays for another try.
    } finally {
      setAdding(false);
    }
  };
  const title = `${t('addMembers.title')}${chosen.length ? ` · ${chosen.length}` : ''}`;
  return (
    <Modal onClose={close} label={t('addMembers.title')}>
      <DialogHeader title={title} onClose={close} />
      <div data-testid="addmembers-dialog">
        <SearchField value={query} onChange={setQuery} />
        <ScrollList max={280}>
          {candidates.map((p) => (
            <PersonPick
              key={p.userId}

              person={p}
              checkFirst
              on={chosen.includes(p.userId)}
              onPress={() => setChosen(toggled(chosen, p.userId))}
            />
          ))}
          {!members && <EmptyPane space={18}>{t('loading')}</EmptyPane>}
          {members && candidates.length === 0 && <EmptyPane space={18}>{t('addMembers.empty')}</EmptyPane>}
        </ScrollList>
        <div className={styles.historyBox}>
          <div className={styles.historyHeading}>{upper(t('addMembers.historyHeading'))}</div>
          <div className={styles.historyChoices}>
            {HISTORY.map(([value, key]) => (
              <span
                className={cx(styles.historyChoice, history === value && styles.historyChoiceOn)}
                key={value}
                {...buttonProps(() => setHistory(value))}
                aria-pressed={history === value}
              >
                {t(key)}
              </span>
            ))}
          </div>
        </div>
        <Footer>
          <Button
            label={adding ? t('addMembers.adding') : t('add')}
            disabled={chosen.length === 0 || adding}
            onClick={() => void add()}
          />
        </Footer>
      </div>
    </Modal>
  );
}

// ---- archive notice ----

export function ArchiveNotice() {
  const { t } = useTranslation('common');
  const count = useAppStore((s) => s.archiveNotice);
  useEscape(clearArchiveNotice);
  return (
    <Modal width={420} onClose={clearArchiveNotice} label={t('archiveNotice.title')}>
      <NoticeHead
        testId="archive-notice"
        icon={<Archive size={19} aria-hidden="true" />}
        tone="brand"
        title={t('archiveNotice.title')}
        body={t('archiveNotice.body', { count })}
      />
      <Footer>
        <Button variant="ghost" label={t('ok')} onClick={clearArchiveNotice} />
        <Button
          label={t('archiveNotice.showArchive')}
          onClick={() => {
            clearArchiveNotice();
            setArchivedView(true);
          }}
        />
      </Footer>
    </Modal>
  );
}
