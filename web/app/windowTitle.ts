// The title the desktop shows for a window (task switchers, the window list), in the interface's
// language: the window table's titles are the default language's, so each window that has a
// title of its own sets it at boot and again whenever the language changes.
import { i18n } from '../i18n';
import { invoke } from '../platform/native';
import { rootKind, type WindowRootKind } from './router';

const TITLE_KEYS: Partial<Record<WindowRootKind, string>> = {
  settings: 'settings:window.title',
  'call-compact': 'calls:compact.windowTitle',
  'call-video': 'calls:video.windowTitle',
  'call-toast': 'calls:toast.windowTitle',
};

/** The title of the window with this label in the current language; null for one without a title of its own. */
export function windowTitleText(label: string): string | null {
  const key = TITLE_KEYS[rootKind(label)];
  return key ? i18n.t(key) : null;
}

/** Keeps the window's desktop title in the interface's language until the returned stop is called. */
export function followWindowTitle(label: string): () => void {
  const apply = () => {
    const title = windowTitleText(label);
    if (title !== null) void invoke('plugin:window|set_title', { label, value: title }).catch(() => {});
  };
  apply();
  i18n.on('languageChanged', apply);
  return () => i18n.off('languageChanged', apply);
}
