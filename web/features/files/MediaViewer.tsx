// The full-window viewer of the main window: a picture with zoom and pan, a video through the
// streaming listener, a PDF, or the server's PDF of an office document; forward, download, delete.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type WheelEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, ChevronLeft, ChevronRight, Download, Forward, Image as ImageIcon, Trash2, X } from 'lucide-react';
import { buttonProps, NameText } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import { askConfirm, getState, openDialog, setViewer, showToast, useAppStore, type ViewerRecord } from '../../store';
import { deleteMessageOf, formatSize } from '../../conversations';
import { cancelDownload, downloadPercent, downloadToDisk, useDownload } from './downloads';
import { useMediaStream, useMediaUrl, useOfficePdf } from './media';
import { viewerKind, type ViewerKind } from './mime';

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
      style={{
        flex: 1,
        width: '100%',
        display: 'grid',
        placeItems: 'center',
        overflow: 'hidden',
        cursor: zoom.scale > 1 ? (drag.current?.moved ? 'grabbing' : 'grab') : 'default',
      }}
    >
      {props.url ? (
        <img
          ref={img}
          src={props.url}
          alt=""
          draggable={false}
          style={{
            maxWidth: '92vw',
            maxHeight: '92vh',
            borderRadius: zoom.scale > 1 ? 0 : 14,
            transform: `translate(${zoom.tx}px, ${zoom.ty}px) scale(${zoom.scale})`,
            transition: animated ? 'transform 0.18s ease' : 'none',
            userSelect: 'none',
          }}
        />
      ) : (
        <div
          style={{
            width: 320,
            height: 220,
            borderRadius: 14,
            background: props.color,
            display: 'grid',
            placeItems: 'center',
          }}
        >
          <ImageIcon size={36} color="#ffffffcc" />
        </div>
      )}
    </div>
  );
}

function Notice(props: { title: string; sub?: string; children?: React.ReactNode }) {
  return (
    <div style={{ textAlign: 'center', color: '#fff', display: 'grid', gap: 8, placeItems: 'center' }}>
      <div style={{ fontSize: 15, fontWeight: 600 }}>{props.title}</div>
      {props.sub && <div style={{ fontSize: 12.5, opacity: 0.75 }}>{props.sub}</div>}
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
      ref={video}
      data-qa="viewer-video"
      src={url}
      controls
      autoPlay
      onError={() => void onError()}
      style={{ maxWidth: '88vw', maxHeight: '76vh', borderRadius: 10, background: '#000' }}
    />
  );
}

function FrameView(props: { url: string | null; loading: string }) {
  if (!props.url) return <Notice title={props.loading} />;
  return (
    <iframe
      title="pdf"
      data-qa="viewer-pdf"
      src={props.url}
      style={{ width: 'min(880px, 82vw)', height: '76vh', border: 'none', borderRadius: 8, background: '#fff' }}
    />
  );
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
      color: m.img?.color ?? '#555',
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
    <span
      {...buttonProps(startDownload, t('viewer.download'))}
      style={{
        padding: '7px 14px',
        borderRadius: 9,
        background: colourVars.brand,
        color: colourVars.onBrand,
        cursor: 'pointer',
        fontSize: 12.5,
      }}
    >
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
    colour = '#fff',
  ) => (
    <span
      {...buttonProps(() => enabled && onPress(), text)}
      data-qa={qa}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 6,
        padding: '7px 12px',
        borderRadius: 9,
        cursor: enabled ? 'pointer' : 'default',
        opacity: enabled ? 1 : 0.4,
        color: colour,
        fontSize: 12.5,
      }}
    >
      {icon}
      {text}
    </span>
  );
  return (
    <div
      data-qa="media-viewer"
      data-kind={kind}
      onMouseMove={poke}
      onMouseDown={(e) => e.target === e.currentTarget && close()}
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 60,
        background: 'rgba(5, 25, 31, 0.92)',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        color: '#fff',
      }}
    >
      <div
        style={{
          position: 'absolute',
          top: 0,
          left: 0,
          right: 0,
          display: showChrome ? 'flex' : 'none',
          alignItems: 'center',
          padding: '10px 16px',
          gap: 10,
          zIndex: 2,
          background: 'linear-gradient(rgba(0,0,0,0.45), transparent)',
        }}
      >
        <span
          style={{
            flex: 1,
            fontSize: 13,
            fontWeight: 500,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          }}
        >
          <NameText name={label} />
        </span>
        <span {...buttonProps(close, t('common:close'))} data-qa="viewer-close" style={{ cursor: 'pointer' }}>
          <X size={20} />
        </span>
      </div>
      <div
        onMouseDown={(e) => e.target === e.currentTarget && close()}
        style={{
          flex: 1,
          minHeight: 0,
          width: '100%',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          padding: '52px 0 0',
        }}
      >
        {content}
      </div>
      {at >= 0 && sequence.length >= 2 && (
        <>
          <span
            {...buttonProps(() => step(-1))}
            data-qa="viewer-prev"
            style={{ position: 'absolute', left: 16, top: '50%', cursor: 'pointer' }}
          >
            <ChevronLeft size={30} />
          </span>
          <span
            {...buttonProps(() => step(1))}
            data-qa="viewer-next"
            style={{ position: 'absolute', right: 16, top: '50%', cursor: 'pointer' }}
          >
            <ChevronRight size={30} />
          </span>
        </>
      )}
      <div
        style={{
          display: showChrome ? 'grid' : 'none',
          gap: 6,
          placeItems: 'center',
          padding: '8px 0 14px',
          zIndex: 2,
        }}
      >
        {download?.phase === 'active' && (
          <div data-qa="viewer-progress" style={{ display: 'flex', alignItems: 'center', gap: 10, fontSize: 12 }}>
            <div style={{ width: 220, height: 4, borderRadius: 2, background: 'rgba(255,255,255,0.25)' }}>
              <div style={{ height: 4, borderRadius: 2, width: `${pct ?? 30}%`, background: '#fff' }} />
            </div>
            <span>
              {pct !== null ? `%${pct} · ` : ''}
              {formatSize(download.loaded)}
              {download.total ? ` / ${formatSize(download.total)}` : ''}
            </span>
            <span
              {...buttonProps(() => cancelDownload(record.fileId), t('viewer.cancelDownload'))}
              title={t('viewer.cancelDownload')}
              style={{ cursor: 'pointer' }}
            >
              <X size={14} />
            </span>
          </div>
        )}
        <div style={{ display: 'flex', gap: 6 }}>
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
            download?.phase === 'done' ? <Check size={15} color="#4CBF8B" /> : <Download size={15} />,
            download?.phase === 'active'
              ? t('viewer.downloading')
              : download?.phase === 'done'
                ? t('file.downloaded')
                : t('viewer.download'),
            'viewer-download',
          )}
          {action(canDelete, del, <Trash2 size={15} />, t('action.delete'), 'viewer-delete', '#FF8A8A')}
        </div>
      </div>
    </div>
  );
}
