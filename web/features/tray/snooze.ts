// The notification pause: its choices, end times, remaining time and labels.
import { i18n } from '../../i18n';
import { snoozeStore } from '../../platform/snooze';
import { setSnoozeUntil } from '../../store';

export type SnoozeChoice = '30' | '60' | 'today' | 'forever' | 'off';
export const SNOOZE_CHOICES: readonly SnoozeChoice[] = ['30', '60', 'today', 'forever', 'off'];

/** The end that means "until turned back on": the largest time a date can hold. */
export const SNOOZE_FOREVER = 8.64e15;
const HOUR_MS = 3_600_000;

export type SnoozeRemaining =
  { unit: 'forever' } | { unit: 'hours'; count: number } | { unit: 'minutes'; count: number };

export const isSnoozeChoice = (value: string): value is SnoozeChoice =>
  (SNOOZE_CHOICES as readonly string[]).includes(value);

/** The end of the pause that a choice starts now; null for "off". */
export function snoozeUntilFor(choice: SnoozeChoice, now: number = Date.now()): number | null {
  switch (choice) {
    case '30':
      return now + 1_800_000;
    case '60':
      return now + HOUR_MS;
    case 'today': {
      const d = new Date(now);
      const end = new Date(d.getFullYear(), d.getMonth(), d.getDate(), 23, 59, 59, 999).getTime();
      return end - now < HOUR_MS ? now + HOUR_MS : end;
    }
    case 'forever':
      return SNOOZE_FOREVER;
    case 'off':
      return null;
  }
}

/** True while notifications are paused. */
export function isSnoozed(end: number | null | undefined, now: number = Date.now()): boolean {
  return typeof end === 'number' && Number.isFinite(end) && end > now;
}

/** How long the pause has left; null when notifications are on. */
export function snoozeRemaining(end: number | null | undefined, now: number = Date.now()): SnoozeRemaining | null {
  if (!isSnoozed(end, now)) return null;
  if (end === SNOOZE_FOREVER) return { unit: 'forever' };
  const minutes = Math.ceil(((end as number) - now) / 60_000);
  if (minutes >= 90) return { unit: 'hours', count: Math.floor(minutes / 60 + 0.5) };
  return { unit: 'minutes', count: Math.max(1, minutes) };
}

function labelOf(
  end: number | null | undefined,
  keys: { forever: string; hours: string; minutes: string },
  now: number,
): string | null {
  const left = snoozeRemaining(end, now);
  if (!left) return null;
  if (left.unit === 'forever') return i18n.t(keys.forever);
  return i18n.t(left.unit === 'hours' ? keys.hours : keys.minutes, { count: left.count });
}

/** The tray's label of the pause ("2 sa kaldı"), or null. */
export function traySnoozeLabel(end: number | null | undefined, now: number = Date.now()): string | null {
  return labelOf(
    end,
    {
      forever: 'common:tray.snoozeUntilReopen',
      hours: 'common:tray.snoozeRemainingHour',
      minutes: 'common:tray.snoozeRemainingMin',
    },
    now,
  );
}

/** The rail chip's short label of the pause ("2 sa", "∞"), or null. */
export function railSnoozeLabel(end: number | null | undefined, now: number = Date.now()): string | null {
  return labelOf(
    end,
    {
      forever: 'chat:rail.snoozeShortForever',
      hours: 'chat:rail.snoozeShortHour',
      minutes: 'chat:rail.snoozeShortMin',
    },
    now,
  );
}

/** Pauses or resumes notifications: stores the end and puts it in the store (the tray follows). */
export function setSnooze(choice: SnoozeChoice, now: number = Date.now()): void {
  const end = snoozeUntilFor(choice, now);
  snoozeStore.write(end);
  setSnoozeUntil(end);
}

/** Slack after the end before the pause is switched off. */
export const SNOOZE_EXPIRY_SLACK_MS = 500;

/**
 * Arms the expiry of a pause: nothing for none or "forever", at once for a passed end, else a
 * timer just after the end. Gives the cancel of the timer.
 */
export function armSnoozeExpiry(end: number | null, now: number = Date.now()): () => void {
  if (end === null || end === SNOOZE_FOREVER) return () => {};
  if (end <= now) {
    setSnooze('off');
    return () => {};
  }
  const timer = setTimeout(() => setSnooze('off'), end - now + SNOOZE_EXPIRY_SLACK_MS);
  return () => clearTimeout(timer);
}
