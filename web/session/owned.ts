// Where session state lives. Whatever lives for one signed-in account (a client, a cache, pending
// work, a timer) lives in an object made when the session starts and dropped when it ends, never in
// a module variable. A module declares its state once:
//
//   const sending = sessionOwned((life) => new SendingState(life));
//
// and reads `sending()` wherever it works. The first read in a session makes the object; the end of
// the session (a sign-out, another account's sign-in, the disabled wall: `endSessionScope`) ends its
// life: the callbacks given to `life.onEnd` run (timers, cancels), and the next read makes a fresh
// object for the next session. Work that awaits takes the object once, before its first await, and
// keeps using that one: an answer that comes after the end writes into the dropped object, where
// nothing reads it, and `life.alive` says so for anything it would change elsewhere. An end
// callback that reads a getter gets the next session's object (to hand it what must outlive the
// end, such as a connection the sign-out still speaks on).
import { type SessionScope, onSessionScopeEnd, sessionScope } from './scope';

/** The life of one session's object: its scope, and what runs when it ends. */
export interface SessionLife extends SessionScope {
  /** Runs `fn` once when the session ends; at once when it has already ended. */
  onEnd(fn: () => void): void;
  /** A timer that the end of the session clears. */
  setTimeout(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
  /** Clears a timer of `setTimeout` before it fires (so one re-armed often is held once). */
  clearTimeout(timer: ReturnType<typeof setTimeout> | null | undefined): void;
}

function makeLife(scope: SessionScope): SessionLife {
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const life: SessionLife = {
    signal: scope.signal,
    get alive() {
      return scope.alive;
    },
    check: () => scope.check(),
    onEnd(fn) {
      if (!scope.alive) {
        fn();
        return;
      }
      scope.signal.addEventListener('abort', () => fn(), { once: true });
    },
    setTimeout(fn, ms) {
      const timer = setTimeout(() => {
        timers.delete(timer);
        if (scope.alive) fn();
      }, ms);
      timers.add(timer);
      return timer;
    },
    clearTimeout(timer) {
      if (timer === null || timer === undefined) return;
      globalThis.clearTimeout(timer);
      timers.delete(timer);
    },
  };
  life.onEnd(() => {
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
  });
  return life;
}

/**
 * One object per session: the returned function gives the current session's object, made on its
 * first read in that session with `make`.
 */
export function sessionOwned<T>(make: (life: SessionLife) => T): () => T {
  let held: { value: T; signal: AbortSignal } | null = null;
  onSessionScopeEnd(() => {
    // An end callback that read this getter has already made the next session's object: keep it.
    if (held?.signal.aborted) held = null;
  });
  return () => {
    const scope = sessionScope();
    if (held && held.signal === scope.signal) return held.value;
    held = { value: make(makeLife(scope)), signal: scope.signal };
    return held.value;
  };
}
