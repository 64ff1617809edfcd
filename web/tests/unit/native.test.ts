import { afterEach, describe, expect, it, vi } from 'vitest';
import { createShellBackend, type IpcEvent, type VarnelaIpc } from '../../platform/native';

// A stand-in for the bridge object the shell's init script installs.
function fakeIpc(answer: (cmd: string, payload: unknown) => Promise<unknown> = async () => null) {
  const listeners: Record<string, Record<number, (e: IpcEvent) => void>> = {};
  let next = 1;
  const calls: Array<{ cmd: string; payload: unknown; headers?: Record<string, string> }> = [];
  const ipc: VarnelaIpc = {
    label: 'call-toast',
    invokeKey: 'k',
    mediaBase: 'http://127.0.0.1:1/s/',
    invoke: (cmd, payload, headers) => {
      calls.push({ cmd, payload, headers });
      return answer(cmd, payload);
    },
    invokeStreamed: async (cmd, payload) => {
      calls.push({ cmd: `streamed ${cmd}`, payload });
      return { value: await answer(cmd, payload), blob: new Blob(['body']) };
    },
    events: {
      listeners,
      registerListener(event, handler) {
        const id = next++;
        (listeners[event] ??= {})[id] = handler;
        return id;
      },
      unregisterListener(event, id) {
        delete listeners[event]?.[id];
      },
    },
  };
  window.__VARNELA_IPC__ = ipc;
  return { ipc, calls, listeners };
}

afterEach(() => {
  delete window.__VARNELA_IPC__;
});

describe('shell backend', () => {
  it('passes commands, raw bodies and event emissions to the bridge', async () => {
    const { calls } = fakeIpc();
    const b = createShellBackend();
    await b.invoke('api_fetch', { a: 1 });
    const streamed = await b.invokeBlob!('api_fetch', { a: 2 });
    expect([streamed.value, await streamed.blob.text()]).toEqual([null, 'body']);
    await b.invokeRaw('media_cache_put', new Uint8Array([1]), { 'x-file-id': 'f' });
    await b.emit('call:cmd', { cmd: 'hide' });
    await b.emitTo('main', 'call:cmd');
    expect(calls).toEqual([
      { cmd: 'api_fetch', payload: { a: 1 }, headers: undefined },
      { cmd: 'streamed api_fetch', payload: { a: 2 } },
      { cmd: 'media_cache_put', payload: new Uint8Array([1]), headers: { 'x-file-id': 'f' } },
      { cmd: 'plugin:event|emit', payload: { event: 'call:cmd', payload: { cmd: 'hide' } }, headers: undefined },
      {
        cmd: 'plugin:event|emit_to',
        payload: { target: 'main', event: 'call:cmd', payload: null },
        headers: undefined,
      },
    ]);
    expect(b.windowLabel()).toBe('call-toast');
    expect(b.mediaBaseUrl()).toBe('http://127.0.0.1:1/s/');
  });

  it('rejects with the native error text', async () => {
    fakeIpc(() => Promise.reject('Command nope not found'));
    await expect(createShellBackend().invoke('nope', {})).rejects.toBe('Command nope not found');
  });

  it('listens page-side and natively, and unlistens both once', async () => {
    const { calls, listeners } = fakeIpc();
    const b = createShellBackend();
    const handler = vi.fn();
    const un = await b.listen('tray:action', handler);
    expect(calls[0]).toEqual({
      cmd: 'plugin:event|listen',
      payload: { event: 'tray:action', id: 1 },
      headers: undefined,
    });
    listeners['tray:action'][1]({ event: 'tray:action', id: 9, payload: 'open', source: 'native' });
    expect(handler).toHaveBeenCalledWith('open', 'native');
    un();
    un();
    await Promise.resolve();
    await Promise.resolve();
    expect(listeners['tray:action'][1]).toBeUndefined();
    expect(calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(1);
  });

  it('resolves a listen only once the shell has registered it; a refused listen leaves no listener', async () => {
    let register: (v: unknown) => void = () => {};
    const { listeners } = fakeIpc((cmd) =>
      cmd === 'plugin:event|listen' ? new Promise((resolve) => (register = resolve)) : Promise.resolve(null),
    );
    const b = createShellBackend();
    let resolved = false;
    const pending = b.listen('tray:action', () => {}).then((un) => ((resolved = true), un));
    await new Promise((r) => setTimeout(r, 5));
    expect(resolved).toBe(false);
    register(null);
    await pending;
    expect(resolved).toBe(true);

    fakeIpc(() => Promise.reject('invalid event name: bad name'));
    const refused = createShellBackend().listen('bad name', () => {});
    await expect(refused).rejects.toBe('invalid event name: bad name');
    expect(window.__VARNELA_IPC__?.events.listeners['bad name'] ?? {}).toEqual({});
    expect(listeners['tray:action'][1]).toBeDefined();
  });

  it('fails plainly without the shell', async () => {
    await expect(createShellBackend().invoke('x', {})).rejects.toBe('native bridge unavailable');
  });
});
