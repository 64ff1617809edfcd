// The rail's chip while notifications are paused: the time left; a click resumes them.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { BellOff } from 'lucide-react';
import { buttonProps, cx } from '../../ui/components';
import { useAppStore } from '../../store';
import { isSnoozed, railSnoozeLabel, setSnooze, traySnoozeLabel } from './snooze';
import styles from './SnoozeChip.module.css';

const CHIP_TICK_MS = 30_000;

export function SnoozeChip() {
  const { t } = useTranslation('chat');
  const end = useAppStore((s) => s.snoozeUntil);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!isSnoozed(end)) return;
    const timer = setInterval(() => setNow(Date.now()), CHIP_TICK_MS);
    return () => clearInterval(timer);
  }, [end]);
  const short = railSnoozeLabel(end, now);
  if (!short) return null;
  const tooltip = `${traySnoozeLabel(end, now)} · ${t('rail.snoozeResume')}`;
  return (
    <div
      {...buttonProps(() => setSnooze('off'), tooltip)}

      data-qa="rail-snooze"
      title={tooltip}
      className={cx('railBtn', styles.chip)}
    >
      <BellOff size={16} strokeWidth={1.8} aria-hidden="true" />
      <span className={styles.label}>{short}</span>
    </div>
  );
}
