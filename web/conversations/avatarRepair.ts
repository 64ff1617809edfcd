// Presigned avatar addresses expire: a failed avatar image asks for fresh data, at most once per
// kind at a time and with growing pauses (1, 5 and 30 minutes) while images keep failing. The
// repair functions are registered once for the window; the pauses belong to the session.
import { sessionOwned } from '../session';

export type AvatarKind = 'person' | 'group';

interface Throttle {
  inFlight: boolean;
  nextAllowedAt: number;
  strikes: number;
  failedSinceHeal: boolean;
}

const PAUSES_MS = [60_000, 300_000, 1_800_000];
// What each kind's repair runs: the same for every session.
const repairs = new Map<AvatarKind, () => Promise<unknown>>();
const throttles = sessionOwned(() => new Map<AvatarKind, Throttle>());

function throttleOf(kind: AvatarKind): Throttle {
  const held = throttles();
  let t = held.get(kind);
  if (!t) held.set(kind, (t = { inFlight: false, nextAllowedAt: 0, strikes: 0, failedSinceHeal: false }));
  return t;
}

export function registerAvatarRepair(kind: AvatarKind, repair: () => Promise<unknown>): void {
  repairs.set(kind, repair);
}

/** An avatar image failed to load; true when a repair started. */
export function requestAvatarRepair(kind: AvatarKind, now = Date.now()): boolean {
  const t = throttleOf(kind);
  const repair = repairs.get(kind);
  if (!repair || t.inFlight || now < t.nextAllowedAt) {
    t.failedSinceHeal = true;
    return false;
  }
  t.strikes = Math.min(t.strikes + 1, PAUSES_MS.length);
  t.nextAllowedAt = now + PAUSES_MS[t.strikes - 1];
  t.failedSinceHeal = false;
  t.inFlight = true;
  void Promise.resolve()
    .then(repair)
    .catch(() => {})
    .finally(() => {
      t.inFlight = false;
    });
  return true;
}

/** An avatar image loaded: with no failure since the last repair, the pauses start over. */
export function noteAvatarLoaded(kind: AvatarKind): void {
  const t = throttles().get(kind);
  if (t && !t.failedSinceHeal) t.strikes = 0;
}
