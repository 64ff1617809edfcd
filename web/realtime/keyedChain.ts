// Work that reads a stored value and writes it back, run one after another per key: two such
// works on their way at once would both read the same value, and the later write could undo
// what the earlier one wrote.

export type KeyedChain = <T>(key: string, work: () => Promise<T>) => Promise<T>;

/** A chain that starts each work of a key once the key's earlier work has settled. */
export function createKeyedChain(): KeyedChain {
  const tails = new Map<string, Promise<unknown>>();
  return <T>(key: string, work: () => Promise<T>): Promise<T> => {
    const run = (tails.get(key) ?? Promise.resolve()).catch(() => {}).then(work);
    tails.set(key, run);
    const forget = () => {
      if (tails.get(key) === run) tails.delete(key);
    };
    run.then(forget, forget);
    return run;
  };
}
