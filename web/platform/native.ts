// The one door to the native side. Every call into the desktop shell and every event between
// windows goes through the backend set here; tests swap in their own with setBackend.
import type {
  ArgsParam,
  CommandName,
  CommandReply,
  RawCommandHeaders,
  RawCommandName,
  RawCommandReply,
} from './commands';

/** A framed reply read as a stream: its metadata, and its body as a Blob. */
export interface StreamedReply {
  value: unknown;
  blob: Blob;
}

/** A raw command's body; a Blob (a chosen file) travels without being read into the page. */
export type RawBody = ArrayBuffer | Uint8Array | Blob;

export interface NativeBackend {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  invokeRaw(cmd: string, body: RawBody, headers: Record<string, string>): Promise<unknown>; // resolves JSON, an ArrayBuffer or the ArrayBuffers of a reply in pieces
  // Where the backend has it: a framed byte reply whose body is read as a Blob that the engine
  // fills from a stream of the native side, so the bytes never enter the page; `value` is the
  // frame's metadata.
  invokeBlob?(cmd: string, args: Record<string, unknown>): Promise<StreamedReply>;
  // Resolves to the unsubscribe function once the native side has registered the listener.
  listen(event: string, handler: (payload: unknown, source: string) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>; // to every window
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  windowLabel(): string;
  mediaBaseUrl(): string;
}

// An event as the shell hands it to a page.
export interface IpcEvent {
  event: string;
  id: number;
  payload: unknown;
  source: string;
}

// The page-side event bookkeeping the shell's init script installs.
export interface IpcEvents {
  listeners: Record<string, Record<number, (e: IpcEvent) => void>>;
  registerListener(event: string, handler: (e: IpcEvent) => void): number;
  unregisterListener(event: string, id: number): void;
}

// The bridge object the shell defines in every one of its pages before any page script runs.
export interface VarnelaIpc {
  label: string;
  invokeKey: string;
  mediaBase: string;
  invoke(cmd: string, payload: unknown, headers?: Record<string, string>): Promise<unknown>;
  invokeStreamed(cmd: string, payload: unknown): Promise<StreamedReply>;
  events: IpcEvents;
}

declare global {
  interface Window {
    __VARNELA_IPC__?: VarnelaIpc;
  }
}

const NO_BRIDGE = 'native bridge unavailable';

function ipc(): VarnelaIpc {
  const bridge = typeof window !== 'undefined' ? window.__VARNELA_IPC__ : undefined;
  if (!bridge) throw NO_BRIDGE;
  return bridge;
}

// Calls the bridge; a missing bridge rejects like any other failure.
async function call(cmd: string, payload: unknown, headers?: Record<string, string>): Promise<unknown> {
  return ipc().invoke(cmd, payload, headers);
}

// The backend over the shell's bridge object.
export function createShellBackend(): NativeBackend {
  return {
    invoke: (cmd, args) => call(cmd, args ?? {}),
    invokeRaw: (cmd, body, headers) => call(cmd, body, headers),
    invokeBlob: async (cmd, args) => ipc().invokeStreamed(cmd, args ?? {}),
    async listen(event, handler) {
      const bridge = ipc();
      const id = bridge.events.registerListener(event, (e) => handler(e.payload, e.source));
      try {
        // The shell answers only after it has registered the listener.
        await bridge.invoke('plugin:event|listen', { event, id });
      } catch (error) {
        bridge.events.unregisterListener(event, id);
        throw error;
      }
      let done = false;
      return () => {
        if (done) return;
        done = true;
        // The page stops delivering at once; the native side stops sending when it has heard.
        bridge.events.unregisterListener(event, id);
        bridge.invoke('plugin:event|unlisten', { event, id }).catch(() => {});
      };
    },
    emit: async (event, payload) => {
      await call('plugin:event|emit', { event, payload: payload ?? null });
    },
    emitTo: async (label, event, payload) => {
      await call('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
    },
    windowLabel: () => ipc().label,
    mediaBaseUrl: () => ipc().mediaBase,
  };
}

let current: NativeBackend | null = null;

export function setBackend(backend: NativeBackend): void {
  current = backend;
}

export function getBackend(): NativeBackend {
  if (!current) current = createShellBackend();
  return current;
}

/** Calls a command; the name, the argument keys and the reply are those of the command map. */
export function invoke<K extends CommandName>(cmd: K, ...[args]: ArgsParam<K>): Promise<CommandReply<K>> {
  return getBackend().invoke(cmd, (args ?? {}) as Record<string, unknown>) as Promise<CommandReply<K>>;
}

/** Calls a command that takes a byte body, with its parameters as request headers. */
export function invokeRaw<K extends RawCommandName>(
  cmd: K,
  body: RawBody,
  headers: RawCommandHeaders<K>,
): Promise<RawCommandReply<K>> {
  return getBackend().invokeRaw(cmd, body, headers as Record<string, string>) as Promise<RawCommandReply<K>>;
}

/**
 * Calls a command whose framed byte reply the page reads as its metadata and a Blob of its body,
 * filled by the engine from the native side's stream; null where the backend has no such way
 * (the caller reads the bytes).
 */
export function invokeBlob<K extends CommandName>(cmd: K, ...[args]: ArgsParam<K>): Promise<StreamedReply> | null {
  const backend = getBackend();
  if (!backend.invokeBlob) return null;
  return backend.invokeBlob(cmd, (args ?? {}) as Record<string, unknown>);
}

export function windowLabel(): string {
  return getBackend().windowLabel();
}

export function mediaBaseUrl(): string {
  return getBackend().mediaBaseUrl();
}
