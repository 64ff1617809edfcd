// The connection strip's state: a short drop shows nothing, a longer one the strip, a recovery a
// brief fill-and-fade.
import { useEffect, useRef, useState } from 'react';
import type { Conn } from '../../store';

export type BarState = 'hidden' | 'syncing' | 'offline' | 'resolving';

export const GRACE_MS = 1200;
export const RESOLVE_MS = 550;

/** True for the values that count as connected. */
export const connectedLike = (c: Conn) => c === 'connected' || c === 'flash';

/** The strip shown for a connection that is not connected-like. */
export const visibleFor = (c: Conn): BarState => (c === 'offline' ? 'offline' : 'syncing');

/** The state the strip takes at once when the connection becomes c. */
export function nextBarState(state: BarState, c: Conn): BarState {
  if (connectedLike(c)) return state === 'syncing' || state === 'offline' ? 'resolving' : state;
  return state === 'hidden' ? 'hidden' : visibleFor(c);
}

/** The live-region text announced on the change from one state to the next, or null. */
export function announcement(from: BarState, to: BarState): string | null {
  if (from === to) return null;
  if (to === 'syncing') return 'conn.connecting';
  if (to === 'offline') return 'conn.offline';
  if (to === 'resolving' && (from === 'syncing' || from === 'offline')) return 'conn.connected';
  return null;
}

/** Follows the connection with the grace and resolve timers; the announcement key of the last change. */
export function useConnectionBar(c: Conn): { state: BarState; announce: string | null } {
  const [bar, setBar] = useState<{ state: BarState; announce: string | null }>({ state: 'hidden', announce: null });
  const latest = useRef(c);
  const grace = useRef<ReturnType<typeof setTimeout> | null>(null);
  const move = (to: BarState) =>
    setBar((prev) =>
      prev.state === to ? prev : { state: to, announce: announcement(prev.state, to) ?? prev.announce },
    );

  useEffect(() => {
    latest.current = c;
    setBar((prev) => {
      const to = nextBarState(prev.state, c);
      return prev.state === to ? prev : { state: to, announce: announcement(prev.state, to) ?? prev.announce };
    });
    if (connectedLike(c)) {
      if (grace.current) clearTimeout(grace.current);
      grace.current = null;
      return;
    }
    if (grace.current) return;
    grace.current = setTimeout(() => {
      grace.current = null;
      setBar((prev) => {
        if (prev.state !== 'hidden' || connectedLike(latest.current)) return prev;
        const to = visibleFor(latest.current);
        return { state: to, announce: announcement(prev.state, to) ?? prev.announce };
      });
    }, GRACE_MS);
  }, [c]);

  useEffect(() => {
    if (bar.state !== 'resolving') return;
    const timer = setTimeout(() => move('hidden'), RESOLVE_MS);
    return () => clearTimeout(timer);
  }, [bar.state]);

  useEffect(
    () => () => {
      if (grace.current) clearTimeout(grace.current);
    },
    [],
  );
  return bar;
}
