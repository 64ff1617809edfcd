// Catches failures of a window's view tree and its stray errors: ignore, reload once, or a crash card.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { cx } from '../ui/components';
import { currentWindow, emitAll, hideWindow, listenPayload, safeUnlisten, type Unlisten } from '../platform/windows';
import styles from './ErrorShield.module.css';

export type WindowKind = 'call' | 'standard';
export type CrashSource = 'render' | 'global-error' | 'unhandledrejection';
export type CrashDecision = 'ignore' | 'fallback' | 'auto-reload';
type ShieldMode = 'ok' | 'reloading' | 'fallback';

export const CRASH_RELOAD_KEY = 'varnela.crashReload';
export const STABLE_MS = 15_000;

/** The storage the reload guard lives in (the window's session storage). */
export interface GuardStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function windowKind(label: string): WindowKind {
  return label.startsWith('call-') ? 'call' : 'standard';
}

/** A call is live while its phase is present and neither idle nor ended. */
export function isCallLive(phase: unknown): boolean {
  return typeof phase === 'string' && phase !== '' && phase !== 'idle' && phase !== 'ended';
}

// Set by the call layer of the main window: while true, that window never reloads itself.
let mainCallActive = false;

/** Tells the shields of this page whether a call runs in it (the main window's call layer). */
export function setMainCallActive(active: boolean): void {
  mainCallActive = active;
}

export function isMainCallActive(): boolean {
  return mainCallActive;
}

/** Takes the reload guard: true when it was free (and is now set), false when taken or unusable. */
function takeGuard(guard: GuardStorage | null, now: number): boolean {
  try {
    if (!guard) return false;
    if (guard.getItem(CRASH_RELOAD_KEY) !== null) return false;
    guard.setItem(CRASH_RELOAD_KEY, String(now));
    return true;
  } catch {
    return false;
  }
}

/**
 * What to do about a crash. With a live call a window never reloads: a call window shows its card
 * for a render failure and ignores the rest; the main window shows its card. Otherwise the guard
 * allows one automatic reload until the window has run a stable spell.
 */
export function crashDecision(input: {
  kind: WindowKind;
  source: CrashSource;
  callLive: boolean;
  guard: GuardStorage | null;
  now: number;
}): CrashDecision {
  if (input.callLive) {
    if (input.kind === 'call') return input.source === 'render' ? 'fallback' : 'ignore';
    return 'fallback';
  }
  return takeGuard(input.guard, input.now) ? 'auto-reload' : 'fallback';
}

function sessionGuard(): GuardStorage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

function clearGuard(): void {
  try {
    sessionGuard()?.removeItem(CRASH_RELOAD_KEY);
  } catch {
    // A guard that cannot be cleared stays; the next crash shows the card.
  }
}

function reloadPage(): void {
  window.location.reload();
}

interface ShieldProps {
  label: string;
  children?: ReactNode;
  /** Replaces the page reload (tests). */
  reload?: () => void;
}

interface ShieldState {
  mode: ShieldMode;
}

let currentShield: ErrorShield | null = null;
let globalsInstalled = false;

function passGlobalError(error: unknown, source: CrashSource): void {
  if (!(error instanceof Error) || error.name === 'AbortError') return;
  currentShield?.onGlobalError(error, source);
}

function installGlobalListeners(): void {
  if (globalsInstalled || typeof window === 'undefined') return;
  globalsInstalled = true;
  window.addEventListener('error', (event) => passGlobalError(event.error, 'global-error'));
  window.addEventListener('unhandledrejection', (event) => passGlobalError(event.reason, 'unhandledrejection'));
}

export class ErrorShield extends Component<ShieldProps, ShieldState> {
  state: ShieldState = { mode: 'ok' };
  private lastPhase: unknown = undefined;
  private stableTimer: ReturnType<typeof setTimeout> | null = null;
  private subscriptions: Array<Promise<Unlisten>> = [];
  private reloading = false;
  private unmounted = false;

  static getDerivedStateFromError(): Partial<ShieldState> {
    return { mode: 'fallback' };
  }

  componentDidMount(): void {
    this.unmounted = false;
    // The page routes its stray errors to the shield mounted last.
    // eslint-disable-next-line @typescript-eslint/no-this-alias
    currentShield = this;
    installGlobalListeners();
    this.stableTimer = setTimeout(() => {
      this.stableTimer = null;
      clearGuard();
    }, STABLE_MS);
    if (windowKind(this.props.label) === 'call') this.followCallState();
  }

