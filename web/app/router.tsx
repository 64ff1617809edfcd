// The window router: one root per window label; any other label mounts the main window. Each
// root is a script of its own, loaded by the page that shows it, so a window parses and keeps
// only its own window's code (a call window never holds the chat, tasks or settings).
import type { ComponentType } from 'react';
import { ThemeProvider } from '../ui/theme';

export type WindowRootKind = 'login' | 'settings' | 'call-compact' | 'call-video' | 'call-toast' | 'main';

/** Which root a window label mounts. */
export function rootKind(label: string): WindowRootKind {
  switch (label) {
    case 'login':
    case 'settings':
    case 'call-compact':
    case 'call-video':
    case 'call-toast':
      return label;
    default:
      return 'main';
  }
}

const ROOTS: Record<WindowRootKind, () => Promise<ComponentType>> = {
  login: () =>
    import('../windows/login/LoginWindow').then(({ LoginWindow }) => () => (
      <ThemeProvider variant="dialog">
        <LoginWindow />
      </ThemeProvider>
    )),
  settings: () =>
    import('../windows/settings/SettingsWindow').then(({ SettingsWindow }) => () => (
      <ThemeProvider variant="dialog">
        <SettingsWindow />
      </ThemeProvider>
    )),
  'call-compact': () => import('../windows/call-compact/CallCompactWindow').then((m) => m.CallCompactWindow),
  'call-video': () => import('../windows/call-video/CallVideoWindow').then((m) => m.CallVideoWindow),
  'call-toast': () => import('../windows/call-toast/CallToastWindow').then((m) => m.CallToastWindow),
  main: () =>
    import('../windows/main/MainWindow').then(({ MainWindow }) => () => (
      <ThemeProvider variant="app">
        <MainWindow />
      </ThemeProvider>
    )),
};

/** Loads the root of the window a label mounts; fails when its script cannot be loaded. */
export function loadWindowRoot(label: string): Promise<ComponentType> {
  return ROOTS[rootKind(label)]();
}
