// Events between windows and the native side, and showing, hiding and placing windows by label.
import type { Monitor, PhysicalPosition, PhysicalSize, TrayState } from './commands';
import { maySend, type EventName, type EventPayload, type EventSource, type WindowLabel } from './events';
import { getBackend, invoke } from './native';

export type Unlisten = () => void;
type MaybePromise<T> = T | PromiseLike<T>;

/** The payload argument of an event: left out for events without a payload. */
type PayloadParam<E extends EventName> =
  null extends EventPayload<E> ? [payload?: EventPayload<E>] : [payload: EventPayload<E>];

// ---- events ---------------------------------------------------------------------------------

/** Emits to every window through the shell and returns at once; a failed emission is dropped. */
export function emitAll<E extends EventName>(event: E, ...[payload]: PayloadParam<E>): void {
  try {
    getBackend()
      .emit(event, payload)
      .catch(() => {});
  } catch {
    // no shell: nothing to reach
  }
}

/** Emits to one window; resolves when the shell has taken the event. */
export function emitTo<E extends EventName>(
  label: WindowLabel,
  event: E,
  ...[payload]: PayloadParam<E>
): Promise<void> {
  return getBackend().emitTo(label, event, payload);
}

export interface RetryOptions {
  delays?: readonly number[];
  schedule?: (fn: () => void, ms: number) => void;
  onGiveUp?: (error: unknown) => void;
}

const DEFAULT_DELAYS = [50, 250] as const;
const GIVE_UP_TEXT = '[söküm] abonelik sökülemedi — dinleyici sızdı';

function isPromiseLike(v: unknown): v is PromiseLike<unknown> {
  return (
    !!v && (typeof v === 'object' || typeof v === 'function') && typeof (v as { then?: unknown }).then === 'function'
  );
}

/**
 * Wraps an unsubscribe function: the first call runs it, retrying after the delays when it throws
 * or its promise rejects; later calls do nothing. After the last failure the give-up handler gets
 * the error (a console warning by default).
 */
export function retryingUnsubscribe(unsubscribe: () => unknown, options: RetryOptions = {}): Unlisten {
  const delays = options.delays ?? DEFAULT_DELAYS;
  const schedule = options.schedule ?? ((fn, ms) => void setTimeout(fn, ms));
  const giveUp = options.onGiveUp ?? ((error: unknown) => console.warn(GIVE_UP_TEXT, error));
  let started = false;

  const attempt = (n: number): void => {
    const failed = (error: unknown) => {
      if (n >= delays.length) return giveUp(error);
      try {
        schedule(() => attempt(n + 1), delays[n]);
      } catch (scheduleError) {
        giveUp(scheduleError);
      }
    };
    let result: unknown;
    try {
      result = unsubscribe();
    } catch (error) {
      return failed(error);
    }
    if (isPromiseLike(result)) result.then(undefined, failed);
  };

  return () => {
    if (started) return;
    started = true;
    attempt(0);
  };
}

/**
 * Subscribes with a handler of the payload alone; resolves to a retrying unsubscribe once the
 * native side has registered the listener, so an event sent after that is delivered.
 */
export function listenPayload<E extends EventName>(
  event: E,
  handler: (payload: EventPayload<E>) => void,
): Promise<Unlisten> {
  return listenWithSource(event, (payload) => handler(payload));
}

/**
 * Like listenPayload, with the sending window's label (stamped by the shell; "native" for native
 * events). Every listener takes an event only from the senders the event table names, so a window
 * cannot pass for another, nor for the native side.
 */
export function listenWithSource<E extends EventName>(
  event: E,
  handler: (payload: EventPayload<E>, source: EventSource) => void,
): Promise<Unlisten> {
  return subscription(() =>
    getBackend().listen(event, (payload, source) => {
      if (maySend(event, source)) handler(payload as EventPayload<E>, source as EventSource);
    }),
  );
}

// A subscription whose registration failed (no bridge, a refused listen) is a listener that never
// fires: callers that await it still see the failure, but one that only keeps it for unmounting
// does not leave an unhandled rejection behind.
function subscription(register: () => Promise<Unlisten>): Promise<Unlisten> {
  const result = (async () => retryingUnsubscribe(await register()))();
  result.catch(() => {});
  return result;
}

/** The listener of an event that signs out, wipes data or commands a call: the sender check is
 * every listener's, this name only says at the call site that it matters there. */
export const listenFromSender = listenWithSource;

/** The tray menu's choices, from the native side alone. */
export function onTrayAction(handler: (id: string) => void): Promise<Unlisten> {
  return listenFromSender('tray:action', handler);
}

/** Ends a subscription given as a function, a promise of one, or nothing; never throws. */
export function safeUnlisten(target: MaybePromise<Unlisten | null | undefined> | null | undefined): void {
  if (!target) return;
  if (typeof target === 'function') {
    retryingUnsubscribe(target)();
    return;
  }
  if (isPromiseLike(target)) {
    target.then(
      (fn) => {
        if (typeof fn === 'function') retryingUnsubscribe(fn)();
      },
      () => {},
    );
  }
}

