// One message of the list: sender line, forward mark, reply quote, body, meta and receipt mark,
// reactions, the hover tools and the action menu.
import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import type { TFunction } from 'i18next';
import { AlertCircle, Check, CheckCheck, Clock, Forward, Lock, Trash2 } from 'lucide-react';
import { ContextMenu, MenuRow, buttonProps, cx } from '../../ui/components';
import { invoke } from '../../platform/native';
import { useChatTexts } from '../../i18n';
import { askConfirm, openMsgInfo, setEditing, showToast, useAppStore, type ViewMessage } from '../../store';
import {
  deleteForEveryone,
  deleteMessageOf,
  jumpToReply,
  paletteColor,
  reactToMessage,
  retryMessage,
  textSegments,
  clockTime,
} from '../../conversations';
import { FileCard, ImageTile, VideoTile, isVideo, retryUpload, useThumbnail } from '../files';
import { VoiceNotePlayer } from '../voice';
import { openDirectoryProfile } from '../directory';
import { QUICK_REACTIONS, canReact, copyText, menuEntries, messageLabel, type MenuEntry } from './menu';
import { openTaskPopover, tasksOn, titleFromMessage } from '../tasks';
import { v4 as uuidv4 } from 'uuid';
import { Reactions } from './Reactions';
import { ToolBar, toolLabels, type ToolLabels, type ToolWidth } from './ToolBar';
import styles from './MessageBubble.module.css';

/** The message text size the user chose, as the bubble's class. */
const FONT: Record<string, string> = {
  Küçük: styles.fontSmall,
  Normal: styles.fontNormal,
  Büyük: styles.fontLarge,
};

const ignore = () => {};

function openLink(href: string, failed: string): void {
  invoke('plugin:opener|open_url', { url: href }).catch(() => showToast(failed));
}

/** The text body as segments; markup in a message stays text. The parts of a bubble take its
 * translator, so that a bubble holds one subscription to the language, not one per part. */
function TextBody(props: { m: ViewMessage; query?: string; onBrand: boolean; t: TFunction<'chat'> }) {
  const { t } = props;
  const directory = useAppStore((s) => s.directory);
  const myId = useAppStore((s) => s.me?.userId);
  const myName = useAppStore((s) => s.me?.name);
  const nameOf = (id: string) => (id === myId ? myName : directory.find((d) => d.userId === id)?.name);
  const segments = textSegments(props.m.text ?? '', props.m.mentions, props.query, nameOf);
  const onBrand = props.onBrand && styles.onBrand;
  return (
    <span className={cx('selectable', styles.text)}>
      {segments.map((s, i) => {
        if (s.kind === 'mark')
          return (
            <mark key={i} className={styles.mark}>
              {s.text}
            </mark>
          );
        if (s.kind === 'link')
          return (
            <a
              key={i}
              href={s.href}
              title={s.href}
              onClick={(e) => {
                e.preventDefault();
                openLink(s.href, t('toast.linkOpenFailed'));
              }}
              className={cx(styles.link, onBrand)}
            >
              {s.text}
            </a>
          );
        if (s.kind === 'mention')
          return (
            <strong
              key={i}
              {...(s.userId === myId ? {} : buttonProps(() => openDirectoryProfile(s.userId)))}
              title={s.userId === myId ? undefined : t('action.openProfile')}
              className={cx(styles.mention, s.userId !== myId && styles.mentionOpens, onBrand)}
            >
              {s.text}
            </strong>
          );
        return <span key={i}>{s.text}</span>;
      })}
    </span>
  );
}

/** The receipt mark of an own message. */
function ReceiptMark(props: { state: ViewMessage['state'] }) {
  const readReceipts = useAppStore((s) => s.prefs.readReceipts);
  const meta = styles.receipt;
  if (props.state === 'sending' || props.state === 'queued') return <Clock size={12} className={meta} />;
  if (props.state === 'failed') return <AlertCircle size={12} className={styles.failedMark} />;
  if (props.state === 'delivered') return <CheckCheck size={14} className={meta} strokeWidth={2} />;
  if (props.state === 'read')
    return readReceipts ? (
      <CheckCheck size={14} className={styles.receiptRead} strokeWidth={3} />
    ) : (
      <CheckCheck size={14} className={meta} strokeWidth={2} />
    );
  return <Check size={13} className={meta} strokeWidth={2} />;
}

function Meta(props: { m: ViewMessage; overImage?: boolean; t: TFunction<'chat'> }) {
  const { m, t } = props;
  return (
    <span
      data-qa="msg-meta"
      className={cx(styles.meta, props.overImage ? styles.metaOverImage : m.in && styles.metaReceived)}
    >
      {m.editedAt && !m.deletedAt && <em>{t('msg.edited')}</em>}
      {/* In the language shown now: the stored text was made in the language of its day. */}
      {(m.sentAt && clockTime(m.sentAt)) || m.time}
      {!m.in && <ReceiptMark state={m.state} />}
    </span>
  );
}

/**
 * Sends a failed message again. An image or file of one's own goes as a file (the message alone
 * when its upload was complete, else the upload again); a forward and a text go as they were.
 * A failed upload offers its retry on the card itself.
 */
