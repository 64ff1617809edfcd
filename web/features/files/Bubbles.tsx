// The media bodies of a message bubble: the picture tile, the video tile and the file card.
import { Check, Download, File as FileIcon, FolderOpen, Image as ImageIcon, Play, RotateCw, X } from 'lucide-react';
import { buttonProps, cx, FileRow, NameText, shownName } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { setViewer, showToast, type ViewMessage } from '../../store';
import { formatSize } from '../../conversations';
import { cancelDownload, downloadPercent, downloadToDisk, revealInFolder, useDownload } from './downloads';
import { useThumbnail } from './media';
import { isOffice } from './mime';
import { retryUpload } from './uploads';
import { useChatTexts } from '../../i18n';
import styles from './Bubbles.module.css';

/** The picture of an image message: thumbnail first, a gradient while loading, a retry on failure. */
export function ImageTile(props: { m: ViewMessage }) {
  const t = useChatTexts();
  const img = props.m.img;
  const { url, failed, retry } = useThumbnail(img?.fileId);
  if (!img) return null;
  const open = () =>
    url &&
    img.fileId &&
    setViewer({ fileId: img.fileId, color: img.color, label: img.label, msgId: props.m.id, sizeBytes: img.sizeBytes });
  if (failed)
    return (
      <div
        {...buttonProps(retry, t('media.loadFailedRetry'))}
        data-qa="image-tile-failed"
        className={cx(styles.mediaTile, styles.failedTile)}
        style={{ background: img.color }}
      >
        <span className={styles.retryLabel}>
          <RotateCw size={14} /> {t('media.loadFailedRetry')}
        </span>
      </div>
    );
  return (
    <div
      {...buttonProps(open, img.label ?? t('viewer.imageDefault'))}
      data-qa="image-tile"
      data-loaded={url ? 'true' : 'false'}
      className={cx(styles.mediaTile, styles.imageTile, url && styles.zoomable)}
      style={{
        background: url
          ? `center / cover no-repeat url("${url}")`
          : `linear-gradient(135deg, ${img.color}, ${img.color}88)`,
      }}
    >
      {!url && <ImageIcon size={28} className={styles.placeholderIcon} />}
      {!url && img.label && (
        <span className={styles.imageLabel}>
          <NameText name={img.label} />
        </span>
      )}
    </div>
  );
}

/** The video tile: a play button and the name and size; opens the viewer. */
export function VideoTile(props: { m: ViewMessage; color: string }) {
  const f = props.m.file;
  if (!f?.fileId) return null;
  const fileId = f.fileId;
  return (
    <div
      {...buttonProps(
        () =>
          setViewer({
            fileId,
            color: props.color,
            label: f.name,
            msgId: props.m.id,
            mime: f.mime,
            sizeBytes: f.sizeBytes,
          }),
        shownName(f.name),
      )}
      data-qa="video-tile"
      className={cx(styles.mediaTile, styles.videoTile)}
      style={{ background: `linear-gradient(135deg, ${props.color}, var(--video-shade))` }}
    >
      <span className={styles.playMark}>
        <Play size={22} className={styles.playIcon} fill="currentColor" />
      </span>
      <span className={styles.videoLabel}>
        <NameText name={f.name} /> · {f.size}
      </span>
    </div>
  );
}

function Bar(props: { percent: number | null; colour: string }) {
  return (
    <div className={styles.barTrack}>
      <div
        className={props.percent === null ? 'sweepBar' : undefined}
        style={{ height: 3, width: props.percent === null ? '30%' : `${props.percent}%`, background: props.colour }}
      />
    </div>
  );
}

/** The file card: name, status line, progress bar and the action at the right. */
export function FileCard(props: { m: ViewMessage; color: string }) {
  const t = useChatTexts();
  const { m } = props;
  const f = m.file;
  const download = useDownload(f?.fileId);
  if (!f) return null;
  const uploading = !f.failed && !f.fileId;
  const progress = f.progress ?? 0;
  const pct = download ? downloadPercent(download) : null;
  let status: string;
  if (uploading) status = t('file.uploading', { yuzde: progress });
  else if (f.failed) status = t('file.uploadFailed');
  else if (download?.phase === 'active')
    status =
      pct !== null
        ? t('file.downloadingPct', { yuzde: pct, boyut: f.size })
        : t('file.downloading', { boyut: formatSize(download.loaded) });
  else status = `${f.size} · ${t('attach.file').toLocaleLowerCase()}`;
  const viewable = !!f.fileId && !f.failed && (f.mime === 'application/pdf' || isOffice(f.mime));
  const fileId = f.fileId;
  const accent = m.in ? colourVars.brand : colourVars.sentText;

  const startDownload = () => {
    if (!fileId) return;
    downloadToDisk(fileId, f.name, f.sizeBytes).catch(() => showToast(t('toast.downloadFailed')));
  };
  let action = null;
  if (f.failed)
    action = (
      <span
        className={styles.fileRetry}
        {...buttonProps(() => retryUpload(m.id), t('action.retry'))}
        data-qa="file-retry"
      >
        <RotateCw size={16} />
      </span>
    );
  else if (!uploading && fileId) {
    if (download?.phase === 'done' && download.path) {
      const path = download.path;
      action = (
        <span
          className={styles.fileRetry}
          {...buttonProps(
            () => void revealInFolder(path).then((r) => r !== 'ok' && showToast(t('errors:revealFailed'))),
            t('common:fileActions.revealWin'),
          )}
          title={t('common:fileActions.revealWin')}
          data-qa="file-reveal"
        >
          <FolderOpen size={16} />
        </span>
      );
    } else if (download?.phase === 'active')
      action = (
        <span
          className={styles.fileRetry}
          {...buttonProps(() => cancelDownload(fileId), t('common:fileActions.cancel'))}
          title={t('common:fileActions.cancel')}
          data-qa="file-cancel"
        >
          <X size={16} />
        </span>
      );
    else
      action = (
        <span
          className={styles.fileRetry}
          {...buttonProps(startDownload, t('action.downloadToFolder'))}
          title={t('action.downloadToFolder')}
          data-qa="file-download"
        >
          <Download size={16} />
        </span>
      );
  }
  const open = () =>
    viewable &&
    fileId &&
    setViewer({ fileId, color: props.color, label: f.name, msgId: m.id, mime: f.mime, sizeBytes: f.sizeBytes });
  return (
    <div
      className={styles.fileCard}
      data-qa="file-card"
      data-state={uploading ? 'uploading' : f.failed ? 'failed' : (download?.phase ?? 'idle')}
    >
      {/* Named by the file it shows, as drawn; what a press does is its tooltip. */}
      <FileRow
        variant="bubble"
        pressable={viewable}
        {...(viewable ? buttonProps(open) : {})}
        title={viewable ? t('common:fileActions.view') : undefined}
        thumb={
          <div className={cx(styles.fileMark, m.in && styles.fileMarkIn)}>
            {download?.phase === 'done' ? <Check size={16} /> : <FileIcon size={16} />}
          </div>
        }
        name={<NameText name={f.name} />}
        meta={status}
        metaQa="file-status"
        progress={
          <>
            {uploading && <Bar percent={progress} colour={accent} />}
            {download?.phase === 'active' && <Bar percent={pct} colour={accent} />}
          </>
        }
      />
      {action}
    </div>
  );
}
