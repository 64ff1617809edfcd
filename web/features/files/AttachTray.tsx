// The composer's attachment pieces: the attach button with its menu of file choosers, and the
// tray of staged files above the field.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CheckSquare, File as FileIcon, Image as ImageIcon, Plus, X } from 'lucide-react';
import { IconButton, buttonProps, NameText, shownName, usePressOutside } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { showToast, useAppStore } from '../../store';
import { formatSize } from '../../conversations';
import { isImage, isVideo } from './mime';
import { extensionLabel, pdfPageCount, stagedKind } from './preview';
import { queueAttach, removeAttach } from './staging';

/**
 * The attach button; its menu opens the chooser for any files or for pictures and videos, and,
 * when given, the new task of the chat.
 */
export function AttachButton(props: { convId: string; onTask?: () => void }) {
  const { t } = useTranslation('chat');
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  usePressOutside(box, () => setOpen(false), open);
  const anyFile = useRef<HTMLInputElement>(null);
  const media = useRef<HTMLInputElement>(null);
  const take = (list: FileList | null, mediaOnly: boolean) => {
    const files = Array.from(list ?? []);
    if (files.length === 0) return;
    const kept = mediaOnly ? files.filter((f) => isImage(f.type) || isVideo(f.type)) : files;
    if (kept.length < files.length) showToast(t('errors:attachMediaOnly', { count: files.length - kept.length }));
    queueAttach(kept, props.convId);
  };
  const entry = (label: string, sub: string, icon: React.ReactNode, pick: () => void, qa: string) => (
    <div
      {...buttonProps(() => {
        setOpen(false);
        pick();
      })}
      data-qa={qa}
      className="menuItem"
      style={{
        display: 'flex',
        gap: 10,
        alignItems: 'center',
        padding: '8px 10px',
        borderRadius: 8,
        cursor: 'pointer',
      }}
    >
      {icon}
      <div>
        <div style={{ fontSize: 13, color: colourVars.text }}>{label}</div>
        <div style={{ fontSize: 11, color: colourVars.muted }}>{sub}</div>
      </div>
    </div>
  );
  return (
    <span ref={box} style={{ position: 'relative' }}>
      <IconButton
        label={t('attach.buttonTitle')}
        qa="attach-button"
        onPress={() => setOpen((o) => !o)}
        colour={colourVars.text2}
      >
        <Plus size={19} style={{ transform: open ? 'rotate(45deg)' : undefined, transition: 'transform 0.15s' }} />
      </IconButton>
      {open && (
        <div
          role="menu"
          style={{
            position: 'absolute',
            bottom: '110%',
            left: 0,
            width: 250,
            background: colourVars.toolBg,
            border: `0.5px solid ${colourVars.border}`,
            borderRadius: 12,
            padding: 4,
            zIndex: 20,
            boxShadow: '0 10px 30px rgba(7,42,51,0.18)',
          }}
        >
          {entry(
            t('attach.file'),
            t('attach.fileSub'),
            <FileIcon size={17} style={{ color: colourVars.brand }} />,
            () => anyFile.current?.click(),
            'attach-file',
          )}
          {entry(
            t('attach.image'),
            t('attach.imageSub'),
            <ImageIcon size={17} style={{ color: colourVars.brand }} />,
            () => media.current?.click(),
            'attach-media',
          )}
          {props.onTask &&
            entry(
              t('tasks.makeTask'),
              t('tasks.attachSub'),
              <CheckSquare size={17} style={{ color: colourVars.brand }} />,
              props.onTask,
              'attach-task',
            )}
          <div style={{ padding: '6px 10px 4px', fontSize: 11, color: colourVars.muted }}>{t('attach.dragHint')}</div>
        </div>
      )}
      <input
        ref={anyFile}
        type="file"
        multiple
        hidden
        data-qa="attach-input"
        onChange={(e) => {
          take(e.target.files, false);
          e.target.value = '';
        }}
      />
      <input
        ref={media}
        type="file"
        multiple
        hidden
        accept="image/*,video/*"
        onChange={(e) => {
          take(e.target.files, true);
          e.target.value = '';
        }}
      />
    </span>
  );
}

