// The rule every piece of work of a session keeps: REST requests, message-cache reads and writes,
// history pages, the back-fill, uploads and downloads, realtime handlers and call invitations held
// for later take the scope of the session they were started for (`sessionScope`) when they start.
// Ending the session in this window (the start of a sign-out, and `clearSession`) ends every scope
// taken before: the REST requests of an ended scope are cancelled on the native side, and work of
// an ended scope changes nothing afterwards (store, local storage, message cache, media cache,
// windows). A caller that awaits checks `alive` after every await; the REST client does it for
// its own requests and rejects a late answer with SessionEndedError.

export const SESSION_ENDED_TEXT = 'oturum sona erdi';

export class SessionEndedError extends Error {
  constructor() {
    super(SESSION_ENDED_TEXT);
    this.name = 'SessionEndedError';
  }
}

export function isSessionEnded(error: unknown): error is SessionEndedError {
  return error instanceof SessionEndedError;
}

export interface SessionScope {
  /** Aborted when the session the scope was taken in ends. */
  readonly signal: AbortSignal;
  /** Whether that session still stands. */
  readonly alive: boolean;
  /** Throws SessionEndedError once that session has ended. */
  check(): void;
}

// Per window, not per session: the one switch that every session's scope hangs on, and the
// modules that drop their session's state when it flips (`sessionOwned`).
let controller = new AbortController();
const endListeners: (() => void)[] = [];

/** Runs `fn` each time a session's scope ends, before the next session's work can start. */
export function onSessionScopeEnd(fn: () => void): void {
  endListeners.push(fn);
}

/** The scope of the session that stands now in this window. */
export function sessionScope(): SessionScope {
  const { signal } = controller;
  return {
    signal,
    get alive() {
      return !signal.aborted;
    },
    check() {
      if (signal.aborted) throw new SessionEndedError();
    },
  };
}

/** Ends every scope taken so far; work started afterwards belongs to the next session. */
export function endSessionScope(): void {
  const ended = controller;
  controller = new AbortController();
  ended.abort();
  for (const fn of endListeners) fn();
}
