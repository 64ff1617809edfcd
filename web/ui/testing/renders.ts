// Which components rendered, read from the commits React reports to a developer-tools hook that
// this module installs. React looks for the hook when it loads, so a test imports this module
// before anything that imports react-dom.

interface Fiber {
  type: unknown;
  flags: number;
  alternate: Fiber | null;
  child: Fiber | null;
  sibling: Fiber | null;
}

// React marks a fiber whose function ran in the commit with this flag.
const PERFORMED_WORK = 1;
const log: string[] = [];

function nameOf(fiber: Fiber): string | null {
  const type = fiber.type;
  if (typeof type === 'function') return type.name || null;
  return (type as { render?: { name?: string } } | null)?.render?.name || null;
}

function walk(fiber: Fiber): void {
  const name = nameOf(fiber);
  if (name && (!fiber.alternate || fiber.flags & PERFORMED_WORK)) log.push(name);
  // A subtree React skipped keeps the children of the previous commit.
  if (fiber.alternate && fiber.child === fiber.alternate.child) return;
  for (let child = fiber.child; child; child = child.sibling) walk(child);
}

(globalThis as Record<string, unknown>).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
  supportsFiber: true,
  isDisabled: false,
  renderers: new Map(),
  inject: () => 1,
  checkDCE: () => {},
  onScheduleFiberRoot: () => {},
  onCommitFiberUnmount: () => {},
  onPostCommitFiberRoot: () => {},
  onCommitFiberRoot: (_id: number, root: { current: Fiber }) => walk(root.current),
};

/** The names of the components rendered (or mounted) since the last call, once per render. */
export function takeRenders(): string[] {
  return log.splice(0);
}