function StagedCard(props: { file: File; url: string | null; index: number; selected: boolean; onSelect: () => void }) {
  const { t } = useTranslation('chat');
  const { file } = props;
  return (
    <div
      data-qa="staged-file"
      {...buttonProps(props.onSelect, shownName(file.name))}
      aria-pressed={props.selected}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: 6,
        borderRadius: 10,
        background: colourVars.surface,
        maxWidth: 220,
        cursor: 'pointer',
        outline: props.selected ? `1.5px solid ${colourVars.brand}` : 'none',
        outlineOffset: -1.5,
      }}
    >
      <div
        style={{
          width: 36,
          height: 36,
          borderRadius: 8,
          flexShrink: 0,
          display: 'grid',
          placeItems: 'center',
          background: props.url ? `center / cover no-repeat url("${props.url}")` : colourVars.brandSubtle,
        }}
      >
        {!props.url && <FileIcon size={16} style={{ color: colourVars.brand }} />}
      </div>
      <div style={{ minWidth: 0 }}>
        <div
          style={{ fontSize: 12, fontWeight: 500, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
        >
          <NameText name={file.name} />
        </div>
        <div style={{ fontSize: 11, color: colourVars.muted }}>{formatSize(file.size)}</div>
      </div>
      <span
        {...buttonProps(() => removeAttach(props.index), t('attach.removeFile'))}
        onClick={(e) => {
          e.stopPropagation();
          removeAttach(props.index);
        }}
        title={t('attach.removeFile')}
        style={{ cursor: 'pointer' }}
      >
        <X size={14} />
      </span>
    </div>
  );
}

/** The page count of a staged PDF once it is read, else null. */
function usePdfPages(file: File | null): number | null {
  const [pages, setPages] = useState<{ file: File; count: number | null } | null>(null);
  useEffect(() => {
    if (!file || stagedKind(file) !== 'pdf') return;
    let live = true;
    void pdfPageCount(file).then((count) => live && setPages({ file, count }));
    return () => {
      live = false;
    };
  }, [file]);
  return pages && pages.file === file ? pages.count : null;
}

/** The large preview of the selected staged file, with its name and a line of facts under it. */
function StagedPreview(props: { file: File; url: string | null }) {
  const { t } = useTranslation('chat');
  const { file, url } = props;
  const kind = stagedKind(file);
  const pages = usePdfPages(file);
  const ext = extensionLabel(file.name);
  const meta = [pages !== null ? t('attach.pdfPages', { count: pages }) : '', formatSize(file.size), ext]
    .filter(Boolean)
    .join(' · ');
  let body: React.ReactNode;
  if (kind === 'image' && url)
    body = <img src={url} alt={shownName(file.name)} style={{ maxWidth: '100%', maxHeight: 220, display: 'block' }} />;
  else if (kind === 'video' && url)
    body = (
      <video src={url} controls preload="metadata" style={{ maxWidth: '100%', maxHeight: 220, display: 'block' }} />
    );
  else if (kind === 'pdf' && url)
    body = (
      <iframe
        src={url}
        title={shownName(file.name)}
        style={{ width: '100%', height: 220, border: 'none', display: 'block' }}
      />
    );
  else
    body = (
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          padding: '14px 12px',
          color: colourVars.muted,
          fontSize: 12,
        }}
      >
        <div
          style={{
            width: 40,
            height: 48,
            borderRadius: 8,
            background: colourVars.brandSubtle,
            color: colourVars.brand,
            display: 'grid',
            placeItems: 'center',
            fontSize: 10,
            fontWeight: 600,
            flexShrink: 0,
          }}
        >
          {ext || <FileIcon size={18} style={{ color: colourVars.brand }} />}
        </div>
        {t('attach.noPreview')}
      </div>
    );
  return (
    <div data-qa="staged-preview" style={{ maxWidth: 480, padding: '8px 8px 0' }}>
      <div
        style={{
          borderRadius: 10,
          overflow: 'hidden',
          background: colourVars.surface,
          display: 'flex',
          justifyContent: kind === 'other' ? 'flex-start' : 'center',
        }}
      >
        {body}
      </div>
      <div
        style={{
          fontSize: 12.5,
          fontWeight: 500,
          color: colourVars.text,
          marginTop: 6,
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          whiteSpace: 'nowrap',
        }}
      >
        <NameText name={file.name} />
      </div>
      <div data-qa="staged-meta" style={{ fontSize: 11, color: colourVars.muted }}>
        {meta}
      </div>
    </div>
  );
}

