// One load per key at a time: a second call shares the running one, a forced call queues one
// follow-up run, and a run that outlived an invalidation of its key stores nothing.

export type GateJob = (current: () => boolean) => Promise<void>;

export interface KeyedGate {
  run(key: string, force: boolean, job: GateJob): Promise<void>;
  invalidate(key?: string): void;
}

export function createKeyedGate(): KeyedGate {
  const running = new Map<string, Promise<void>>();
  const queued = new Map<string, Promise<void>>();
  const generations = new Map<string, number>();
  let allGeneration = 0;
  const generation = (key: string) => `${allGeneration}:${generations.get(key) ?? 0}`;

  const start = (key: string, job: GateJob): Promise<void> => {
    const at = generation(key);
    const run = job(() => generation(key) === at)
      .catch(() => {})
      .finally(() => {
        if (running.get(key) === run) running.delete(key);
      });
    running.set(key, run);
    return run;
  };

  return {
    run(key, force, job) {
      const current = running.get(key);
      if (!current) return start(key, job);
      if (!force) return current;
      const waiting = queued.get(key);
      if (waiting) return waiting;
      const next = current.then(() => {
        queued.delete(key);
        return start(key, job);
      });
      queued.set(key, next);
      return next;
    },
    invalidate(key) {
      if (key === undefined) allGeneration += 1;
      else generations.set(key, (generations.get(key) ?? 0) + 1);
    },
  };
}
