// A job that runs at most once a day per page, and again at the next chance after a failure.

export const DAY_MS = 86_400_000;

export type OncePerDay = (job: () => Promise<unknown>, now?: number) => Promise<boolean>;

/** A runner with its own marker of the last success. */
export function createOncePerDay(): OncePerDay {
  let lastSuccess: number | null = null;
  let running = false;
  return async (job, now = Date.now()) => {
    if (running) return false;
    // A clock set back before the last success counts as due.
    if (lastSuccess !== null && now >= lastSuccess && now - lastSuccess < DAY_MS) return false;
    running = true;
    try {
      await job();
      lastSuccess = now;
      return true;
    } catch {
      return false;
    } finally {
      running = false;
    }
  };
}

/** The page's runner: true when the job ran and succeeded, false when it was skipped or failed. */
export const runOncePerDay: OncePerDay = createOncePerDay();
