// The detail panel's shared media and files: square tiles that open the media viewer, and file
// rows that open the viewer where it can show the file and download it to the Downloads folder.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Download, FileText, X } from 'lucide-react';
import { buttonProps, NameText, shownName } from '../../ui/components';
import { setViewer, showToast } from '../../store';
import { formatSize, listTime, paletteColor } from '../../conversations';
import { FileTile, cancelDownload, downloadPercent, downloadToDisk, isOffice, isVideo, useDownload } from '../files';
import styles from './Gallery.module.css';

type Rec = Record<string, unknown>;
const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** One file of a chat's gallery page, as the server lists it. */
export interface GalleryItem {
  fileId: string;
  name: string;
  mime: string;
  sizeBytes?: number;
  sentAt?: string;
  thumbnailUrl?: string | null;
}

/** A gallery page item with its fields checked; null when it names no file. */
export function toGalleryItem(raw: Rec): GalleryItem | null {
  const fileId = str(raw.fileId);
  if (!fileId) return null;
  return {
    fileId,
    name: str(raw.name),
    mime: str(raw.mime),
    sizeBytes: typeof raw.sizeBytes === 'number' ? raw.sizeBytes : undefined,
    sentAt: str(raw.sentAt) || undefined,
    thumbnailUrl: str(raw.thumbnailUrl) || null,
  };
}

/** Opens the media viewer on a gallery file. */
export function openGalleryItem(item: GalleryItem): void {
  setViewer({
    fileId: item.fileId,
    color: paletteColor(item.fileId),
    label: item.name,
    mime: item.mime,
    sizeBytes: item.sizeBytes,
  });
}

/** Which files the viewer shows from a file row (the others are only downloaded). */
export function rowOpensViewer(mime: string): boolean {
  return mime === 'application/pdf' || isOffice(mime) || isVideo(mime);
}

// Whether the server's thumbnail address loads; one that fails gives way to our own thumbnail.
function useServerThumb(url: string | null | undefined): string | null {
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (!url) return undefined;
    const probe = new Image();
    probe.onerror = () => setFailed(url);
    probe.src = url;
    return () => {
      probe.onerror = null;
    };
  }, [url]);
  return url && failed !== url ? url : null;
}

/** A square tile of the media grid; a click opens the viewer. */
export function GalleryTile(props: { item: GalleryItem }) {
  const { item } = props;
  const thumbnailUrl = useServerThumb(item.thumbnailUrl);
  return (
    <div
      {...buttonProps(() => openGalleryItem(item), item.name)}
      data-qa="gallery-tile"
      data-file-id={item.fileId}
      title={shownName(item.name)}
      className={styles.tile}
    >
      <FileTile item={{ ...item, thumbnailUrl }} size="100%" />
    </div>
  );
}

/** A row of the files list: name, size and time or the download's progress, and its action. */
export function GalleryFileRow(props: { item: GalleryItem }) {
  const { t } = useTranslation('common');
  const { item } = props;
  const download = useDownload(item.fileId);
  const pct = download ? downloadPercent(download) : null;
  const viewable = rowOpensViewer(item.mime);
  const start = () =>
    void downloadToDisk(item.fileId, item.name, item.sizeBytes).catch(() => showToast(t('errors:downloadFailed')));
  const active = download?.phase === 'active';
  let meta = `${formatSize(item.sizeBytes)} · ${listTime(item.sentAt)}`;
  if (active) meta = pct !== null ? t('download.pct', { yuzde: pct }) : t('download.downloading');
  let action;
  if (active)
    action = (
      <span
        {...buttonProps(() => cancelDownload(item.fileId), t('fileActions.cancel'))}
        data-qa="gallery-cancel"
        className={styles.cancel}
      >
        <X size={15} aria-hidden="true" />
      </span>
    );
  else if (download?.phase === 'done')
    action = (
      <span data-qa="gallery-done" title={t('fileActions.downloaded')} className={styles.done}>
        <Check size={15} aria-hidden="true" />
      </span>
    );
  else
    action = (
      <span {...buttonProps(start, t('fileActions.download'))} data-qa="gallery-download" className={styles.action}>
        <Download size={15} aria-hidden="true" />
      </span>
    );
  const viewLabel = isVideo(item.mime) ? t('fileActions.play') : t('fileActions.view');
  return (
    <div data-qa="gallery-file" data-file-id={item.fileId} className={styles.row}>
      <div
        {...(viewable ? buttonProps(() => openGalleryItem(item), viewLabel) : {})}
        title={viewable ? viewLabel : undefined}
        className={styles.open}
      >
        <FileText size={18} aria-hidden="true" className={styles.icon} />
        <div className={styles.text}>
          <div className={styles.name}>
            <NameText name={item.name} />
          </div>
          <div className={styles.meta}>{meta}</div>
          {active && (
            <div className={styles.track}>
              <div className={styles.progress} style={{ width: `${pct ?? 30}%` }} />
            </div>
          )}
        </div>
      </div>
      {action}
    </div>
  );
}
