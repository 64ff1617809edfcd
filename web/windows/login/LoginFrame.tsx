// The frame of the login window around every step: the title bar, the mark, the scrolling step
// and the footer line.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Lock } from 'lucide-react';
import { LogoMark } from '../../ui/components/LogoMark';
import { colourVars as c } from '../../ui/theme';
import type { Step } from './loginReducer';
import { TitleBar } from './loginControls';
import styles from './LoginFrame.module.css';

export function LoginFrame(props: { step: Step; children: ReactNode }) {
  const { t } = useTranslation('auth');
  return (
    <div data-window="login" data-step={props.step} className={styles.frame}>
      <TitleBar />
      <main className={styles.content}>
        <div className={styles.mark}>
          <LogoMark colour={c.brand} size={42} />
          <div className={styles.name}>varnela</div>
        </div>
        {props.children}
      </main>
      <footer className={styles.footer}>
        <Lock size={11} />
        {t('footer')}
      </footer>
    </div>
  );
}
