// The composer's attachment pieces: the attach button with its menu of file choosers, and the
// tray of staged files above the field.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CheckSquare, File as FileIcon, Image as ImageIcon, Plus, X } from 'lucide-react';
import {
  FileRow,
  IconButton,
  MenuRow,
  buttonProps,
  NameText,
  shownName,
  usePressOutside,
  cx,
} from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { showToast, useAppStore } from '../../store';
import { formatSize } from '../../conversations';
import { isImage, isVideo } from './mime';
import { extensionLabel, pdfPageCount, stagedKind } from './preview';
import { queueAttach, removeAttach } from './staging';
import styles from './AttachTray.module.css';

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
    <MenuRow
      label={label}
      sub={sub}
      icon={icon}
      qa={qa}
      onPress={() => {
        setOpen(false);
        pick();
      }}
    />
  );
  return (
    <span className={styles.attach} ref={box}>
      <IconButton
        label={t('attach.buttonTitle')}
        qa="attach-button"
        onPress={() => setOpen((o) => !o)}
        colour={colourVars.text2}
      >
        <Plus size={19} className={cx(styles.plus, open && styles.plusOpen)} />
      </IconButton>
      {open && (
        <div className={styles.menu} role="menu">
          {entry(
            t('attach.file'),
            t('attach.fileSub'),
            <FileIcon size={17} className={styles.menuIcon} />,
            () => anyFile.current?.click(),
            'attach-file',
          )}
          {entry(
            t('attach.image'),
            t('attach.imageSub'),
            <ImageIcon size={17} className={styles.menuIcon} />,
            () => media.current?.click(),
            'attach-media',
          )}
          {props.onTask &&
            entry(
              t('tasks.makeTask'),
              t('tasks.attachSub'),
              <CheckSquare size={17} className={styles.menuIcon} />,
              props.onTask,
              'attach-task',
            )}
          <div className={styles.dragHint}>{t('attach.dragHint')}</div>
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
    <FileRow
      variant="card"
      data-qa="staged-file"
      {...buttonProps(props.onSelect, shownName(file.name))}
      aria-pressed={props.selected}
      selected={props.selected}
      thumb={
        <div
          className={styles.stagedThumb}
          style={props.url ? { background: `center / cover no-repeat url("${props.url}")` } : undefined}
        >
          {!props.url && <FileIcon size={16} className={styles.menuIcon} />}
        </div>
      }
      name={<NameText name={file.name} />}
      meta={formatSize(file.size)}
      after={
        <span
          className={styles.remove}
          {...buttonProps(() => removeAttach(props.index), t('attach.removeFile'))}
          onClick={(e) => {
            e.stopPropagation();
            removeAttach(props.index);
          }}
          title={t('attach.removeFile')}
        >
          <X size={14} />
        </span>
      }
    />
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
  if (kind === 'image' && url) body = <img className={styles.previewMedia} src={url} alt={shownName(file.name)} />;
  else if (kind === 'video' && url)
    body = <video className={styles.previewMedia} src={url} controls preload="metadata" />;
  else if (kind === 'pdf' && url)
    body = <iframe className={styles.previewPdf} src={url} title={shownName(file.name)} />;
  else
    body = (
      <div className={styles.previewOther}>
        <div className={styles.previewExt}>{ext || <FileIcon size={18} className={styles.menuIcon} />}</div>
        {t('attach.noPreview')}
      </div>
    );
  return (
    <div className={styles.stagedPreview} data-qa="staged-preview">
      <div className={cx(styles.previewBody, kind !== 'other' && styles.centred)}>{body}</div>
      <div className={styles.previewName}>
        <NameText name={file.name} />
      </div>
      <div className={styles.meta} data-qa="staged-meta">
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
    <div className={styles.sendingFile} data-qa="sending-file">
      <div className={styles.stagedName}>
        <NameText name={props.name} />
      </div>
      <div className={styles.meta}>{t('file.sending', { yuzde: props.progress })}</div>
      <div className={styles.progressTrack}>
        <div className={styles.progressFill} style={{ width: `${props.progress}%` }} />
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
      <div className={styles.tray}>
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
