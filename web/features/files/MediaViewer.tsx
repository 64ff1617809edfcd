// The full-window viewer of the main window: a picture with zoom and pan, a video through the
// streaming listener, a PDF, or the server's PDF of an office document; forward, download, delete.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type WheelEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, ChevronLeft, ChevronRight, Download, Forward, Image as ImageIcon, Trash2, X } from 'lucide-react';
import { buttonProps, cx, NameText } from '../../ui/components';

import { askConfirm, getState, openDialog, setViewer, showToast, useAppStore, type ViewerRecord } from '../../store';
import { deleteMessageOf, formatSize } from '../../conversations';
import { cancelDownload, downloadPercent, downloadToDisk, useDownload } from './downloads';
import { useMediaStream, useMediaUrl, useOfficePdf } from './media';
import { viewerKind, type ViewerKind } from './mime';
import styles from './MediaViewer.module.css';

const DEFAULT_NAMES: Record<ViewerKind, string> = {
  pdf: 'dosya.pdf',
  video: 'video.mp4',
  document: 'belge',
  picture: 'gorsel.jpg',
};

export interface Zoom {
  scale: number;
  tx: number;
  ty: number;
}
export const NEUTRAL: Zoom = { scale: 1, tx: 0, ty: 0 };
const MAX_SCALE = 8;

/** Keeps a zoomed picture's pan inside the part that overflows the stage. */
export function clampPan(z: Zoom, fitted: { w: number; h: number }, stage: { w: number; h: number }): Zoom {
  const limX = Math.max(0, (fitted.w * z.scale - stage.w) / 2);
  const limY = Math.max(0, (fitted.h * z.scale - stage.h) / 2);
  return { scale: z.scale, tx: Math.max(-limX, Math.min(limX, z.tx)), ty: Math.max(-limY, Math.min(limY, z.ty)) };
}

/** The zoom after scaling by a factor around a point given relative to the stage's centre. */
export function zoomAt(z: Zoom, factor: number, px: number, py: number): Zoom {
  const scale = Math.min(MAX_SCALE, Math.max(1, z.scale * factor));
  const k = scale / z.scale;
  if (scale === 1) return NEUTRAL;
  return { scale, tx: px - (px - z.tx) * k, ty: py - (py - z.ty) * k };
}

