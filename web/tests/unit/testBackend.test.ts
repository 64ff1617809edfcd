import { describe, expect, it } from 'vitest';
import { backendFromConfig, createEventBus, createTestBackend } from '../../platform/testing/testBackend';

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('test backend', () => {
  it('answers from handlers, records calls, and rejects unknown program commands like the shell', async () => {
    const b = createTestBackend({
      label: 'main',
      handlers: { secret_get: (args) => `v:${args.key}`, media_cache_put: () => null },
    });
    await expect(b.invoke('secret_get', { key: 'k' })).resolves.toBe('v:k');
    await expect(b.invoke('nope', {})).rejects.toBe('Command nope not found');
    await expect(b.invoke('plugin:window|show', { label: 'main' })).resolves.toBeNull();
    await b.invokeRaw('media_cache_put', new Uint8Array([7]).buffer, { 'x-file-id': 'f' });
    expect(b.calls.map((c) => c.cmd)).toEqual(['secret_get', 'nope', 'plugin:window|show', 'media_cache_put']);
    expect(b.callsTo('media_cache_put')[0].raw).toEqual({ body: new Uint8Array([7]), headers: { 'x-file-id': 'f' } });
  });

  it('routes events between windows of one bus, to all or to one', async () => {
    const bus = createEventBus();
    const main = createTestBackend({ label: 'main', bus });
    const toast = createTestBackend({ label: 'call-toast', bus });
    const seen: string[] = [];
    await main.listen('call:cmd', (p, s) => seen.push(`main<-${s}:${JSON.stringify(p)}`));
    await toast.listen('call:cmd', (p, s) => seen.push(`toast<-${s}:${JSON.stringify(p)}`));
    await toast.emitTo('main', 'call:cmd', { cmd: 'accept' });
    await main.emit('call:cmd');
    bus.emitNative('call:cmd', 1, 'call-toast');
    await tick();
    expect(seen).toEqual([
      'main<-call-toast:{"cmd":"accept"}',
      'main<-main:null',
      'toast<-main:null',
      'toast<-native:1',
    ]);
  });

  it('pages naming one channel share their events', async () => {
    const a = backendFromConfig({ label: 'main', channel: 'smoke' });
    const b = backendFromConfig({ label: 'login', channel: 'smoke' });
    let heard: (v: unknown) => void = () => {};
    const got = new Promise((resolve) => (heard = resolve));
    await b.listen('auth:wiped', (p, s) => heard([p, s]));
    await a.emit('auth:wiped', { ok: true });
    await expect(got).resolves.toEqual([{ ok: true }, 'main']);
  });
});
