// A few one-shot timers known by name, so that an owner can arm, re-arm and stop each of them
// without keeping one variable per timer.

/** One-shot timers by name: arming a name again replaces its running timer. */
export class NamedTimers<Name extends string> {
  private running = new Map<Name, ReturnType<typeof setTimeout>>();

  /** Runs `fn` after `ms` unless the timer is stopped or armed again first. */
  start(name: Name, ms: number, fn: () => void): void {
    this.stop(name);
    this.running.set(
      name,
      setTimeout(() => {
        this.running.delete(name);
        fn();
      }, ms),
    );
  }

  /** Stops the timer of that name, if it runs. */
  stop(name: Name): void {
    const t = this.running.get(name);
    if (t) clearTimeout(t);
    this.running.delete(name);
  }

  /** Whether the timer of that name is armed. */
  isRunning(name: Name): boolean {
    return this.running.has(name);
  }

  /** Stops every timer. */
  stopAll(): void {
    for (const name of [...this.running.keys()]) this.stop(name);
  }
}
