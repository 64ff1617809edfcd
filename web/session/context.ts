// An answer applies only to the context it was asked for. A request started from a view (a chat, a
// task, a dialog, a panel) claims that context when it starts; when the answer comes, the claim says
// whether the context is still the one shown in the same session. A background change that does not
// depend on what is shown applies to its own object's record only, by id, never to "the open one".
import { sessionScope } from './scope';

export interface ContextClaim {
  /** True while the session stands and the context read at the start is still the current one. */
  readonly current: boolean;
  /** True while the session stands, whatever is shown now. */
  readonly alive: boolean;
}

/**
 * Claims the context `read` gives now (a chat id, a panel's task id, a dialog's instance): the claim
 * stays current while `read` gives the same value (by `Object.is`) and the session stands.
 */
export function claimContext(read: () => unknown): ContextClaim {
  const scope = sessionScope();
  const claimed = read();
  return {
    get alive() {
      return scope.alive;
    },
    get current() {
      return scope.alive && Object.is(read(), claimed);
    },
  };
}

/**
 * What rolling back a refused change leaves: each field the change set goes back to its value from
 * before, but only where it still holds what the change wrote, so a later change (the user's or one
 * the server accepted) is never undone. Returns the fields to write; empty when none still hold it.
 */
export function rollbackFields<T extends object>(now: T, before: Partial<T>, wrote: Partial<T>): Partial<T> {
  const back: Partial<T> = {};
  for (const key of Object.keys(wrote) as (keyof T)[]) {
    if (Object.is(now[key], wrote[key])) back[key] = before[key];
  }
  return back;
}
