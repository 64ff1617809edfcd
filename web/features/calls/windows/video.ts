// The video window's behaviour apart from its looks: zooming and panning a peer's screen, the
// draggable local preview, the controls that hide themselves, and the media elements' playback.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from 'react';

// ---- zoom and pan -----------------------------------------------------------------------------

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 0.25;

export interface ZoomView {
  zoom: number;
  x: number;
  y: number;
}

export const UNZOOMED: ZoomView = Object.freeze({ zoom: 1, x: 0, y: 0 });

/** Keeps the offset inside what the zoomed picture can show: half the view × (1 − 1 ÷ zoom). */
export function clampPan(view: ZoomView, width: number, height: number): ZoomView {
  const mx = (width / 2) * (1 - 1 / view.zoom);
  const my = (height / 2) * (1 - 1 / view.zoom);
  const clamp = (v: number, m: number) => Math.min(m, Math.max(-m, v));
  return { zoom: view.zoom, x: clamp(view.x, mx), y: clamp(view.y, my) };
}

/** One wheel step: up zooms in, down zooms out, between 1 and 4; back at 1 the picture re-centres. */
export function wheelZoom(view: ZoomView, deltaY: number, width: number, height: number): ZoomView {
  if (deltaY === 0) return view;
  const zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, view.zoom + (deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP)));
  if (zoom === ZOOM_MIN) return UNZOOMED;
  return clampPan({ ...view, zoom }, width, height);
}

/** A double click toggles between 1 and 2. */
export function toggleZoom(view: ZoomView): ZoomView {
  return view.zoom === 1 ? { zoom: 2, x: 0, y: 0 } : UNZOOMED;
}

/** Drags the zoomed picture; the pointer's move is divided by the zoom. */
export function panBy(view: ZoomView, dx: number, dy: number, width: number, height: number): ZoomView {
  if (view.zoom <= 1) return view;
  return clampPan({ zoom: view.zoom, x: view.x + dx / view.zoom, y: view.y + dy / view.zoom }, width, height);
}

/** Zoom and pan of the peer's shared screen; everything resets while `enabled` is false. */
export function useScreenZoom(enabled: boolean, box: RefObject<HTMLElement | null>) {
  const [view, setView] = useState<ZoomView>(UNZOOMED);
  const drag = useRef<{ x: number; y: number } | null>(null);
  // The zoom resets when the peer stops sharing.
  const [wasEnabled, setWasEnabled] = useState(enabled);
  if (wasEnabled !== enabled) {
    setWasEnabled(enabled);
    if (!enabled) setView(UNZOOMED);
  }
  const size = () => ({ w: box.current?.clientWidth ?? 0, h: box.current?.clientHeight ?? 0 });
  const handlers = enabled
    ? {
        onWheel: (e: { deltaY: number }) => {
          const { w, h } = size();
          setView((v) => wheelZoom(v, e.deltaY, w, h));
        },
        onDoubleClick: () => setView((v) => toggleZoom(v)),
        onPointerDown: (e: ReactPointerEvent) => {
          if (e.button === 0) drag.current = { x: e.clientX, y: e.clientY };
        },
        onPointerMove: (e: ReactPointerEvent) => {
          const from = drag.current;
          if (!from) return;
          drag.current = { x: e.clientX, y: e.clientY };
          const { w, h } = size();
          setView((v) => panBy(v, e.clientX - from.x, e.clientY - from.y, w, h));
        },
        onPointerUp: () => (drag.current = null),
        onPointerLeave: () => (drag.current = null),
      }
    : {};
  const style: CSSProperties = enabled
    ? {
        transform: `scale(${view.zoom}) translate(${view.x}px, ${view.y}px)`,
        cursor: view.zoom > 1 ? 'grab' : 'zoom-in',
      }
    : {};
  return { view, handlers, style };
}

// ---- the local preview ------------------------------------------------------------------------

export type Corner = 'tl' | 'tr' | 'bl' | 'br';

