// The window router: one root per window label; any other label mounts the main window.
import { LoginWindow } from '../windows/login/LoginWindow';
import { MainWindow } from '../windows/main/MainWindow';
import { SettingsWindow } from '../windows/settings/SettingsWindow';
import { CallCompactWindow } from '../windows/call-compact/CallCompactWindow';
import { CallVideoWindow } from '../windows/call-video/CallVideoWindow';
import { CallToastWindow } from '../windows/call-toast/CallToastWindow';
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

export function WindowRouter(props: { label: string }) {
  switch (rootKind(props.label)) {
    case 'login':
      return (
        <ThemeProvider variant="dialog">
          <LoginWindow />
        </ThemeProvider>
      );
    case 'settings':
      return (
        <ThemeProvider variant="dialog">
          <SettingsWindow />
        </ThemeProvider>
      );
    case 'call-compact':
      return <CallCompactWindow />;
    case 'call-video':
      return <CallVideoWindow />;
    case 'call-toast':
      return <CallToastWindow />;
    case 'main':
      return (
        <ThemeProvider variant="app">
          <MainWindow />
        </ThemeProvider>
      );
  }
}