interface EventBookkeeping {
  unregisterListener?: (event: string, id: number) => unknown;
  __varnelaUnlistenShim?: boolean;
}

/** Makes the shell's page-side listener removal retrying and non-throwing. */
export function installUnlistenShim(global: unknown, options: RetryOptions = {}): boolean {
  const bridge = (global as { __VARNELA_IPC__?: { events?: EventBookkeeping } } | null)?.__VARNELA_IPC__;
  const events = bridge?.events;
  if (!events || typeof events.unregisterListener !== 'function') return false;
  if (events.__varnelaUnlistenShim) return true;
  try {
    const original = events.unregisterListener.bind(events);
    events.unregisterListener = (event: string, id: number) => {
      retryingUnsubscribe(() => original(event, id), options)();
    };
    events.__varnelaUnlistenShim = true;
    return true;
  } catch {
    return false;
  }
}

// ---- windows --------------------------------------------------------------------------------

export type { Monitor, PhysicalPosition, PhysicalSize };

export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: PhysicalPosition }
  | { type: 'over'; position: PhysicalPosition }
  | { type: 'drop'; paths: string[]; position: PhysicalPosition }
  | { type: 'leave' };

export interface CloseRequest {
  preventDefault(): void;
}

/** The shell's handle of one window. Positions and sizes are physical pixels. */
export interface WindowHandle {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  startDragging(): Promise<void>;
  close(): Promise<void>;
  isVisible(): Promise<boolean>;
  outerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  setPosition(x: number, y: number): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  setBadgeCount(count?: number): Promise<void>;
  currentMonitor(): Promise<Monitor | null>;
  /** Files dragged from the desktop over this window, with their paths; only this window's page hears them. */
  onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<Unlisten>;
  /** Hooks the close request of this window; only the window's own page receives it. */
  onCloseRequested(handler: (event: CloseRequest) => void | Promise<void>): Promise<Unlisten>;
}

const CLOSE_REQUESTED = 'varnela://close-requested';
const DRAG_EVENTS = ['enter', 'over', 'drop', 'leave'] as const;

function handle(label: string): WindowHandle {
  const on = { label };
  const done = async (reply: Promise<unknown>) => {
    await reply;
  };
  return {
    label,
    show: () => done(invoke('plugin:window|show', on)),
    hide: () => done(invoke('plugin:window|hide', on)),
    setFocus: () => done(invoke('plugin:window|set_focus', on)),
    minimize: () => done(invoke('plugin:window|minimize', on)),
    toggleMaximize: () => done(invoke('plugin:window|toggle_maximize', on)),
    startDragging: () => done(invoke('plugin:window|start_dragging', on)),
    close: () => done(invoke('plugin:window|close', on)),
    isVisible: () => invoke('plugin:window|is_visible', on),
    outerSize: () => invoke('plugin:window|outer_size', on),
    outerPosition: () => invoke('plugin:window|outer_position', on),
    setPosition: (x, y) => done(invoke('plugin:window|set_position', { label, x, y })),
    setAlwaysOnTop: (value) => done(invoke('plugin:window|set_always_on_top', { label, value })),
    setBadgeCount: (count) => done(invoke('plugin:window|set_badge_count', { label, value: count ?? null })),
    currentMonitor: () => invoke('plugin:window|current_monitor', on),
    async onDragDropEvent(handler) {
      const subs = await Promise.all(
        DRAG_EVENTS.map((type) =>
          listenPayload(`varnela://drag-${type}`, (p) => handler({ type, ...(p ?? {}) } as DragDropEvent)),
        ),
      );
      return () => subs.forEach((un) => un());
    },
    async onCloseRequested(handler) {
      // The shell holds the close and asks the page; a handler that does not prevent it lets the
      // window hide.
      return listenPayload(CLOSE_REQUESTED, async () => {
        let prevented = false;
        await handler({ preventDefault: () => (prevented = true) });
        if (!prevented) await invoke('plugin:window|hide', on);
      });
    },
  };
}

/** The window with that label, or null when the shell has none. */
export async function win(label: string): Promise<WindowHandle | null> {
  const labels = await invoke('plugin:window|get_all_windows');
  return Array.isArray(labels) && labels.includes(label) ? handle(label) : null;
}

/** The window this page runs in. */
export function currentWindow(): WindowHandle {
  return handle(getBackend().windowLabel());
}

export async function showWindow(label: string, focus = true): Promise<void> {
  const w = await win(label);
  if (!w) return;
  await w.show();
  if (focus) await w.setFocus();
}

export async function hideWindow(label: string): Promise<void> {
  const w = await win(label);
  if (w) await w.hide();
}