export const PIP_WIDTH = 132;
export const PIP_HEIGHT = 84;
export const PIP_MARGIN = 16;
const DRAG_THRESHOLD = 3;

// The corner stays for the page's life, so the next call of this window starts there too.
let pipCorner: Corner = 'br';

export function resetPipCornerForTesting(): void {
  pipCorner = 'br';
}

/** The corner of the quarter of the view that holds the point. */
export function quarterCorner(cx: number, cy: number, width: number, height: number): Corner {
  const top = cy < height / 2;
  const left = cx < width / 2;
  return top ? (left ? 'tl' : 'tr') : left ? 'bl' : 'br';
}

/** A band centred at the bottom of the view (the control bar) that the preview keeps clear of. */
export interface BottomBand {
  width: number;
  /** From the view's bottom edge to the band's top. */
  height: number;
}

/** The top-left position of the preview in a corner; a bottom corner over the band sits above it. */
export function cornerPosition(
  corner: Corner,
  width: number,
  height: number,
  band: BottomBand | null = null,
): { x: number; y: number } {
  const x = corner === 'tl' || corner === 'bl' ? PIP_MARGIN : width - PIP_WIDTH - PIP_MARGIN;
  if (corner === 'tl' || corner === 'tr') return { x, y: PIP_MARGIN };
  const bandLeft = band ? (width - band.width) / 2 : 0;
  const overBand = !!band && x < bandLeft + band.width && x + PIP_WIDTH > bandLeft;
  const bottom = overBand ? band!.height + PIP_MARGIN / 2 : PIP_MARGIN;
  return { x, y: Math.max(PIP_MARGIN, height - PIP_HEIGHT - bottom) };
}

function clampToMargins(x: number, y: number, width: number, height: number): { x: number; y: number } {
  const maxX = Math.max(PIP_MARGIN, width - PIP_WIDTH - PIP_MARGIN);
  const maxY = Math.max(PIP_MARGIN, height - PIP_HEIGHT - PIP_MARGIN);
  return { x: Math.min(maxX, Math.max(PIP_MARGIN, x)), y: Math.min(maxY, Math.max(PIP_MARGIN, y)) };
}

/**
 * The preview's place: dragged with the primary button (a move of more than 3 px makes it a drag),
 * snapped on release to the corner of the quarter holding its centre, sliding there.
 */
export function usePipDrag(view: { width: number; height: number }, band: BottomBand | null = null) {
  const [corner, setCorner] = useState<Corner>(pipCorner);
  const [dragAt, setDragAt] = useState<{ x: number; y: number } | null>(null);
  const press = useRef<{ px: number; py: number; ox: number; oy: number; moved: boolean } | null>(null);
  const { width, height } = view;
  const home = cornerPosition(corner, width, height, band);
  const onPointerDown = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    press.current = { px: e.clientX, py: e.clientY, ox: home.x, oy: home.y, moved: false };
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent) => {
    const p = press.current;
    if (!p) return;
    const dx = e.clientX - p.px;
    const dy = e.clientY - p.py;
    if (!p.moved && Math.hypot(dx, dy) <= DRAG_THRESHOLD) return;
    p.moved = true;
    setDragAt(clampToMargins(p.ox + dx, p.oy + dy, width, height));
  };
  const onPointerUp = (e: ReactPointerEvent) => {
    const p = press.current;
    press.current = null;
    if (!p?.moved) return;
    const at = clampToMargins(p.ox + e.clientX - p.px, p.oy + e.clientY - p.py, width, height);
    const next = quarterCorner(at.x + PIP_WIDTH / 2, at.y + PIP_HEIGHT / 2, width, height);
    pipCorner = next;
    setCorner(next);
    setDragAt(null);
  };
  const at = dragAt ?? home;
  const style: CSSProperties = {
    position: 'absolute',
    left: at.x,
    top: at.y,
    width: PIP_WIDTH,
    height: PIP_HEIGHT,
    transition: dragAt ? 'none' : 'left 0.18s ease-out, top 0.18s ease-out',
    touchAction: 'none',
  };
  return { corner, style, handlers: { onPointerDown, onPointerMove, onPointerUp } };
}