function ZoomStage(props: { url: string | null; color: string; title: string; onClick: () => void }) {
  const stage = useRef<HTMLDivElement>(null);
  const img = useRef<HTMLImageElement>(null);
  const [zoom, setZoom] = useState<Zoom>(NEUTRAL);
  const [animated, setAnimated] = useState(false);
  const drag = useRef<{ x: number; y: number; tx: number; ty: number; moved: boolean } | null>(null);
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => setZoom(NEUTRAL), [props.url]);

  const bounds = () => {
    const s = stage.current?.getBoundingClientRect();
    const i = img.current;
    return {
      stage: { w: s?.width ?? 0, h: s?.height ?? 0 },
      fitted: { w: i?.offsetWidth ?? 0, h: i?.offsetHeight ?? 0 },
      cx: (s?.left ?? 0) + (s?.width ?? 0) / 2,
      cy: (s?.top ?? 0) + (s?.height ?? 0) / 2,
    };
  };
  const apply = (next: Zoom, anim: boolean) => {
    const b = bounds();
    setAnimated(anim);
    setZoom(clampPan(next, b.fitted, b.stage));
  };
  const onWheel = (e: WheelEvent) => {
    const b = bounds();
    const factor = Math.exp(-e.deltaY * (e.ctrlKey ? 0.01 : 0.002));
    apply(zoomAt(zoom, factor, e.clientX - b.cx, e.clientY - b.cy), false);
  };
  const onDouble = (e: ReactMouseEvent) => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = null;
    const b = bounds();
    if (zoom.scale > 1.001) apply(NEUTRAL, true);
    else apply(zoomAt(zoom, 2.5 / zoom.scale, e.clientX - b.cx, e.clientY - b.cy), true);
  };
  const onDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    drag.current = { x: e.clientX, y: e.clientY, tx: zoom.tx, ty: zoom.ty, moved: false };
  };
  const onMove = (e: ReactMouseEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.moved && Math.hypot(dx, dy) <= 4) return;
    d.moved = true;
    if (zoom.scale > 1) apply({ scale: zoom.scale, tx: d.tx + dx, ty: d.ty + dy }, false);
  };
  const onUp = () => {
    const d = drag.current;
    drag.current = null;
    if (!d || d.moved) return;
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
      props.onClick();
    }, 250);
  };
  return (
    <div
      className={styles.zoomStage}
      ref={stage}
      data-qa="zoom-stage"
      title={props.title}
      data-scale={zoom.scale.toFixed(2)}
      onWheel={onWheel}
      onDoubleClick={onDouble}
      onMouseDown={onDown}
      onMouseMove={onMove}
      onMouseUp={onUp}
      onMouseLeave={() => (drag.current = null)}
      style={{ cursor: zoom.scale > 1 ? (drag.current?.moved ? 'grabbing' : 'grab') : 'default' }}
    >
      {props.url ? (
        <img
          className={styles.zoomImage}
          ref={img}
          src={props.url}
          alt=""
          draggable={false}
          style={{
            borderRadius: zoom.scale > 1 ? 0 : 14,
            transform: `translate(${zoom.tx}px, ${zoom.ty}px) scale(${zoom.scale})`,
            transition: animated ? 'transform 0.18s ease' : 'none',
          }}
        />
      ) : (
        <div className={styles.imagePlaceholder} style={{ background: props.color }}>
          <ImageIcon size={36} className={styles.placeholderIcon} />
        </div>
      )}
    </div>
  );
}

function Notice(props: { title: string; sub?: string; children?: React.ReactNode }) {
  return (
    <div className={styles.notice}>
      <div className={styles.noticeTitle}>{props.title}</div>
      {props.sub && <div className={styles.noticeSub}>{props.sub}</div>}
      {props.children}
    </div>
  );
}

function VideoView(props: { record: ViewerRecord; downloadButton: React.ReactNode }) {
  const { t } = useTranslation('chat');
  const { url, failed, renew } = useMediaStream(props.record.fileId, props.record.mime);
  const [broken, setBroken] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => setBroken(false), [props.record.fileId]);
  // A stale registration (the token it carries was refreshed) is renewed and playback goes on
  // where it stood; a video the engine cannot play shows the no-preview text.
  const onError = async () => {
    const el = video.current;
    const at = el?.currentTime ?? 0;
    const code = el?.error?.code;
    if (code === MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED && at === 0) {
      setBroken(true);
      return;
    }
    if (!(await renew()) || !el) {
      setBroken(true);
      return;
    }
    el.load();
    el.currentTime = at;
    void el.play().catch(() => {});
  };
  if (failed || broken)
    return (
      <Notice title={t('viewer.videoNoPreview')} sub={t('viewer.videoNoPreviewSub')}>
        {props.downloadButton}
      </Notice>
    );
  if (!url) return <Notice title={t('viewer.videoLoading')} />;
  return (
    <video
      className={styles.viewerVideo}
      ref={video}
      data-qa="viewer-video"
      src={url}
      controls
      autoPlay
      onError={() => void onError()}
    />
  );
}

function FrameView(props: { url: string | null; loading: string }) {
  if (!props.url) return <Notice title={props.loading} />;
  return <iframe className={styles.viewerPdf} title="pdf" data-qa="viewer-pdf" src={props.url} />;
}