const TOP_RIGHT_MARGIN = 18;
const MAC_EXTRA_TOP = 28;
const COMPACT_RIGHT = 40;
const COMPACT_TOP = 80;

function isMacPlatform(): boolean {
  const p = typeof navigator !== 'undefined' ? (navigator.platform ?? '') : '';
  return p.toLowerCase().includes('mac');
}

/** Rounds halves towards positive infinity. */
const round = (v: number) => Math.floor(v + 0.5);

/** Keeps a window of the given size inside the monitor; a larger one sits at its left/top edge. */
export function clampIntoMonitor(x: number, y: number, size: PhysicalSize, m: Monitor): PhysicalPosition {
  const cx = Math.min(Math.max(x, m.position.x), Math.max(m.position.x, m.position.x + m.size.width - size.width));
  const cy = Math.min(Math.max(y, m.position.y), Math.max(m.position.y, m.position.y + m.size.height - size.height));
  return { x: cx, y: cy };
}

export function topRightPosition(size: PhysicalSize, m: Monitor, margin: number, mac: boolean): PhysicalPosition {
  const s = m.scaleFactor;
  const extraTop = mac ? MAC_EXTRA_TOP : 0;
  const x = round(m.position.x + m.size.width - size.width - margin * s);
  const y = round(m.position.y + (extraTop + margin) * s);
  return clampIntoMonitor(x, y, size, m);
}

export function compactPosition(size: PhysicalSize, m: Monitor, right: number, top: number): PhysicalPosition {
  const s = m.scaleFactor;
  const x = round(m.position.x + m.size.width - size.width - right * s);
  const y = round(m.position.y + top * s);
  return clampIntoMonitor(x, y, size, m);
}

/** Keeps a window of the given size inside the monitor's work area, as clampIntoMonitor does. */
function clampIntoWorkArea(x: number, y: number, size: PhysicalSize, m: Monitor): PhysicalPosition {
  return clampIntoMonitor(x, y, size, { ...m, position: m.workArea.position, size: m.workArea.size });
}

/**
 * Where the incoming-call window goes: the desktop's notifications stack in the top-right corner
 * and would cover the card's buttons (the call's own notification among them), so the card takes
 * the bottom-right corner of the work area, above a bottom panel; on a Mac, whose notifications
 * come in below the menu bar's right end as well, the top-right corner as before.
 */
export function callToastPosition(size: PhysicalSize, m: Monitor, mac: boolean): PhysicalPosition {
  if (mac) return topRightPosition(size, m, TOP_RIGHT_MARGIN, true);
  const s = m.scaleFactor;
  const area = m.workArea;
  const x = round(area.position.x + area.size.width - size.width - TOP_RIGHT_MARGIN * s);
  const y = round(area.position.y + area.size.height - size.height - TOP_RIGHT_MARGIN * s);
  return clampIntoWorkArea(x, y, size, m);
}

/** Centres a window of the given size on the monitor, kept inside it. */
export function centredPosition(size: PhysicalSize, m: Monitor): PhysicalPosition {
  const x = round(m.position.x + (m.size.width - size.width) / 2);
  const y = round(m.position.y + (m.size.height - size.height) / 2);
  return clampIntoMonitor(x, y, size, m);
}

async function place(label: string, at: (size: PhysicalSize, m: Monitor) => PhysicalPosition): Promise<void> {
  const target = await win(label);
  if (!target) return;
  // The monitor of the window whose code runs the placement (in practice `main`).
  const monitor = await currentWindow().currentMonitor();
  if (!monitor) return;
  const size = await target.outerSize();
  const { x, y } = at(size, monitor);
  await target.setPosition(x, y);
}

export function placeTopRight(label: string, margin = TOP_RIGHT_MARGIN): Promise<void> {
  return place(label, (size, m) => topRightPosition(size, m, margin, isMacPlatform()));
}

export function placeCompact(label = 'call-compact', right = COMPACT_RIGHT, top = COMPACT_TOP): Promise<void> {
  return place(label, (size, m) => compactPosition(size, m, right, top));
}

/** Places a call window before it is shown (the video window centred on the caller's monitor); never fails. */
export async function placeCallWindow(label: string): Promise<void> {
  try {
    if (label === 'call-toast') await place(label, (size, m) => callToastPosition(size, m, isMacPlatform()));
    else if (label === 'call-video') await place(label, centredPosition);
    else await placeCompact(label);
  } catch (error) {
    console.warn(`[arama] ${label} yerleşimi düştü — pencere son konumda gösterilecek:`, error);
  }
}

/** Sets the calling window's badge to the count when above 0, clears it otherwise. */
export async function setDockBadge(count: number): Promise<void> {
  try {
    await currentWindow().setBadgeCount(count > 0 ? count : undefined);
  } catch {
    // platforms without badges
  }
}

/** Sends the tray record to the native side. */
export async function updateTray(state: TrayState): Promise<void> {
  await invoke('update_tray', { state });
}
