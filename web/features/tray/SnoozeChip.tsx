// The rail's chip while notifications are paused: the time left; a click resumes them.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { BellOff } from 'lucide-react';
import { buttonProps } from '../../ui/components';
import { railColours } from '../../ui/theme';
import { useAppStore } from '../../store';
import { isSnoozed, railSnoozeLabel, setSnooze, traySnoozeLabel } from './snooze';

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
      className="railBtn"
      data-qa="rail-snooze"
      title={tooltip}
      style={{
        width: 44,
        borderRadius: 11,
        padding: '6px 0 5px',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 3,
        cursor: 'pointer',
        color: railColours.icon,
      }}
    >
      <BellOff size={16} strokeWidth={1.8} aria-hidden="true" />
      <span style={{ fontSize: 9, lineHeight: '10px', fontWeight: 600 }}>{short}</span>
    </div>
  );
}
