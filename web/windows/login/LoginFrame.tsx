// The frame of the login window around every step: the title bar, the mark, the scrolling step
// and the footer line.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Lock } from 'lucide-react';
import { LogoMark } from '../../ui/components/LogoMark';
import { colourVars as c, fontStack } from '../../ui/theme';
import type { Step } from './loginReducer';
import { TitleBar } from './loginControls';

export function LoginFrame(props: { step: Step; children: ReactNode }) {
  const { t } = useTranslation('auth');
  return (
    <div
      data-window="login"
      data-step={props.step}
      style={{
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        background: c.win,
        color: c.text,
        fontFamily: fontStack,
      }}
    >
      <TitleBar />
      <main style={{ flex: 1, overflowY: 'auto', padding: '28px 28px 16px' }}>
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', marginBottom: 22 }}>
          <LogoMark colour={c.brand} size={42} />
          <div style={{ fontSize: 18, fontWeight: 600, marginTop: 8 }}>varnela</div>
        </div>
        {props.children}
      </main>
      <footer
        style={{
          flexShrink: 0,
          padding: '10px 0 14px',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 6,
          fontSize: 10.5,
          color: c.muted,
        }}
      >
        <Lock size={11} />
        {t('footer')}
      </footer>
    </div>
  );
}
