// The boot that runs in every window: label, page marks, preferences, texts, then the root.
import { StrictMode, useEffect, type ComponentType, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { loadAppVersion, restoreSettingsFromNative } from '../platform/prefs';
import { ErrorShield } from './ErrorShield';
import { changeLanguage, initI18n } from '../i18n';
import { windowLabel } from '../platform/native';
import { installUnlistenShim, listenPayload } from '../platform/windows';
import { loadWindowRoot } from './router';
import { followWindowTitle } from './windowTitle';
import { markKeyboardFocus } from '../ui/components';
import { applyFixedColours } from '../ui/theme';

export const RESTORE_TIMEOUT_MS = 1500;

/** Whether a context menu opened on this target keeps the web view's own menu (text fields). */
export function keepsNativeMenu(target: EventTarget | null): boolean {
  let el = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  for (; el; el = el.parentElement) {
    const tag = el.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA') return true;
    const editable = el.getAttribute('contenteditable');
    if (editable === '' || editable === 'true') return true;
  }
  return false;
}

export function blockContextMenu(doc: Document): void {
  doc.addEventListener('contextmenu', (e) => {
    if (!keepsNativeMenu(e.target)) e.preventDefault();
  });
}

/** Mirrors the page's visibility onto the root element's `appHidden` class. */
export function mirrorVisibility(doc: Document): void {
  const apply = () => doc.documentElement.classList.toggle('appHidden', doc.visibilityState === 'hidden');
  apply();
  doc.addEventListener('visibilitychange', apply);
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Restores the native preferences, waiting at most the timeout (the restore may finish later). */
export async function restoreWithin(ms: number): Promise<void> {
  await Promise.race([restoreSettingsFromNative().catch(() => {}), delay(ms)]);
}

/** Marks `boot:root` once the window's root has committed and run its effects (its listeners asked for). */
function MarkRootReady(props: { children: ReactNode }) {
  useEffect(() => void performance.mark('boot:root'), []);
  return props.children;
}

/** A root that throws the failure of its script's load, so the error shield handles it as a crash. */
function failedRoot(error: unknown): ComponentType {
  return () => {
    throw error instanceof Error ? error : new Error(String(error));
  };
}

export function boot(doc: Document = document, global: unknown = window): void {
  const label = windowLabel();
  // The window's root loads beside the preferences and the texts, not after them.
  const rootReady = loadWindowRoot(label).catch(failedRoot);
  installUnlistenShim(global);
  void loadAppVersion();
  blockContextMenu(doc);
  mirrorVisibility(doc);
  markKeyboardFocus();
  applyFixedColours(doc.documentElement);

  void (async () => {
    await restoreWithin(RESTORE_TIMEOUT_MS);
    performance.mark('boot:prefs');
    await initI18n();
    performance.mark('boot:texts');
    // Lives as long as the page.
    followWindowTitle(label);
    // Lives as long as the page: a language chosen in settings reaches every window.
    void listenPayload('settings:changed', (payload) => {
      if (payload && typeof payload === 'object' && 'language' in payload) {
        void changeLanguage(payload.language);
      }
    });
    const Root = await rootReady;
    const root = doc.getElementById('root');
    if (!root) return;
    createRoot(root).render(
      <StrictMode>
        <ErrorShield label={label}>
          <MarkRootReady>
            <Root />
          </MarkRootReady>
        </ErrorShield>
      </StrictMode>,
    );
  })();
}
