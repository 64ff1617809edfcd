// A backend without the desktop shell, for unit and browser tests: commands answer from
// handlers, events travel on an in-memory bus that several backends (windows) may share.
import type { NativeBackend } from '../native';

export type TestHandler = (
  args: Record<string, unknown>,
  raw?: { body: Uint8Array; headers: Record<string, string> },
) => unknown | Promise<unknown>;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
  raw?: { body: Uint8Array; headers: Record<string, string> };
}

type BusHandler = (payload: unknown, source: string) => void;

export interface EventBus {
  // Delivers to every subscriber of the event whose window matches the target (all when null).
  publish(event: string, payload: unknown, source: string, target: string | null): void;
  subscribe(label: string, event: string, handler: BusHandler): () => void;
  // An event from the native side (source "native") to every window, or to one.
  emitNative(event: string, payload?: unknown, target?: string): void;
}

export interface TestBackend extends NativeBackend {
  readonly calls: RecordedCall[];
  readonly bus: EventBus;
  // Replaces or adds a command handler.
  handle(cmd: string, handler: TestHandler): void;
  // The calls made so far to one command.
  callsTo(cmd: string): RecordedCall[];
}

export interface TestBackendOptions {
  label: string;
  handlers?: Record<string, TestHandler>;
  bus?: EventBus;
  mediaBase?: string;
  // How long the native side takes to register a listener, as the shell's round trip does (a
  // timer of this many ms; 0 still waits for one). An event sent before that is not delivered.
  listenDelayMs?: number;
}

// The source the shell stamps on events that come from the native side.
export const NATIVE_SOURCE = 'native';

export function createEventBus(): EventBus {
  const subs = new Set<{ label: string; event: string; handler: BusHandler }>();
  const publish = (event: string, payload: unknown, source: string, target: string | null) => {
    for (const s of [...subs]) {
      if (s.event !== event || (target !== null && s.label !== target)) continue;
      queueMicrotask(() => {
        if (subs.has(s)) s.handler(payload, source);
      });
    }
  };
  return {
    publish,
    subscribe(label, event, handler) {
      const s = { label, event, handler };
      subs.add(s);
      return () => {
        subs.delete(s);
      };
    },
    emitNative(event, payload, target) {
      publish(event, payload ?? null, NATIVE_SOURCE, target ?? null);
    },
  };
}

// A bus over a BroadcastChannel, so that pages of one browser context (one per window label)
// reach each other. Each page also hears its own events, as with the shell.
export function createBroadcastBus(channelName: string): EventBus {
  const local = createEventBus();
  const channel = new BroadcastChannel(channelName);
  channel.onmessage = (m: MessageEvent) => {
    const d = m.data as { event: string; payload: unknown; source: string; target: string | null };
    local.publish(d.event, d.payload, d.source, d.target);
  };
  const publish = (event: string, payload: unknown, source: string, target: string | null) => {
    local.publish(event, payload, source, target);
    channel.postMessage({ event, payload, source, target });
  };
  return {
    publish,
    subscribe: local.subscribe,
    emitNative(event, payload, target) {
      publish(event, payload ?? null, NATIVE_SOURCE, target ?? null);
    },
  };
}

async function toBytes(body: ArrayBuffer | Uint8Array | Blob): Promise<Uint8Array> {
  if (body instanceof Blob) return new Uint8Array(await body.arrayBuffer());
  return body instanceof Uint8Array ? new Uint8Array(body) : new Uint8Array(body.slice(0));
}

// Unhandled program commands reject as the shell does ("Command {name} not found"); unhandled
// `plugin:` commands resolve null, since browser tests have no windows to show or place.
export function createTestBackend(options: TestBackendOptions): TestBackend {
  const handlers = new Map<string, TestHandler>(Object.entries(options.handlers ?? {}));
  const bus = options.bus ?? createEventBus();
  const calls: RecordedCall[] = [];
  const label = options.label;

  const run = async (call: RecordedCall): Promise<unknown> => {
    calls.push(call);
    const h = handlers.get(call.cmd);
    if (h) return h(call.args, call.raw);
    if (call.cmd.startsWith('plugin:')) return null;
    throw `Command ${call.cmd} not found`;
  };

  return {
    calls,
    bus,
    handle(cmd, handler) {
      handlers.set(cmd, handler);
    },
    callsTo(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    invoke: (cmd, args) => run({ cmd, args: args ?? {} }),
    invokeRaw: async (cmd, body, headers) =>
      run({ cmd, args: {}, raw: { body: await toBytes(body), headers: { ...headers } } }),
    async listen(event, handler) {
      await new Promise((resolve) => setTimeout(resolve, options.listenDelayMs ?? 0));
      return bus.subscribe(label, event, handler);
    },
    emit: async (event, payload) => {
      bus.publish(event, payload ?? null, label, null);
    },
    emitTo: async (target, event, payload) => {
      bus.publish(event, payload ?? null, label, target);
    },
    windowLabel: () => label,
    mediaBaseUrl: () => options.mediaBase ?? 'varnela-media://localhost/',
  };
}

// What a browser test puts on the page (for example with Playwright's addInitScript) before the
// boot module runs; main.tsx then boots on a test backend instead of the shell's bridge.
export interface TestBackendConfig {
  label: string;
  handlers?: Record<string, TestHandler>;
  mediaBase?: string;
  // Pages that name the same channel share one event bus.
  channel?: string;
}

declare global {
  interface Window {
    __VARNELA_TEST_BACKEND__?: TestBackendConfig;
    // The backend built from the config above, for the test to drive and inspect.
    __VARNELA_TEST__?: TestBackend;
  }
}

export function backendFromConfig(config: TestBackendConfig): TestBackend {
  const bus = config.channel ? createBroadcastBus(config.channel) : undefined;
  return createTestBackend({ label: config.label, handlers: config.handlers, mediaBase: config.mediaBase, bus });
}
