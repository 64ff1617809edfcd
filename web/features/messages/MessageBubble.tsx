// One message of the list: sender line, forward mark, reply quote, body, meta and receipt mark,
// reactions, the hover tools and the action menu.
import { memo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import {
  AlertCircle,
  Check,
  CheckCheck,
  Clock,
  CornerUpLeft,
  Copy,
  Forward,
  Lock,
  MoreHorizontal,
  SmilePlus,
  Trash2,
} from 'lucide-react';
import { ContextMenu, buttonProps } from '../../ui/components';
import { highlightColours, colourVars } from '../../ui/theme';
import { invoke } from '../../platform/native';
import { askConfirm, openMsgInfo, setEditing, showToast, useAppStore, type ViewMessage } from '../../store';
import {
  deleteForEveryone,
  deleteMessageOf,
  jumpToReply,
  paletteColor,
  reactToMessage,
  retryMessage,
  textSegments,
} from '../../conversations';
import { FileCard, ImageTile, VideoTile, isVideo, retryUpload } from '../files';
import { VoiceNotePlayer } from '../voice';
import { openDirectoryProfile } from '../directory';
import { QUICK_REACTIONS, canReact, copyText, menuEntries, messageLabel, type MenuEntry } from './menu';
import { openTaskPopover, tasksOn, titleFromMessage } from '../tasks';
import { v4 as uuidv4 } from 'uuid';
import { Reactions } from './Reactions';

export type ToolWidth = 'full' | 'compact';

const FONT: Record<string, { fontSize: number; lineHeight: string }> = {
  Küçük: { fontSize: 12.5, lineHeight: '18px' },
  Normal: { fontSize: 13.5, lineHeight: '19px' },
  Büyük: { fontSize: 14.5, lineHeight: '21px' },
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
  const linkColour = props.onBrand ? colourVars.linkOnBrand : colourVars.link;
  return (
    <span className="selectable" style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>
      {segments.map((s, i) => {
        if (s.kind === 'mark')
          return (
            <mark key={i} style={{ background: highlightColours.bg, color: highlightColours.onBg, borderRadius: 3 }}>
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
              style={{ color: linkColour, textDecoration: 'underline', cursor: 'pointer' }}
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
              style={{ color: linkColour, cursor: s.userId === myId ? undefined : 'pointer' }}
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
  const meta = colourVars.sentMeta;
  if (props.state === 'sending' || props.state === 'queued') return <Clock size={12} style={{ color: meta }} />;
  if (props.state === 'failed') return <AlertCircle size={12} color="#FFB4B4" />;
  if (props.state === 'delivered') return <CheckCheck size={14} style={{ color: meta }} strokeWidth={2} />;
  if (props.state === 'read')
    return readReceipts ? (
      <CheckCheck size={14} style={{ color: colourVars.readTick }} strokeWidth={3} />
    ) : (
      <CheckCheck size={14} style={{ color: meta }} strokeWidth={2} />
    );
  return <Check size={13} style={{ color: meta }} strokeWidth={2} />;
}

function Meta(props: { m: ViewMessage; overImage?: boolean; t: TFunction<'chat'> }) {
  const { m, t } = props;
  const colour = props.overImage ? '#fff' : m.in ? colourVars.recvMeta : colourVars.sentMeta;
  return (
    <span
      data-qa="msg-meta"
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 4,
        fontSize: 10.5,
        color: colour,
        marginLeft: 8,
        float: 'right',
        marginTop: 4,
        textShadow: props.overImage ? '0 1px 2px rgba(0,0,0,0.6)' : undefined,
      }}
    >
      {m.editedAt && !m.deletedAt && <em>{t('msg.edited')}</em>}
      {m.time}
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

function ToolButton(props: { label: string; icon: ReactNode; onPress: (x: number, y: number) => void }) {
  return (
    <span
      {...buttonProps(() => props.onPress(0, 0), props.label)}
      onClick={(e) => props.onPress(e.clientX, e.clientY)}
      title={props.label}
      className="msgTool"
      style={{
        width: 26,
        height: 26,
        borderRadius: 7,
        display: 'grid',
        placeItems: 'center',
        cursor: 'pointer',
        color: colourVars.text2,
      }}
    >
      {props.icon}
    </span>
  );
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

export type ToolLabels = Record<'react' | 'reply' | 'forward' | 'copy' | 'more' | 'actions', string>;

/** The tool row's texts, the same in every bubble of a list: the list makes them once per
 * language and hands them down, so that a bubble's render looks none of them up. */
export function toolLabels(t: TFunction<'chat'>): ToolLabels {
  return {
    react: t('action.react'),
    reply: t('action.reply'),
    forward: t('action.forward'),
    copy: t('action.copy'),
    more: t('action.more'),
    actions: t('action.actions'),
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
  onReply: (m: ViewMessage) => void;
  onForward: (m: ViewMessage) => void;
}

/** One message bubble; memoised, its menu position is its only state. */
export const MessageBubble = memo(function MessageBubble(props: BubbleProps) {
  const { t } = useTranslation('chat');
  const { m, convId } = props;
  const font = FONT[useAppStore((s) => s.prefs.msgFontSize)] ?? FONT.Normal;
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const mine = !m.in;
  const deleted = !!m.deletedAt;
  const image = !!m.img && !deleted;
  const radius = props.last ? (mine ? '14px 14px 4px 14px' : '14px 14px 14px 4px') : '14px';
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
        <span style={{ fontStyle: 'italic', opacity: 0.75, display: 'inline-flex', alignItems: 'center', gap: 5 }}>
          <Trash2 size={12} /> {t('msg.deleted')}
        </span>
        <Meta m={m} t={t} />
      </>
    );
  } else if (m.file || m.img) {
    body = (
      <>
        <div style={{ position: 'relative' }}>
          <MediaBody m={m} />
          {image && !hasCaption && !reactions && (
            <span style={{ position: 'absolute', right: 8, bottom: 6 }}>
              <Meta m={m} overImage t={t} />
            </span>
          )}
        </div>
        {hasCaption && (
          <div style={{ padding: image ? '4px 6px 0' : '4px 0 0' }}>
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
      data-qa="msg"
      data-msg-id={m.id}
      data-own={mine ? 'true' : 'false'}
      className="msgRow"
      onContextMenu={(e) => {
        e.preventDefault();
        openMenu(e.clientX, e.clientY);
      }}
      style={{
        display: 'flex',
        flexDirection: mine ? 'row-reverse' : 'row',
        alignItems: 'flex-end',
        gap: 6,
        padding: '0 18px',
      }}
    >
      <div
        className={props.flashNonce ? (mine ? 'bubbleFlash bubbleFlashSent' : 'bubbleFlash') : undefined}
        style={{
          maxWidth: '62%',
          borderRadius: radius,
          padding: image ? 5 : '7px 11px',
          background: mine ? colourVars.sentBg : colourVars.recvBg,
          color: mine ? colourVars.sentText : colourVars.recvText,
          border: mine ? undefined : `0.5px solid ${colourVars.recvBorder}`,
          opacity: m.state === 'failed' ? 0.85 : 1,
          fontSize: font.fontSize,
          lineHeight: font.lineHeight,
          overflow: 'hidden',
        }}
      >
        {props.group && m.in && props.first && (
          <div style={{ fontSize: 12, fontWeight: 600, color: colourVars.brand, marginBottom: 2 }}>{m.who}</div>
        )}
        {(m.forwardOf || m.forwardedFrom) && !deleted && (
          <div
            style={{ fontSize: 11.5, opacity: 0.75, display: 'flex', alignItems: 'center', gap: 4, marginBottom: 2 }}
          >
            <Forward size={11} />{' '}
            {m.forwardedFrom ? t('msg.forwardedFrom', { ad: m.forwardedFrom }) : t('msg.forwarded')}
          </div>
        )}
        {m.reply && !deleted && (
          <div
            {...buttonProps(() => m.reply?.id && !m.reply.hidden && jumpToReply(convId, m.reply.id))}
            title={t('action.goToOriginal')}
            style={{
              borderLeft: `3px solid ${mine ? colourVars.sentMeta : colourVars.brand}`,
              padding: '2px 8px',
              marginBottom: 4,
              borderRadius: 4,
              background: mine ? 'rgba(255,255,255,0.1)' : colourVars.surface,
              fontSize: 12,
              cursor: 'pointer',
            }}
          >
            {m.reply.hidden ? (
              <span style={{ display: 'inline-flex', gap: 4, alignItems: 'center' }}>
                <Lock size={11} /> {t('msg.hiddenContent')}
              </span>
            ) : (
              <>
                <div style={{ fontWeight: 600 }}>{m.reply.name}</div>
                <div style={{ opacity: 0.8, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                  {m.reply.text}
                </div>
              </>
            )}
          </div>
        )}
        {body}
        {reactions && <Reactions m={m} convId={convId} />}
        {metaAtEnd && (
          <div style={{ overflow: 'hidden' }}>
            <Meta m={m} t={t} />
          </div>
        )}
      </div>
      <div className="msgTools" style={{ display: 'flex', gap: 2 }}>
        {props.tools === 'full' ? (
          <>
            {canReact(m) && <ToolButton label={tool.react} icon={<SmilePlus size={15} />} onPress={openMenu} />}
            {!deleted && (
              <ToolButton label={tool.reply} icon={<CornerUpLeft size={15} />} onPress={() => props.onReply(m)} />
            )}
            {!deleted && (
              <ToolButton label={tool.forward} icon={<Forward size={15} />} onPress={() => props.onForward(m)} />
            )}
            {!deleted && <ToolButton label={tool.copy} icon={<Copy size={15} />} onPress={() => run('copy')} />}
            <ToolButton label={tool.more} icon={<MoreHorizontal size={15} />} onPress={openMenu} />
          </>
        ) : (
          <ToolButton label={tool.actions} icon={<MoreHorizontal size={15} />} onPress={openMenu} />
        )}
      </div>
      {menu && (
        <ContextMenu position={menu} onClose={() => setMenu(null)} minWidth={190}>
          {canReact(m) && (
            <div style={{ display: 'flex', gap: 2, padding: '2px 4px 6px' }}>
              {QUICK_REACTIONS.map((emoji) => (
                <span
                  key={emoji}
                  {...buttonProps(() => {
                    setMenu(null);
                    void reactToMessage(convId, m.id, emoji).catch(ignore);
                  }, emoji)}
                  style={{
                    fontSize: 18,
                    padding: '2px 4px',
                    borderRadius: 7,
                    cursor: 'pointer',
                    background: m.reactions?.some((r) => r.emoji === emoji && r.mine)
                      ? colourVars.brandSubtle
                      : undefined,
                  }}
                >
                  {emoji}
                </span>
              ))}
            </div>
          )}
          {entries.map((entry) => (
            <div
              key={entry}
              {...buttonProps(() => run(entry))}
              role="menuitem"
              data-entry={entry}
              className="menuItem"
              style={{
                padding: '7px 10px',
                borderRadius: 7,
                fontSize: 12.5,
                cursor: 'pointer',
                color: entry.startsWith('delete') ? colourVars.danger : colourVars.text,
              }}
            >
              {labels?.[entry]}
            </div>
          ))}
          <div style={{ padding: '6px 10px 4px', fontSize: 11, color: colourVars.muted }}>
            {entries.includes('deleteEveryone') ? t('delete.hintWithEveryone') : t('delete.hintMeOnly')}
          </div>
        </ContextMenu>
      )}
      {mine && m.state === 'failed' && !m.file?.failed && (
        <span
          {...buttonProps(() => retryFailed(m))}
          style={{ alignSelf: 'center', fontSize: 11, color: colourVars.danger, cursor: 'pointer' }}
        >
          {t('msg.failedClickRetry')}
        </span>
      )}
      {mine && m.state === 'queued' && (
        <span style={{ alignSelf: 'center', fontSize: 11, color: colourVars.muted }}>{t('msg.queued')}</span>
      )}
    </div>
  );
});