  componentWillUnmount(): void {
    this.unmounted = true;
    if (currentShield === this) currentShield = null;
    this.stopTimer();
    for (const subscription of this.subscriptions) safeUnlisten(subscription);
    this.subscriptions = [];
  }

  componentDidCatch(error: Error, _info: ErrorInfo): void {
    this.handleCrash(error, 'render');
  }

  /** A stray error of the page, passed on by the global listeners. */
  onGlobalError(error: Error, source: CrashSource): void {
    if (this.state.mode !== 'ok') return;
    this.handleCrash(error, source);
  }

  private followCallState(): void {
    const subscription = listenPayload('call:state', (call) => {
      this.lastPhase = call?.phase;
      if (this.state.mode === 'fallback' && !isCallLive(this.lastPhase)) this.deferredReload();
    });
    this.subscriptions.push(subscription);
    // A subscription that completes after unmounting is ended at once.
    subscription.then(
      (unlisten) => {
        if (this.unmounted) unlisten();
      },
      () => {},
    );
  }

  private stopTimer(): void {
    if (this.stableTimer !== null) clearTimeout(this.stableTimer);
    this.stableTimer = null;
  }

  private callLive(): boolean {
    return windowKind(this.props.label) === 'call' ? isCallLive(this.lastPhase) : isMainCallActive();
  }

  private doReload(): void {
    (this.props.reload ?? reloadPage)();
  }

  private handleCrash(error: unknown, source: CrashSource): void {
    if (this.reloading) return;
    this.stopTimer();
    const decision = crashDecision({
      kind: windowKind(this.props.label),
      source,
      callLive: this.callLive(),
      guard: sessionGuard(),
      now: Date.now(),
    });
    console.error(`[kalkan] ${this.props.label} crash (${source}) → ${decision}`, error);
    if (decision === 'ignore') return;
    if (decision === 'auto-reload') {
      this.reloading = true;
      this.setState({ mode: 'reloading' });
      this.doReload();
      return;
    }
    if (this.state.mode !== 'fallback') this.setState({ mode: 'fallback' });
  }

  private deferredReload(): void {
    if (this.reloading) return;
    if (!takeGuard(sessionGuard(), Date.now())) return;
    this.reloading = true;
    this.doReload();
  }

  render(): ReactNode {
    const call = windowKind(this.props.label) === 'call';
    if (this.state.mode === 'ok') return this.props.children;
    if (this.state.mode === 'reloading') {
      return <div className={cx(styles.fill, call ? styles.callFill : styles.crashFill)} />;
    }
    return call ? <CallCrashFallback label={this.props.label} /> : <CrashFallback />;
  }
}

/** The crash card of the standard windows; its button reloads without any guard. */
export function CrashFallback(props: { label?: string; reload?: () => void }) {
  const { t } = useTranslation('chat');
  return (
    <div data-label={props.label} className={styles.crash}>
      <div className={styles.crashTitle}>{t('crash.title')}</div>
      <div className={styles.crashBody}>{t('crash.body')}</div>
      <button
        type="button"
        className={cx(styles.cardButton, styles.onDark)}
        onClick={() => (props.reload ?? reloadPage)()}
      >
        {t('crash.reload')}
      </button>
    </div>
  );
}

/** The crash card of the call windows: hide the window, or end the call (not in the toast). */
export function CallCrashFallback(props: { label: string }) {
  const { t } = useTranslation('calls');
  const toast = props.label === 'call-toast';
  const hide = () => {
    if (!toast) emitAll('call:cmd', { cmd: 'hide' });
    hideWindow(props.label).catch(() => {});
  };
  const end = () => emitAll('call:cmd', { cmd: 'end' });
  const drag = () => {
    currentWindow()
      .startDragging()
      .catch(() => {});
  };
  return (
    <div className={styles.callCrash}>
      <div className={styles.dragBand} onMouseDown={drag} />
      <div className={styles.callBody}>
        <div className={styles.callTitle}>{t('crash.title')}</div>
        <div className={styles.callText}>{t(toast ? 'crash.toastBody' : 'crash.body')}</div>
        <div className={styles.callActions}>
          <button type="button" className={cx(styles.cardButton, styles.onCtrl)} onClick={hide}>
            {t('crash.hide')}
          </button>
          {!toast && (
            <button type="button" className={cx(styles.cardButton, styles.onEnd)} onClick={end}>
              {t('crash.end')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