const NO_IDS: readonly string[] = [];

/** The messages just sent from the tray whose upload still runs: name and percentage. */
function useSendingCards(
  convId: string,
  ids: readonly string[],
): Array<{ id: string; name: string; progress: number }> {
  const msgs = useAppStore((s) => s.msgs[convId]);
  return useMemo(() => {
    if (ids.length === 0 || !msgs) return [];
    const wanted = new Set(ids);
    return msgs
      .filter((m) => (wanted.has(m.id) || (!!m.cmid && wanted.has(m.cmid))) && m.state === 'sending')
      .filter((m) => !!m.file && !m.file.failed && (m.file.progress ?? 0) < 100)
      .map((m) => ({ id: m.cmid ?? m.id, name: m.file?.name ?? '', progress: m.file?.progress ?? 0 }));
  }, [msgs, ids]);
}

function SendingCard(props: { name: string; progress: number }) {
  const { t } = useTranslation('chat');
  return (
    <div
      data-qa="sending-file"
      style={{
        padding: '6px 8px',
        borderRadius: 10,
        background: colourVars.surface,
        width: 200,
        boxSizing: 'border-box',
      }}
    >
      <div
        style={{ fontSize: 12, fontWeight: 500, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
      >
        <NameText name={props.name} />
      </div>
      <div style={{ fontSize: 11, color: colourVars.muted }}>{t('file.sending', { yuzde: props.progress })}</div>
      <div style={{ height: 3, borderRadius: 2, background: colourVars.border, marginTop: 4 }}>
        <div style={{ height: 3, borderRadius: 2, width: `${props.progress}%`, background: colourVars.brand }} />
      </div>
    </div>
  );
}

/** The staged files of the chat above the composer's field, with a large preview of the selected
 * one, and a card for each file just sent from here while its upload runs. */
export function AttachTray(props: { convId: string; sending?: readonly string[] }) {
  const pending = useAppStore((s) => s.pendingAttach);
  const files = pending && pending.convId === props.convId ? pending.files : null;
  const sending = useSendingCards(props.convId, props.sending ?? NO_IDS);
  const [selected, setSelected] = useState(0);
  const urls = useMemo(
    () => (files ?? []).map((f) => (stagedKind(f) === 'other' ? null : URL.createObjectURL(f))),
    [files],
  );
  useEffect(() => () => urls.forEach((u) => u && URL.revokeObjectURL(u)), [urls]);
  const staged = files ?? [];
  if (staged.length === 0 && sending.length === 0) return null;
  const current = Math.min(selected, staged.length - 1);
  return (
    <div data-qa="attach-tray">
      {staged.length > 0 && <StagedPreview file={staged[current]} url={urls[current]} />}
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, padding: '8px 8px 2px' }}>
        {sending.map((c) => (
          <SendingCard key={c.id} name={c.name} progress={c.progress} />
        ))}
        {staged.map((f, i) => (
          <StagedCard
            key={`${f.name}-${i}`}

            file={f}
            url={stagedKind(f) === 'image' ? urls[i] : null}
            index={i}
            selected={i === current}
            onSelect={() => setSelected(i)}
          />
        ))}
      </div>
    </div>
  );
}
