// Figures of the settings window: byte sizes, version order and the day of a device's last activity.
import { i18n } from '../../i18n';

const MIB = 1_048_576;
const KIB = 1_024;

/** A byte count as the storage cards show it: "1,5 MB", "2 KB", "12 B"; "—" for none. */
export function formatSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '—';
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1).replace('.', ',')} MB`;
  if (bytes >= KIB) return `${Math.round(bytes / KIB)} KB`;
  return `${bytes} B`;
}

// The first three numeric parts of a version text; build and pre-release suffixes are cut.
function versionTriple(text: string): [number, number, number] {
  const core = text.trim().split('+', 1)[0].split('-', 1)[0];
  const parts = core.split('.');
  const part = (i: number) => {
    const raw = parts[i] ?? '';
    if (!/^\d+$/.test(raw)) return 0;
    return Number.parseInt(raw, 10);
  };
  return [part(0), part(1), part(2)];
}

/** Below 0, 0 or above 0 as version a sorts before, with or after version b. */
export function compareVersions(a: string, b: string): number {
  const x = versionTriple(a);
  const y = versionTriple(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return 0;
}

/** True when the version is newer than the base. */
export const isNewerVersion = (version: string, base: string) => compareVersions(version, base) > 0;

const PLATFORM_LABELS: Record<string, string> = {
  macos: 'Mac',
  windows: 'Windows',
  linux: 'Linux',
  ios: 'iPhone',
  android: 'Android',
};

/** The label of a device platform; unknown platforms as sent. */
export function platformLabel(platform: unknown): string {
  const text = typeof platform === 'string' ? platform : '';
  return PLATFORM_LABELS[text] ?? text;
}

const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** The day of a last activity: the time today, "Dün", the weekday within a week, else the date. */
export function activityDay(value: unknown, now = new Date()): string {
  if (typeof value !== 'string' && typeof value !== 'number') return '';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  const locale = i18n.language || 'tr';
  const days = Math.round((startOfDay(now) - startOfDay(date)) / 86_400_000);
  if (days === 0) return date.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  if (days === 1) return i18n.t('common:date.yesterday');
  if (days > 1 && days < 7) return date.toLocaleDateString(locale, { weekday: 'short' });
  return date.toLocaleDateString(locale, { day: '2-digit', month: '2-digit', year: '2-digit' });
}
