// Where the notification pause is kept: `varnela.snoozeUntil`, the decimal text of its end.
export const SNOOZE_KEY = 'varnela.snoozeUntil';
export const LEGACY_SNOOZE_LABEL_KEY = 'varnela.snoozeLabel';

/** The stored end when it is a finite number above 0; anything else, or a storage failure, is null. */
export function readSnoozeUntil(): number | null {
  try {
    const raw = localStorage.getItem(SNOOZE_KEY);
    if (raw === null) return null;
    const end = Number(raw);
    return Number.isFinite(end) && end > 0 ? end : null;
  } catch {
    return null;
  }
}

/** Stores the end (null removes it) and drops the legacy label; storage failures are ignored. */
export function writeSnoozeUntil(end: number | null): void {
  try {
    if (end === null) localStorage.removeItem(SNOOZE_KEY);
    else localStorage.setItem(SNOOZE_KEY, String(end));
    localStorage.removeItem(LEGACY_SNOOZE_LABEL_KEY);
  } catch {
    // Kept in the store for this run.
  }
}

/** The pause's storage, as the tray and the store use it. */
export const snoozeStore = { read: readSnoozeUntil, write: writeSnoozeUntil };