function DocumentView(props: { record: ViewerRecord; downloadButton: React.ReactNode }) {
  const { t } = useTranslation('chat');
  const office = useOfficePdf(props.record.fileId, true);
  if (office.state === 'ready') return <FrameView url={office.url} loading={t('viewer.docPreparing')} />;
  if (office.state === 'loading') return <Notice title={t('viewer.docPreparing')} />;
  const unavailable = office.state === 'unavailable';
  return (
    <Notice
      title={unavailable ? t('viewer.docUnavailable') : t('viewer.docFailed')}
      sub={unavailable ? t('viewer.docUnavailableSub') : t('viewer.docFailedSub')}
    >
      {props.downloadButton}
    </Notice>
  );
}

/** The pictures of the selected chat's loaded messages, in list order. */
function pictureSequence(): ViewerRecord[] {
  const s = getState();
  const list = s.sel ? (s.msgs[s.sel] ?? []) : [];
  return list
    .filter((m) => m.img?.fileId && !m.deletedAt)
    .map((m) => ({
      fileId: m.img?.fileId as string,
      color: m.img?.color ?? 'var(--media-placeholder)',
      label: m.img?.label,
      msgId: m.id,
      sizeBytes: m.img?.sizeBytes,
    }));
}

export function MediaViewer() {
  const record = useAppStore((s) => s.viewer);
  if (!record) return null;
  return <ViewerBody key={record.fileId} record={record} />;
}

