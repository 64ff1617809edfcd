// The conversation lists this device keeps in local storage: the hidden conversations, the new
// ones kept on the list, and the history floors below which deleted-for-me history stays away.
import { setCacheHistoryFloor } from '../cache';

export const HIDDEN_KEY = 'varnela.hiddenChats';
export const KEPT_KEY = 'varnela.keptNewChats';
export const FLOORS_KEY = 'varnela.historyFloors';
const KEPT_MAX = 30;

/** An id as the server makes them: letters, digits, "_" and "-", at most 128 characters. */
export function isIdShape(id: unknown): id is string {
  return typeof id === 'string' && /^[A-Za-z0-9_-]{1,128}$/.test(id);
}

function readIds(key: string): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(key) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

function writeIds(key: string, ids: string[]): void {
  try {
    localStorage.setItem(key, JSON.stringify(ids));
  } catch {
    // Kept for this run only.
  }
}

export const hiddenIds = () => readIds(HIDDEN_KEY);
export const keptIds = () => readIds(KEPT_KEY);

export function hide(convId: string): void {
  const ids = hiddenIds();
  if (!ids.includes(convId)) writeIds(HIDDEN_KEY, [...ids, convId]);
}

export function unhide(convId: string): void {
  const ids = hiddenIds();
  if (ids.includes(convId))
    writeIds(
      HIDDEN_KEY,
      ids.filter((i) => i !== convId),
    );
}

export function clearHidden(): void {
  writeIds(HIDDEN_KEY, []);
}

export function keep(convId: string): void {
  const ids = keptIds().filter((i) => i !== convId);
  writeIds(KEPT_KEY, [...ids, convId].slice(-KEPT_MAX));
}

export function release(convId: string): void {
  const ids = keptIds();
  if (ids.includes(convId))
    writeIds(
      KEPT_KEY,
      ids.filter((i) => i !== convId),
    );
}

// ---- history floors: below a conversation's floor no page or merge brings messages back ----

function readFloors(): Record<string, number> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(FLOORS_KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Record<string, number> = {};
    for (const [k, v] of Object.entries(parsed)) if (typeof v === 'number' && v > 0) out[k] = v;
    return out;
  } catch {
    return {};
  }
}

/** The seq up to which the conversation's history was deleted for me (0 for none). */
export function historyFloor(convId: string): number {
  return readFloors()[convId] ?? 0;
}

setCacheHistoryFloor(historyFloor);

export function raiseHistoryFloor(convId: string, seq: number): void {
  const floors = readFloors();
  if ((floors[convId] ?? 0) >= seq) return;
  floors[convId] = seq;
  try {
    localStorage.setItem(FLOORS_KEY, JSON.stringify(floors));
  } catch {
    // Kept for this run only.
  }
}