/** The width of an element, following its resizes; 0 before it is measured. */
export function useElementWidth(ref: { current: HTMLElement | null }): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(el.offsetWidth));
    observer.observe(el);
    setWidth(el.offsetWidth);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

/** The size of the window's view, following resizes. */
export function useViewSize(): { width: number; height: number } {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight });
  const [size, setSize] = useState(read);
  useEffect(() => {
    const onResize = () => setSize(read());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

// ---- controls ---------------------------------------------------------------------------------

export const CONTROLS_HIDE_MS = 2_500;

/** True while the controls show: after every mouse move, until 2.5 s later (also after opening). */
export function useAutoHideControls(): { shown: boolean; onMouseMove: () => void } {
  const [shown, setShown] = useState(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const poke = useCallback(() => {
    setShown(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(false), CONTROLS_HIDE_MS);
  }, []);
  useEffect(() => {
    poke();
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [poke]);
  return { shown, onMouseMove: poke };
}

// ---- playback ---------------------------------------------------------------------------------

export interface MediaElements {
  audio: RefObject<HTMLAudioElement | null>;
  video: RefObject<HTMLVideoElement | null>;
  local: RefObject<HTMLVideoElement | null>;
}

type SinkElement = HTMLMediaElement & { setSinkId?: (id: string) => Promise<void> };

/** Starts the element when it has a stream but is paused; a refusal waits for the next trigger. */
export function playIfPaused(el: HTMLMediaElement | null, tag: string): void {
  if (!el || !el.srcObject || !el.paused) return;
  let started: Promise<void> | undefined;
  try {
    started = el.play();
  } catch (error) {
    console.warn(`[callAudio] play() reddedildi (${tag}) — retry bekleniyor:`, error);
    return;
  }
  started?.catch((error: unknown) => console.warn(`[callAudio] play() reddedildi (${tag}) — retry bekleniyor:`, error));
}

/** Tries the three elements (or the audio element alone) for a trigger. */
export function playAll(els: MediaElements, trigger: string, audioOnly = false): void {
  playIfPaused(els.audio.current, `${trigger}:audio`);
  if (audioOnly) return;
  playIfPaused(els.video.current, `${trigger}:video`);
  playIfPaused(els.local.current, `${trigger}:local`);
}

/** Sends the audio to the output device where the element can choose one; errors are ignored. */
export async function setOutput(el: HTMLMediaElement | null, deviceId: string | null): Promise<void> {
  const sink = el as SinkElement | null;
  if (!sink || typeof sink.setSinkId !== 'function' || deviceId === null) return;
  try {
    await sink.setSinkId(deviceId === 'default' ? '' : deviceId);
  } catch {
    // the default output stays
  }
}

/** Retries paused elements on every press and click, when the page shows and when the window gets the focus. */
export function usePlayTriggers(els: MediaElements): void {
  useEffect(() => {
    const gesture = () => playAll(els, 'gesture');
    const visible = () => document.visibilityState === 'visible' && playAll(els, 'visible');
    const focus = () => playAll(els, 'focus');
    document.addEventListener('pointerdown', gesture, true);
    document.addEventListener('click', gesture, true);
    document.addEventListener('visibilitychange', visible);
    window.addEventListener('focus', focus);
    return () => {
      document.removeEventListener('pointerdown', gesture, true);
      document.removeEventListener('click', gesture, true);
      document.removeEventListener('visibilitychange', visible);
      window.removeEventListener('focus', focus);
    };
  }, [els]);
}

/** Gives the element the stream unless it already has it; true when it changed. */
export function bindStream(el: HTMLMediaElement | null, stream: MediaStream | null): boolean {
  if (!el || el.srcObject === stream) return false;
  el.srcObject = stream;
  return true;
}