function ViewerBody(props: { record: ViewerRecord }) {
  const { t } = useTranslation('chat');
  const { record } = props;
  const kind = viewerKind(record.mime);
  const download = useDownload(record.fileId);
  const [chrome, setChrome] = useState(true);
  const chromeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const picture = useMediaUrl(kind === 'picture' ? record.fileId : undefined);
  const pdf = useMediaUrl(kind === 'pdf' ? record.fileId : undefined, 'application/pdf');
  const msg = useAppStore((s) =>
    record.msgId && s.sel ? s.msgs[s.sel]?.find((m) => m.id === record.msgId) : undefined,
  );
  const selected = useAppStore((s) => s.sel);
  const close = () => setViewer(null);
  // A viewer opened from a message belongs to that message's chat: another chat closes it.
  const openedIn = useRef(selected);
  useEffect(() => {
    if (record.msgId && selected !== openedIn.current) setViewer(null);
  }, [record.msgId, selected]);

  // Escape is the main window's: the viewer is the first layer of its order.
  useEffect(
    () => () => {
      if (chromeTimer.current) clearTimeout(chromeTimer.current);
    },
    [],
  );
  const poke = () => {
    if (kind !== 'picture') return;
    setChrome(true);
    if (chromeTimer.current) clearTimeout(chromeTimer.current);
    chromeTimer.current = setTimeout(() => setChrome(false), 3000);
  };

  const sequence = record.msgId ? pictureSequence() : [];
  const at = sequence.findIndex((r) => r.fileId === record.fileId);
  const step = (d: number) => setViewer(sequence[(at + d + sequence.length) % sequence.length]);
  const label = record.label ?? t('viewer.imageDefault');
  const name = record.label ?? DEFAULT_NAMES[kind];

  const startDownload = () =>
    void downloadToDisk(record.fileId, name, record.sizeBytes).catch(() => showToast(t('toast.downloadFailed')));
  const downloadButton = (
    <span className={styles.noticeAction} {...buttonProps(startDownload, t('viewer.download'))}>
      {download?.phase === 'active' ? t('viewer.downloadingEllipsis') : t('viewer.download')}
    </span>
  );
  let content;
  if (kind === 'video') content = <VideoView record={record} downloadButton={downloadButton} />;
  else if (kind === 'pdf') content = <FrameView url={pdf.url} loading={t('viewer.pdfLoading')} />;
  else if (kind === 'document') content = <DocumentView record={record} downloadButton={downloadButton} />;
  else
    content = (
      <ZoomStage
        url={picture.url}
        color={record.color}
        title={chrome ? t('viewer.clickHide') : t('viewer.clickShow')}
        onClick={() => setChrome((c) => !c)}
      />
    );

  const canForward = !!msg?.seq;
  const canDelete = !!record.msgId && !!selected;
  const del = () => {
    const texts =
      kind === 'video'
        ? ['viewer.delVideoTitle', 'viewer.delVideoBody', 'viewer.delVideoAction']
        : kind === 'picture'
          ? ['viewer.delImageTitle', 'viewer.delImageBody', 'viewer.delImageAction']
          : ['viewer.delFileTitle', 'viewer.delFileBody', 'viewer.delFileAction'];
    const msgId = record.msgId as string;
    const convId = selected as string;
    close();
    askConfirm({
      title: t(texts[0]),
      body: t(texts[1]),
      actionLabel: t(texts[2]),
      onConfirm: () => deleteMessageOf(convId, msgId),
    });
  };
  const pct = download ? downloadPercent(download) : null;
  const showChrome = chrome || kind !== 'picture';
  const action = (
    enabled: boolean,
    onPress: () => void,
    icon: React.ReactNode,
    text: string,
    qa: string,
    colour = 'var(--on-strong)',
  ) => (
    <span
      className={cx(styles.viewerBody, !enabled && styles.actionOff)}
      {...buttonProps(() => enabled && onPress(), text)}
      data-qa={qa}
      style={{ color: colour }}
    >
      {icon}
      {text}
    </span>
  );
  return (
    <div
      className={styles.viewer}
      data-qa="media-viewer"
      data-kind={kind}
      onMouseMove={poke}
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <div className={cx(styles.topBar, !showChrome && styles.chromeHidden)}>
        <span className={styles.viewerName}>
          <NameText name={label} />
        </span>
        <span className={styles.viewerClose} {...buttonProps(close, t('common:close'))} data-qa="viewer-close">
          <X size={20} />
        </span>
      </div>
      <div className={styles.content} onMouseDown={(e) => e.target === e.currentTarget && close()}>
        {content}
      </div>
      {at >= 0 && sequence.length >= 2 && (
        <>
          <span className={styles.viewerPrev} {...buttonProps(() => step(-1))} data-qa="viewer-prev">
            <ChevronLeft size={30} />
          </span>
          <span className={styles.viewerNext} {...buttonProps(() => step(1))} data-qa="viewer-next">
            <ChevronRight size={30} />
          </span>
        </>
      )}
      <div className={cx(styles.bottomBar, !showChrome && styles.chromeHidden)}>
        {download?.phase === 'active' && (
          <div className={styles.viewerProgress} data-qa="viewer-progress">
            <div className={styles.progressTrack}>
              <div className={styles.progressFill} style={{ width: `${pct ?? 30}%` }} />
            </div>
            <span>
              {pct !== null ? `%${pct} · ` : ''}
              {formatSize(download.loaded)}
              {download.total ? ` / ${formatSize(download.total)}` : ''}
            </span>
            <span
              className={styles.viewerClose}
              {...buttonProps(() => cancelDownload(record.fileId), t('viewer.cancelDownload'))}
              title={t('viewer.cancelDownload')}
            >
              <X size={14} />
            </span>
          </div>
        )}
        <div className={styles.actions}>
          {action(
            canForward,
            () => {
              close();
              openDialog('forward', { srcMsgId: record.msgId, label });
            },
            <Forward size={15} />,
            t('action.forward'),
            'viewer-forward',
          )}
          {action(
            download?.phase !== 'active',
            startDownload,
            download?.phase === 'done' ? <Check size={15} className={styles.doneIcon} /> : <Download size={15} />,
            download?.phase === 'active'
              ? t('viewer.downloading')
              : download?.phase === 'done'
                ? t('file.downloaded')
                : t('viewer.download'),
            'viewer-download',
          )}
          {action(canDelete, del, <Trash2 size={15} />, t('action.delete'), 'viewer-delete', 'var(--danger-on-dark)')}
        </div>
      </div>
    </div>
  );
}