function retryFailed(m: ViewMessage): void {
  if ((m.file || m.img) && !m.forwardOf) retryUpload(m.id);
  else retryMessage(m.id);
}

/** The media body of an image or file message: picture, voice note, video or file card. */
function MediaBody(props: { m: ViewMessage }) {
  const { m } = props;
  if (m.img) return <ImageTile m={m} />;
  const f = m.file;
  if (!f) return null;
  const colour = paletteColor(f.fileId ?? m.id);
  const uploading = !f.failed && !f.fileId;
  if (f.voice)
    return (
      <VoiceNotePlayer
        voice={f}
        incoming={m.in}
        uploading={uploading}
        onRetry={f.failed ? () => retryUpload(m.id) : undefined}
      />
    );
  if (isVideo(f.mime) && f.fileId && !f.failed) return <VideoTile m={m} color={colour} />;
  return <FileCard m={m} color={colour} />;
}

function entryLabels(t: TFunction<'chat'>): Record<MenuEntry, string> {
  return {
    reply: t('action.reply'),
    forward: t('action.forward'),
    copy: t('action.copy'),
    task: t('tasks.makeTask'),
    edit: t('action.edit'),
    info: t('action.info'),
    deleteEveryone: t('delete.everyoneAction'),
    deleteMe: t('delete.meAction'),
  };
}

export interface BubbleProps {
  m: ViewMessage;
  convId: string;
  group: boolean;
  first: boolean;
  last: boolean;
  query?: string;
  flashNonce?: number;
  tools: ToolWidth;
  /** The tool row's texts; made by the bubble when not given. */
  toolLabels?: ToolLabels;
  /** The file id of the quoted image, when that message is loaded. */
  replyImg?: string;
  onReply: (m: ViewMessage) => void;
  onForward: (m: ViewMessage) => void;
}

/** The quoted image's small picture; nothing until its thumbnail is there. */
function ReplyThumb(props: { fileId: string }) {
  const { url } = useThumbnail(props.fileId);
  if (!url) return null;
  return <img data-qa="reply-thumb" src={url} alt="" className={styles.replyThumb} />;
}

