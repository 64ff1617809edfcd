// The random source of the core's jitter; tests replace it with a seeded one. It is the
// process's, not a session's.

let source: () => number = Math.random;

/** A number uniform in [0, 1). */
export function random(): number {
  return source();
}

export function setRandomSource(next: (() => number) | null): void {
  source = next ?? Math.random;
}

/** A seeded generator (mulberry32), for reproducible jitter in tests. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
