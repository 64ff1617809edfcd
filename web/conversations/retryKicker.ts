// A runner that keeps one run of a task in flight, folds further kicks into one follow-up run,
// and retries a failed run after growing delays until it gives up until the next kick.

export interface RetryKicker {
  kick(): void;
  cancel(): void;
}

export interface RetryKickerOptions {
  run: () => Promise<unknown>;
  active: () => boolean;
  delays?: readonly number[];
}

export const KICK_RETRY_DELAYS = [2000, 8000, 30000] as const;

export function createRetryKicker(options: RetryKickerOptions): RetryKicker {
  const delays = options.delays ?? KICK_RETRY_DELAYS;
  let inFlight = false;
  let again = false;
  let attempts = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let generation = 0;

  const clearTimer = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };

  const start = () => {
    if (inFlight) {
      again = true;
      return;
    }
    if (!options.active()) {
      attempts = 0;
      return;
    }
    inFlight = true;
    const gen = generation;
    let ok = false;
    Promise.resolve()
      .then(() => options.run())
      .then(
        () => (ok = true),
        () => (ok = false),
      )
      .finally(() => {
        inFlight = false;
        if (gen !== generation) return;
        if (again) {
          again = false;
          attempts = 0;
          start();
          return;
        }
        if (ok) {
          attempts = 0;
          return;
        }
        if (attempts >= delays.length) return;
        const delay = delays[attempts];
        attempts += 1;
        timer = setTimeout(() => {
          timer = null;
          start();
        }, delay);
      });
  };

  return {
    kick() {
      clearTimer();
      attempts = 0;
      if (inFlight) again = true;
      else start();
    },
    cancel() {
      clearTimer();
      generation += 1;
      again = false;
      attempts = 0;
      inFlight = false;
    },
  };
}