/** One message bubble; memoised, its menu position and whether focus is within it its only state. */
export const MessageBubble = memo(function MessageBubble(props: BubbleProps) {
  const t = useChatTexts();
  const { m, convId } = props;
  const font = FONT[useAppStore((s) => s.prefs.msgFontSize)] ?? FONT.Normal;
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [focusWithin, setFocusWithin] = useState(false);
  const row = useRef<HTMLDivElement>(null);
  // The menu's entry that held focus goes with the menu, and a removed element tells no one it
  // lost focus: once the menu is closed (and has given focus back), focus is looked for anew.
  const menuWasOpen = useRef(false);
  useEffect(() => {
    if (menu) menuWasOpen.current = true;
    if (menu || !menuWasOpen.current) return;
    menuWasOpen.current = false;
    setFocusWithin(!!row.current?.contains(document.activeElement));
  }, [menu]);
  const mine = !m.in;
  const deleted = !!m.deletedAt;
  const image = !!m.img && !deleted;
  const openMenu = (x: number, y: number) => setMenu({ x, y });

  const tasks = useAppStore((s) => tasksOn(s));
  const run = (entry: MenuEntry) => {
    const at = menu ?? { x: 0, y: 0 };
    setMenu(null);
    if (entry === 'task')
      openTaskPopover({
        convId,
        clientTaskId: uuidv4(),
        pos: at,
        initialTitle: titleFromMessage(m),
        originSeq: m.seq,
        originLabel: messageLabel(m, t),
        ...(m.in ? { suggestAssignee: m.senderId } : {}),
      });
    else if (entry === 'reply') props.onReply(m);
    else if (entry === 'forward') props.onForward(m);
    else if (entry === 'copy') void navigator.clipboard.writeText(copyText(m)).catch(ignore);
    else if (entry === 'edit') setEditing({ convId, msgId: m.id, text: m.text ?? '' });
    else if (entry === 'info') openMsgInfo(m);
    else if (entry === 'deleteEveryone')
      askConfirm({
        title: t('delete.everyoneTitle'),
        body: t('delete.everyoneBody'),
        actionLabel: t('delete.everyoneAction'),
        onConfirm: () => void deleteForEveryone(convId, m.id),
      });
    else
      askConfirm({
        title: t('delete.meTitle'),
        body: t('delete.meBody'),
        actionLabel: t('delete.meAction'),
        onConfirm: () => deleteMessageOf(convId, m.id),
      });
  };
  // The menu's entries and their labels are made while it is open, not with every bubble's render.
  const entries = menu ? menuEntries(m, Date.now(), tasks) : [];
  const labels = menu ? entryLabels(t) : null;
  const tool = props.toolLabels ?? toolLabels(t);
  const hasCaption = (m.file || m.img) && m.text && !deleted;
  const reactions = !deleted && (m.reactions?.length ?? 0) > 0;

  let body: ReactNode;
  if (deleted) {
    body = (
      <>
        <span className={styles.deleted}>
          <Trash2 size={12} /> {t('msg.deleted')}
        </span>
        <Meta m={m} t={t} />
      </>
    );
  } else if (m.file || m.img) {
    body = (
      <>
        <div className={styles.media}>
          <MediaBody m={m} />
          {image && !hasCaption && !reactions && (
            <span className={styles.metaOnImage}>
              <Meta m={m} overImage t={t} />
            </span>
          )}
        </div>
        {hasCaption && (
          <div className={image ? styles.captionUnderImage : styles.caption}>
            <TextBody m={m} query={props.query} onBrand={mine} t={t} />
            {!reactions && <Meta m={m} t={t} />}
          </div>
        )}
      </>
    );
  } else {
    body = (
      <>
        <TextBody m={m} query={props.query} onBrand={mine} t={t} />
        <Meta m={m} t={t} />
      </>
    );
  }
  const metaAtEnd =
    !deleted && (m.file || m.img) && (reactions || !hasCaption) && !(image && !hasCaption && !reactions);

  return (
    <div
      ref={row}
      data-qa="msg"
      data-msg-id={m.id}
      data-own={mine ? 'true' : 'false'}
      data-state={mine ? m.state : undefined}
      className={cx('msgRow', styles.row)}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenu(e.clientX, e.clientY);
      }}
      onFocus={() => setFocusWithin(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusWithin(false);
      }}
    >
      <div
        className={cx(
          styles.bubble,
          mine ? styles.sent : styles.received,
          props.last && styles.last,
          image && styles.image,
          m.state === 'failed' && styles.failed,
          font,
          !!props.flashNonce && 'bubbleFlash',
          !!props.flashNonce && mine && 'bubbleFlashSent',
        )}
      >
        {props.group && m.in && props.first && <div className={styles.sender}>{m.who}</div>}
        {(m.forwardOf || m.forwardedFrom) && !deleted && (
          <div className={styles.forwarded}>
            <Forward size={11} />{' '}
            {m.forwardedFrom ? t('msg.forwardedFrom', { ad: m.forwardedFrom }) : t('msg.forwarded')}
          </div>
        )}
        {m.reply && !deleted && (
          <div
            {...buttonProps(() => m.reply?.id && !m.reply.hidden && jumpToReply(convId, m.reply.id))}
            title={t('action.goToOriginal')}
            className={styles.reply}
          >
            {m.reply.hidden ? (
              <span className={styles.replyHidden}>
                <Lock size={11} /> {t('msg.hiddenContent')}
              </span>
            ) : (
              <div className={styles.replyQuote}>
                <div className={styles.replyTexts}>
                  <div className={styles.replyName}>{m.reply.name}</div>
                  {/* A server may quote a picture without words: it reads as one. */}
                  <div className={styles.replyText}>{m.reply.text || (props.replyImg ? t('msgLabel.image') : '')}</div>
                </div>
                {props.replyImg && <ReplyThumb fileId={props.replyImg} />}
              </div>
            )}
          </div>
        )}
        {body}
        {reactions && <Reactions m={m} convId={convId} />}
        {metaAtEnd && (
          <div className={styles.metaEnd}>
            <Meta m={m} t={t} />
          </div>
        )}
      </div>
      <ToolBar
        m={m}
        width={props.tools}
        labels={tool}
        active={focusWithin || !!menu}
        onMenu={openMenu}
        onReply={() => props.onReply(m)}
        onForward={() => props.onForward(m)}
        onCopy={() => run('copy')}
      />
      {menu && (
        <ContextMenu position={menu} onClose={() => setMenu(null)} minWidth={190}>
          {canReact(m) && (
            <div className={styles.quickReactions}>
              {QUICK_REACTIONS.map((emoji) => (
                <span
                  key={emoji}
                  {...buttonProps(() => {
                    setMenu(null);
                    void reactToMessage(convId, m.id, emoji).catch(ignore);
                  }, emoji)}
                  className={cx(
                    styles.quickReaction,
                    m.reactions?.some((r) => r.emoji === emoji && r.mine) && styles.chosen,
                  )}
                >
                  {emoji}
                </span>
              ))}
            </div>
          )}
          {entries.map((entry) => (
            <MenuRow
              key={entry}
              label={labels?.[entry]}
              danger={entry.startsWith('delete')}
              onPress={() => run(entry)}
              qa={`msg-menu-${entry}`}
            />
          ))}
          <div className={styles.deleteHint}>
            {entries.includes('deleteEveryone') ? t('delete.hintWithEveryone') : t('delete.hintMeOnly')}
          </div>
        </ContextMenu>
      )}
      {mine && m.state === 'failed' && !m.file?.failed && (
        <span {...buttonProps(() => retryFailed(m))} data-qa="msg-retry" className={cx(styles.stateNote, styles.retry)}>
          {t('msg.failedClickRetry')}
        </span>
      )}
      {mine && m.state === 'queued' && <span className={styles.stateNote}>{t('msg.queued')}</span>}
    </div>
  );
});
