// The frameless windows' own minimize, maximize and close buttons at the right of their title bar.
import type { ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import { Minus, Square, X } from 'lucide-react';
import { currentWindow } from '../../platform/windows';
import { buttonProps } from './a11y';
import { isMacPlatform } from './text';
import { cx } from './classes';
import styles from './WindowControls.module.css';

const ignore = () => {};

/** Minimize, the maximize toggle (when maximizable) and close for the current window; none on macOS. */
export function WindowControls(props: { maximizable?: boolean; colour?: string }) {
  const { t } = useTranslation('chat');
  if (isMacPlatform()) return null;
  const colour = props.colour ?? 'var(--win-ctl-fg)';
  const control = (label: string, Icon: ComponentType<{ size?: number }>, run: () => Promise<void>, close = false) => (
    <div
      {...buttonProps(() => void run().catch(ignore), label)}
      title={label}
      onMouseDown={(e) => e.stopPropagation()}
      className={cx(close ? 'winCtl winCtlClose' : 'winCtl', styles.control)}
      style={{ color: colour }}
    >
      <Icon size={close ? 15 : 13} />
    </div>
  );
  return (
    <div className={cx('winCtls', styles.windowControls)}>
      {control(t('window.minimize'), Minus, () => currentWindow().minimize())}
      {props.maximizable !== false && control(t('window.maximize'), Square, () => currentWindow().toggleMaximize())}
      {control(t('common:close'), X, () => currentWindow().close(), true)}
    </div>
  );
}
